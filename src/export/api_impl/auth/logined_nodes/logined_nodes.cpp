/*
 * Builds the host's list of signed-in accounts from the saved sign-ins, reorders those sign-ins on
 * request, and derives the connection state shown to the host. Each list is a fresh read of the
 * store, so a reorder must be stored before the event is raised and the answer is built. The only
 * state kept here is the pointer to the function that supplies unread counts.
 */
#include "export/api_impl/auth/logined_nodes/logined_nodes.h"

#include <atomic>

#include "compat/session/logined_list.h"
#include "compat/session/node_records.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::logined_nodes {
namespace {

// Atomic, so the source can be installed while another thread is building a list.
std::atomic<LoginedNodeUnreadSource> g_unreadSource{nullptr};

// The host's identity of one saved sign-in in the reorder request.
struct SortItem {
  std::string nodeId;
  std::string accountId;
  PC_JSONX_FIELDS(SortItem, PC_JX(nodeId, jsonx::kOpt), PC_JX(accountId, jsonx::kOpt))
};
struct SortParams {
  std::vector<SortItem> items;
  PC_JSONX_FIELDS(SortParams, PC_JX(items, jsonx::kOpt))
};

// The stored node record, else one holding only the entry's node id. The list goes to the host's
// listener on every unread change, so it never carries sign-in prefills: their passwords reach the
// host only through the node list and the node search answer.
vymodel::Node NodeFor(const std::string& nodeId) {
  vymodel::Node node;
  if (auto stored = session::LoadNode(nodeId); stored && stored->is_object()) {
    // A failed read may leave some fields filled, so the node is reset to blank and then gets only
    // its id below.
    if (jsonx::Read(stored->dump(), node)) node = vymodel::Node{};
  }
  if (text::IsBlank(node.nodeId)) node.nodeId = nodeId;
  node.recentLoginedAccounts.clear();
  return node;
}

vymodel::LoginUser UserFor(const session::LoginedAccountEntry& entry) {
  vymodel::LoginUser user;
  user.accountId = entry.AccountId;
  if (entry.Account) {
    user.nickname = entry.Account->Nickname;
    user.avatar = entry.Account->Avatar;
    user.userEmail = entry.Account->Email;
    user.accountNo = text::Trimmed(entry.Account->AccountNo);
  }
  // Covers both an entry without account details and one whose account number is blank: the
  // account id is shown instead.
  if (user.accountNo.empty()) user.accountNo = text::Trimmed(entry.AccountId);
  return user;
}

}  // namespace

void SetLoginedNodeUnreadSource(LoginedNodeUnreadSource source) { g_unreadSource.store(source); }

int32_t getLoginedNodeUnreadCount(std::string_view nodeId, std::string_view accountId) {
  if (text::IsBlank(nodeId) || text::IsBlank(accountId)) return 0;
  // Loaded once into a local, so the null test and the call use the same pointer even if the
  // source is replaced in between.
  auto source = g_unreadSource.load();
  return source ? source(nodeId, accountId) : 0;
}

std::vector<vymodel::LoginedNode> buildLoginedNodes() {
  std::vector<vymodel::LoginedNode> out;
  auto list = session::LoadLoginedList();
  if (!list) return out;
  for (const auto& entry : *list) {
    // Entries without a token are left out, so a position in this list can differ from the
    // position in the saved one.
    if (!entry.HasAccessToken()) continue;
    const std::string nodeId = session_persist::loginedEntryNodeId(&entry);
    vymodel::LoginedNode item;
    item.node = NodeFor(nodeId);
    item.user = UserFor(entry);
    item.selected = entry.Selected;
    // Uses the same node id as the record lookup above, so the count and the node shown belong to
    // the same slot.
    item.unreadCount = getLoginedNodeUnreadCount(nodeId, entry.AccountId);
    out.push_back(std::move(item));
  }
  return out;
}

std::string loginedNodesJSON() { return session::EncodeList(buildLoginedNodes()); }

std::expected<std::string, errs::Error> sortLoginedNodes(std::string_view params, std::string_view operationId) {
  auto decoded = export_api_impl_params::parseJSONParam<SortParams>(params);
  if (!decoded) return std::unexpected(decoded.error());
  std::vector<session::LoginedSlotIdent> order;
  order.reserve(decoded->items.size());
  for (const auto& item : decoded->items) order.push_back({item.nodeId, item.accountId});
  // A store failure returns here, before the event, so the host is never told of an order that
  // wasn't saved.
  if (auto err = session::SortLoginedList(order)) {
    vylog::Warn(nullptr, "SortLoginedNodes failed", err, {"tId", std::string(operationId)});
    return std::unexpected(err);
  }
  // Goes through the manager, which calls the emitter set by InstallLoginedNodesEmitter.
  core_manager::emitLoginedNodesChanged(operationId);
  return loginedNodesJSON();
}

int32_t persistentConnStatusForApp(const core::CoreInstance* inst) {
  if (inst == nullptr) return 3;
  int32_t recorded = 3;
  {
    // The lock covers only the copy of the recorded state, so the engine is queried below without
    // holding this mutex.
    std::shared_lock lk(inst->mu);
    recorded = inst->connStatus;
  }
  if (recorded == 1 || recorded == 2) return recorded;
  // A signed-in engine alone never yields 1: a recorded 3 with the engine logged in is shown as 2.
  return inst->getOmbrixLoginStatus("") == engine::LoginStatus::Logged ? 2 : 3;
}

}  // namespace pc::api_impl::logined_nodes
