/*
 * Turns the saved sign-in list into slots and answers which slot is active, which one a logout
 * concerns and which saved entry belongs to a node and account. The list and the node records are
 * read from storage on each call; nothing is cached here. A list that fails to load is treated
 * like one without a match, so callers get an empty result rather than an error.
 */
#include "compat/session/logined_list.h"
#include "compat/session/node_records.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/manager/module_log.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "pkg/ccontext/trim.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::core_manager {

std::vector<LoginedSlot> readLoginedSlots() {
  auto list = session::LoadLoginedList();
  if (!list) {
    biz::ProcessInfo("", kModule, "readLoginedSlots empty reason=loadError err=%v", list.error());
    return {};
  }
  if (list->empty()) {
    biz::ProcessInfo("", kModule, "readLoginedSlots empty reason=listEmpty");
    return {};
  }
  std::vector<LoginedSlot> out;
  size_t skipped = 0;
  for (const auto& e : *list) {
    if (!e.IsValid()) {
      ++skipped;
      biz::ProcessInfo("", kModule, "readLoginedSlots skip invalid entry accountId=%v nodeId=%v hasAccessToken=%v",
                       e.AccountId, e.NodeId, e.HasAccessToken());
      continue;
    }
    LoginedSlot slot;
    // The id in the stored node record wins; without a record or an id in it, the entry's own node
    // id is kept, so the slot is not lost.
    const std::string resolved = resolveNodeIdFromKV(e.NodeId);
    slot.NodeId = resolved.empty() ? e.NodeId : resolved;
    slot.AccountId = e.AccountId;
    slot.Selected = e.Selected;
    slot.Entry = e;
    out.push_back(std::move(slot));
  }
  biz::ProcessInfo("", kModule, "readLoginedSlots rawCount=%v validCount=%v skippedInvalid=%v", list->size(),
                   out.size(), skipped);
  return out;
}

std::pair<std::string, std::string> resolveLogoutSlotFromCfg(const core::CoreCfg* cfg) {
  if (!cfg) return {};
  return {ccontext::TrimSpace(cfg->selectNodeId), ccontext::TrimSpace(cfg->selectAccountId)};
}

bool removeLoginSessionKVForCfg(const core::CoreCfg* cfg) {
  const auto [node, account] = resolveLogoutSlotFromCfg(cfg);
  // The account alone decides: without it nothing is removed, while a blank node is still passed
  // on.
  if (account.empty()) return false;
  session_persist::removeLoginSessionKV(node, account);
  return true;
}

std::string resolveNodeIdFromKV(std::string_view node) {
  auto record = session::LoadNode(node);
  return record ? session::NodeIdOf(*record) : std::string();
}

std::optional<session::LoginedAccountEntry> findLoginedEntry(std::string_view node, std::string_view account) {
  auto list = session::LoadLoginedList();
  if (!list) return std::nullopt;
  for (const auto& e : *list) {
    // Exact comparison with the ids as stored, so callers trim their input first.
    if (e.NodeId == node && e.AccountId == account) return e;
  }
  return std::nullopt;
}

// Order of choice: the configured node and account if both are set, then the first selected slot
// with a usable key, then the first slot. With slots A and B and only B selected, B's key is
// returned; with no slots, the add-node key.
std::string pickActiveSlotKey(const core::CoreCfg& cfg, const std::vector<LoginedSlot>& slots) {
  if (!cfg.selectNodeId.empty() && !cfg.selectAccountId.empty()) {
    return makeCoreSlotKey(cfg.selectNodeId, cfg.selectAccountId);
  }
  for (const auto& s : slots) {
    if (!s.Selected) continue;
    if (auto key = makeCoreSlotKey(s.NodeId, s.AccountId); !key.empty()) return key;
  }
  if (slots.empty()) return std::string(kAddNodeSlotKey);
  return makeCoreSlotKey(slots.front().NodeId, slots.front().AccountId);
}

}  // namespace pc::api_impl::core_manager
