/*
 * Handles platform notices of kind "friend". tryHandleFriendPlatformNotify looks the action up in
 * a table, refreshes the friend memory for each known action, and then runs the conversation steps
 * the table names. A new friend leads to folder conversation syncs, an ended friendship to marking
 * or wiping the local chat. The returned bool says whether the notice was recognised, not whether
 * the work succeeded.
 */
#include "export/api_impl/frd/calls/friend_notices.h"

#include <algorithm>
#include <array>

#include "export/api_impl/conv/folder/folder_conv_sync.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/frd/calls/friend_pull.h"
#include "export/api_impl/frd/calls/friend_single_chats.h"
#include "tools/text/text.h"

namespace pc::api_impl::friends {
namespace {

// What follows the refresh that all known actions share.
enum class FriendNoticeSteps { RefreshOnly, NewFriend, Ended };

struct FriendNoticeAction {
  std::string_view action;
  FriendNoticeSteps steps;
};
// Keep the count equal to the number of rows. Too many rows do not compile, while a missing one
// would leave an entry with an empty action and RefreshOnly, which an empty action would then
// match.
constexpr std::array<FriendNoticeAction, 7> kFriendNoticeActions{{
    {"friend_added", FriendNoticeSteps::NewFriend},
    {"friend_accept", FriendNoticeSteps::NewFriend},
    {"friend_apply", FriendNoticeSteps::RefreshOnly},
    {"friend_refuse", FriendNoticeSteps::RefreshOnly},
    {"friend_deleted", FriendNoticeSteps::Ended},
    {"friend_pinned_changed", FriendNoticeSteps::RefreshOnly},
    {"friend_remark_changed", FriendNoticeSteps::RefreshOnly},
}};

constexpr std::string_view kFriendFolderAll = "all";
constexpr std::string_view kFriendFolderFrd = "filter_frd";
constexpr int kFriendFolderPullAction = 1;

}  // namespace

std::vector<std::string> friendNotifyAccountIds(const nlohmann::json& payload) {
  std::vector<std::string> ids;
  if (!payload.is_object()) return ids;
  const auto it = payload.find("accountIds");
  if (it == payload.end() || !it->is_array()) return ids;
  // Order and duplicates are kept, while non-strings and blank ids are skipped: [" a ", 3, ""]
  // gives just "a".
  for (const auto& v : *it) {
    if (!v.is_string()) continue;
    if (std::string id = text::Trimmed(v.get_ref<const std::string&>()); !id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

std::string friendAddedPeerAccountId(std::string_view selfId, const nlohmann::json& payload,
                                     std::string_view operatorAccountId) {
  const std::string self = text::Trimmed(selfId);
  // The first listed id other than the own one wins, and the operator is only the fallback. With
  // self "me", the list ["me", "u2"] gives "u2"; the list ["me"] with operator "u3" gives "u3"; if
  // both name only "me", the result is empty.
  for (auto& id : friendNotifyAccountIds(payload)) {
    if (id != self) return id;
  }
  std::string op = text::Trimmed(operatorAccountId);
  if (!op.empty() && op != self) return op;
  return {};
}

void syncFolderConvAfterFriendNotify(core::CoreInstance& inst, const nlohmann::json& payload,
                                     std::string_view operatorAccountId) {
  const auto ctx = guard::instCtx(&inst, kFriendAddedConvOp);
  const std::string peer = friendAddedPeerAccountId(inst.loginUserID(), payload, operatorAccountId);
  // Without a peer only this step is left out; both folder syncs below still run.
  if (!peer.empty()) refreshFolderConvAfterFriendAdded(inst, ctx, "", peer);
  const std::string node = inst.selectNodeId();
  conv_folder::triggerFolderConvSync(inst, "", node, kFriendFolderAll, kFriendFolderPullAction);
  conv_folder::triggerFolderConvSync(inst, "", node, kFriendFolderFrd, kFriendFolderPullAction);
}

void applyFriendDeletedConv(core::CoreInstance& inst, const nlohmann::json& payload) {
  std::string peer = platform_json::mapString(payload, {"peerAccountId"});
  // convId serves as the peer only when peerAccountId is empty; with neither, there is no chat to
  // act on.
  if (peer.empty()) peer = platform_json::mapString(payload, {"convId"});
  if (peer.empty()) return;
  switch (platform_json::mapInt32(payload, {"convStatus"})) {
    case kFriendConvMarkWaitDelete: return markLocalC2CWaitDelete(inst, peer);
    case kFriendConvWipe: return wipeLocalC2CAfterFriendDeleted(inst, peer);
    // Any other status leaves the local chat as it is.
    default: return;
  }
}

bool tryHandleFriendPlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                   std::string_view /*spaceId*/, std::string_view /*groupId*/,
                                   std::string_view operatorAccountId, const nlohmann::json& payload) {
  if (kind != "friend") return false;
  const auto it = std::find_if(kFriendNoticeActions.begin(), kFriendNoticeActions.end(),
                               [&](const FriendNoticeAction& a) { return a.action == action; });
  // The action must match a table entry exactly, with no trimming or case folding; an unknown one
  // is reported as not handled.
  if (it == kFriendNoticeActions.end()) return false;
  // A known action counts as handled even without an instance, though nothing is done.
  if (!inst) return true;
  // Comes before the switch, so the refresh is requested ahead of any conversation step.
  refreshFriendMemAfterChange(*inst);
  switch (it->steps) {
    case FriendNoticeSteps::NewFriend: syncFolderConvAfterFriendNotify(*inst, payload, operatorAccountId); break;
    case FriendNoticeSteps::Ended: applyFriendDeletedConv(*inst, payload); break;
    case FriendNoticeSteps::RefreshOnly: break;
  }
  return true;
}

}  // namespace pc::api_impl::friends
