/*
 * Carries out the host calls about signed-in nodes, known nodes, folder tabs and connection
 * status. A callback operation first passes a guard, then hands goWithBoundSpace a task that
 * builds the JSON answer and gives it to DealRltCallback; the connection status is returned
 * directly as text. Folder tabs and the unread badge come from two process-wide function pointers
 * set by other code.
 */
#include "export/api_impl/core/ops/node_ops.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "export/api_impl/auth/logined_nodes/logined_nodes.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/session_persist/login_prefill.h"
#include "export/api_model/deal_rlt_callback.h"

namespace pc::api_impl::core_ops {
namespace {

// Atomic, so a source can be installed while calls are running, without a lock.
std::atomic<FolderTabsSource> g_folderTabs{nullptr};
std::atomic<BadgeUnreadSource> g_badgeUnread{nullptr};

}  // namespace

void SetFolderTabsSource(FolderTabsSource source) { g_folderTabs.store(source); }
void SetBadgeUnreadSource(BadgeUnreadSource source) { g_badgeUnread.store(source); }

void GetLoginedNodes(const core::Core* c, const std::string&, const std::string& tId,
                     const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallbackInitOnly(c, "GetLoginedNodes", tId, cb)) return;
  guard::goWithBoundSpace([tId, cb] {
    api_model::DealRltCallback(tId, cb, logined_nodes::loginedNodesJSON(), nullptr);
  });
}

void SortLoginedNodes(const core::Core* c, const std::string& params, const std::string& tId,
                      const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallbackInitOnly(c, "SortLoginedNodes", tId, cb)) return;
  // Everything is captured by value, because the reference parameters may be gone when the task
  // runs.
  guard::goWithBoundSpace([params, tId, cb] {
    auto answer = logined_nodes::sortLoginedNodes(params, tId);
    if (!answer) {
      // The operation's name selects its parameter rule, which decides whether the host sees the
      // fixed argument error or the original failure.
      api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure("SortLoginedNodes", answer.error()));
      return;
    }
    api_model::DealRltCallback(tId, cb, *answer, nullptr);
  });
}

void GetNodeList(const core::Core* c, const std::string&, const std::string& tId,
                 const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallbackInitOnly(c, "GetNodeList", tId, cb)) return;
  guard::goWithBoundSpace([tId, cb] {
    // Starts as an array so that no nodes are answered as [] and not as null; the ordered type
    // keeps the keys of each node in the order they were inserted.
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (auto& node : session_persist::listNodesWithLatestLogin()) nodes.push_back(std::move(node));
    api_model::DealRltCallback(tId, cb, nodes, nullptr);
  });
}

void GetConvFolderList(const core::Core* c, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallbackInitOnly(c, "GetConvFolderList", tId, cb)) return;
  // The shared pointer keeps the instance alive for the task, which then has no need of `c`.
  core::CoreInstancePtr inst = c->Inst();
  guard::goWithBoundSpace([inst, params, tId, cb] {
    // Has to stay in scope while the sources run, so it is named although nothing reads it.
    auto binding = guard::bindCallSpace(params);
    nlohmann::json folders = nlohmann::json::array();
    int32_t badge = 0;
    if (inst) {
      // Each pointer is loaded once and then used, so the one tested is the one called.
      if (auto tabs = g_folderTabs.load()) {
        for (auto& tab : tabs(*inst)) folders.push_back(std::move(tab));
      }
      if (auto unread = g_badgeUnread.load()) badge = unread(*inst);
    }
    // Without an instance the answer still has all three keys: an empty nodeId, folders [] and
    // chatUnreadCount 0.
    nlohmann::json answer = {{"nodeId", inst ? inst->selectNodeId() : std::string()},
                             {"folders", std::move(folders)},
                             {"chatUnreadCount", badge}};
    api_model::DealRltCallback(tId, cb, answer, nullptr);
  });
}

std::string GetPersistentConnStatusSync(const core::Core* c, const std::string&, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  // The number goes out as decimal text, so a status of 3 is answered as "3".
  return std::to_string(logined_nodes::persistentConnStatusForApp(core::InstOf(c)));
}

}  // namespace pc::api_impl::core_ops
