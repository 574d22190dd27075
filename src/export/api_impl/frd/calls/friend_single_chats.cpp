/*
 * Keeps the local single chats in line with friendships, driven by friend list pulls and by single
 * friend changes. For a live friend the chat's status is set back, the chat is looked up so that
 * it exists, and the change is announced; a separate pass fills in missing avatars. For an ended
 * friendship the chat is either marked or closed, wiped and taken off the folder lists. The entry
 * points for one peer trim its id and return on a blank one, and local writes come before the
 * announcement, so that whoever reacts to it reads the new state.
 */
#include "export/api_impl/frd/calls/friend_single_chats.h"

#include <memory>
#include <string>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/dispatch.h"
#include "pkg/db/model_struct/avatar_ref.h"
#include "tools/text/text.h"

namespace pc::api_impl::friends {
namespace {

constexpr std::string_view kFriendConvRefreshOp = "friend_conv_refresh";
constexpr std::string_view kFriendConvRestoreOp = "friend_conv_restore";
constexpr std::string_view kFriendAvatarBackfillOp = "friend_avatar_backfill";
constexpr std::string_view kFriendDeletedWaitOp = "friend_deleted_wait";
constexpr std::string_view kFriendDeletedWipeOp = "friend_deleted_wipe";
constexpr std::string_view kFriendConvModule = "friendConv";

// Keeping the caller's context keeps its operation id in the log lines; a new one is made only
// when none was passed.
ccontext::ContextPtr friendCtxOr(const CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view op) {
  return ctx ? ctx : guard::instCtx(&inst, op);
}

std::string friendPeerDetail(std::string_view peer) { return "peer=" + std::string(peer); }

// Patches the status column alone, leaving the rest of the chat's row as it was.
errs::Error writeSingleChatStatus(conversation_msg::Conversation& conv, const ccontext::ContextPtr& ctx,
                                  std::string_view peer, int32_t status) {
  const db_interface::ColumnMap columns{{"status", status}};
  return conv.PatchLocalConversationFields(ctx, kSingleChat, peer, &columns);
}

model_struct::AvatarRef storedAvatarOf(const vymodel::AvatarRef& a) {
  // Filled by position, so the order here must follow the member order of model_struct::AvatarRef.
  return model_struct::AvatarRef{a.objectId, a.providerId, a.objectKey};
}

void restoreLocalC2CAfterFriendAdded(CoreInstance& inst, conversation_msg::Conversation& conv,
                                     const ccontext::ContextPtr& ctx, std::string_view peer) {
  const errs::Error err = writeSingleChatStatus(conv, ctx, peer, kSingleChatLive);
  // Called without testing err first, as success is passed through here too. A failed status write
  // does not stop the lookup and the announcement that follow.
  engine_runtime::logOptionalLocalErr(&inst, ccontext::OperationID(ctx.get()), "friend_added restore local conv status",
                                      err, friendPeerDetail(peer));
}

void ensureLocalC2CAfterFriendAdded(CoreInstance& inst, conversation_msg::Conversation& conv,
                                    const ccontext::ContextPtr& ctx, std::string_view peer) {
  // Called for its effect, not its result: the lookup makes a missing chat, and the row itself is
  // used only to report an error.
  auto row = conv.GetOneConversation(ctx, kSingleChat, peer);
  if (!row) {
    inst.LogW(ccontext::OperationID(ctx.get()), kFriendConvModule,
              "ensureLocalC2CAfterFriendAdded GetOneConversation failed peer=%v err=%v", peer, row.error());
  }
}

}  // namespace

void refreshFolderConvAfterFriendAdded(CoreInstance& inst, const ccontext::ContextPtr& ctxIn, std::string_view tId,
                                       std::string_view peerAccountId) {
  const std::string peer = text::Trimmed(peerAccountId);
  if (peer.empty()) return;
  const auto conv = engine_runtime::engineConversation(inst);
  if (!conv) return;
  const auto ctx = friendCtxOr(inst, ctxIn, kFriendConvRefreshOp);
  // The status is written before the lookup, and the announcement waits for both, so the chat is
  // shown only after it has been set active and, where it was missing, made.
  restoreLocalC2CAfterFriendAdded(inst, *conv, ctx, peer);
  ensureLocalC2CAfterFriendAdded(inst, *conv, ctx, peer);
  conv_events::notifyConversationDisplayChanged(inst, ctx, tId, kSingleChat, peer);
  inst.LogI(tId, kFriendConvModule, "refreshFolderConvAfterFriendAdded notified live conv friendUserId=%v tId=%v", peer,
            tId);
}

void restoreC2CConvAfterFriendPull(CoreInstance& inst, const ccontext::ContextPtr& ctxIn,
                                   const std::vector<FriendPullRow>& rows) {
  // One context serves the whole page, so the rows share an operation instead of each getting a
  // "friend_conv_refresh" of its own.
  const auto ctx = friendCtxOr(inst, ctxIn, kFriendConvRestoreOp);
  for (const auto& row : rows) {
    // Rows that are not live are passed over; restoring them would bring back the chat of an ended
    // friendship.
    if (friendRowLive(row)) refreshFolderConvAfterFriendAdded(inst, ctx, "", row.AccountId);
  }
}

void backfillC2CConvAvatarsFromFriendPull(CoreInstance& inst, const ccontext::ContextPtr& ctxIn, std::string_view tId,
                                          const std::vector<FriendPullRow>& rows) {
  if (!inst.userCtx) return;
  const auto conv = engine_runtime::engineConversation(inst);
  if (!conv) return;
  const auto ctx = friendCtxOr(inst, ctxIn, kFriendAvatarBackfillOp);
  for (const auto& row : rows) {
    if (!friendRowLive(row)) continue;
    const std::string& peer = row.AccountId;
    auto stored = conv->GetLocalConversation(ctx, peer, kSingleChat);
    // A friend without a stored chat is passed over here; making the chat is the restore's part.
    if (!stored) continue;
    // The chat's own avatar is never replaced, and a row without one has nothing to give, so
    // repeated pulls leave a filled chat alone.
    if (!model_struct::ParseAvatarJSON(stored->Avatar).IsEmpty() || row.Avatar.IsEmpty()) continue;
    common::SourceIDAndSessionType change;
    change.SourceID = peer;
    change.SessionType = kSingleChat;
    change.Avatar = model_struct::AvatarJSON(storedAvatarOf(row.Avatar));
    // The change carries a name beside the avatar, so the name already shown is sent along and the
    // row's names only fill a gap. With ShowName " ", Remark "" and Nickname "Ann" the change
    // carries "Ann"; with ShowName "Bo" it stays "Bo".
    change.Nickname = text::Trimmed(stored->ShowName);
    if (change.Nickname.empty()) change.Nickname = text::Trimmed(row.Remark);
    if (change.Nickname.empty()) change.Nickname = text::Trimmed(row.Nickname);
    // A full queue is logged by the post itself; the chat keeps its face until the next pull.
    (void)common::DispatchUpdateConversation(ctx, "", conversation_msg::ConvActFaceNickname, change,
                                             conv->ConversationEventQueue());
    conv_events::notifyConversationDisplayChanged(inst, ctx, tId, kSingleChat, peer);
  }
}

void markLocalC2CWaitDelete(CoreInstance& inst, std::string_view peerAccountId) {
  const std::string peer = text::Trimmed(peerAccountId);
  if (peer.empty()) return;
  const auto conv = engine_runtime::engineConversation(inst);
  if (!conv) return;
  const auto ctx = guard::instCtx(&inst, kFriendDeletedWaitOp);
  // When the status could not be written the chat looks as it did before, so the step ends without
  // announcing a change.
  if (const errs::Error err = writeSingleChatStatus(*conv, ctx, peer, kSingleChatWaitDelete)) {
    engine_runtime::logOptionalLocalErr(&inst, kFriendDeletedWaitOp, "friend_deleted mark wait-delete", err,
                                        friendPeerDetail(peer));
    return;
  }
  conv_events::notifyConversationDisplayChanged(inst, ctx, kFriendDeletedWaitOp, kSingleChat, peer);
}

void wipeLocalC2CAfterFriendDeleted(CoreInstance& inst, std::string_view peerAccountId) {
  const std::string peer = text::Trimmed(peerAccountId);
  if (peer.empty()) return;
  const auto conv = engine_runtime::engineConversation(inst);
  if (!conv) return;
  // The key names the space the wipe works in: a blank one would compare as "main", where no
  // friend chat lives, and the wiped chat would stay open.
  conv_active::clearActiveConvIfMatch(inst, {inst.selectNodeId(), friendMemSpaceId(inst), kSingleChat, peer});
  const auto ctx = guard::instCtx(&inst, kFriendDeletedWipeOp);
  // The wipe runs as an argument of this logging call, so removing the line as mere logging would
  // remove the wipe too. Its error goes no further than the log.
  engine_runtime::logOptionalLocalErr(&inst, kFriendDeletedWipeOp, "friend_deleted wipe local conv",
                                      conv->WipeConversationLocal(ctx, kSingleChat, peer), friendPeerDetail(peer));
  // Unlike the marking above, this does not depend on the local result: the friendship is over, so
  // the chat leaves the lists either way.
  conv_events::emitFolderConvListDeletedForSceneConv(inst, kFriendDeletedWipeOp, kSingleChat, peer);
}

}  // namespace pc::api_impl::friends
