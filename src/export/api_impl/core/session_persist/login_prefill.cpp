/*
 * Turns sign-in form data into calls on the recent-login store and merges the stored entries into
 * node records. The writing functions take an instance, use its selected node as the key and trim
 * their text before storing it. The reading functions take a node record instead and get the key
 * from the record itself, so they work without an instance. No state is kept here, and store
 * failures end in a warning rather than reaching the caller.
 */
#include "export/api_impl/core/session_persist/login_prefill.h"

#include "compat/session/node_records.h"
#include "compat/session/recent_logins.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "vylog/vylog.h"

namespace pc::api_impl::session_persist {
namespace {

constexpr std::string_view kPrefillTag = "loginPrefill";

std::string PrefillNodeOf(const PlatformSessionHost* host) { return coreSelectNodeId(host); }

}  // namespace

void saveLatestLoginPrefill(const PlatformSessionHost* host, std::string_view email, std::string_view password,
                            int32_t loginType) {
  session::LatestLoginInfo info;
  info.nodeId = PrefillNodeOf(host);
  info.email = session::TrimSpace(email);
  info.password = session::TrimSpace(password);
  info.loginType = loginType;
  // Checked after trimming, so a field of blanks counts as empty; the two presence flags in the
  // warning help tell which input was missing.
  if (!info.IsValid()) {
    vylog::Warn(nullptr, "loginPrefill skip invalid recent login info", nullptr,
                {"tag", kPrefillTag, "nodeId", info.nodeId, "hasEmail", !info.email.empty(), "hasPassword",
                 !info.password.empty(), "loginType", loginType});
    return;
  }
  if (auto err = session::PutLatestLoginInfo(info)) {
    vylog::Warn(nullptr, "loginPrefill save failed", err, {"tag", kPrefillTag, "nodeId", info.nodeId});
    return;
  }
  vylog::Info(nullptr, "loginPrefill saved",
              {"tag", kPrefillTag, "nodeId", info.nodeId, "email", info.email, "loginType", loginType});
}

void migrateLatestLoginPrefillEmail(const PlatformSessionHost* host, std::string_view oldEmail,
                                    std::string_view newEmail) {
  const std::string from = session::TrimSpace(oldEmail);
  const std::string to = session::TrimSpace(newEmail);
  if (from.empty() || to.empty()) return;
  // Without an instance this is an empty node id, which is still passed on to the store.
  const std::string node = PrefillNodeOf(host);
  if (auto err = session::UpdateRecentLoginedAccountEmail(node, from, to)) {
    vylog::Warn(nullptr, "loginPrefill email migrate failed", err, {"tag", kPrefillTag, "nodeId", node});
  }
}

void clearLatestLoginPrefillByEmail(const PlatformSessionHost* host, std::string_view email) {
  const std::string mail = session::TrimSpace(email);
  if (mail.empty()) return;
  const std::string node = PrefillNodeOf(host);
  if (auto err = session::RemoveRecentLoginedAccountByEmail(node, mail)) {
    vylog::Warn(nullptr, "loginPrefill clear failed", err, {"tag", kPrefillTag, "nodeId", node, "email", mail});
    return;
  }
  vylog::Info(nullptr, "loginPrefill cleared", {"tag", kPrefillTag, "nodeId", node, "email", mail});
}

std::vector<session::LatestLoginInfo> loadRecentLoginedAccountsForNode(const session::Json& node) {
  const std::string id = session::NodeIdOf(node);
  if (id.empty()) return {};
  return session::ListRecentLoginedAccounts(id);
}

session::Json cloneNodeWithLatestLogin(const session::Json& node) {
  if (!node.is_object()) return node;
  session::Json copy = session::AttachRecentLoginedAccounts(node);
  auto it = copy.find(std::string(session::kRecentLoginedAccountsField));
  // Logs only when attaching really changed the record: a node that already carried the same list
  // compares equal and stays silent. The cheap tests come first, so the deep comparison runs only
  // for a non-empty list.
  if (it != copy.end() && it->is_array() && !it->empty() && copy != node) {
    const auto& head = it->front();
    vylog::Info(nullptr, "loginPrefill attached to server node",
                {"tag", kPrefillTag, "nodeId", session::NodeIdOf(node), "count", it->size(), "headEmail",
                 head.is_object() ? head.value("email", std::string()) : std::string()});
  }
  return copy;
}

std::vector<session::Json> listNodesWithLatestLogin() {
  std::vector<session::Json> out;
  for (const auto& node : knownNodes()) {
    // Null entries are dropped, so the result can be shorter than the known list; other non-object
    // entries pass through unchanged.
    if (node.is_null()) continue;
    out.push_back(cloneNodeWithLatestLogin(node));
  }
  return out;
}

}  // namespace pc::api_impl::session_persist
