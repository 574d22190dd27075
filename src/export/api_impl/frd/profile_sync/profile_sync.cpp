/*
 * Takes the JSON of one member profile and carries it into each local copy that shows the account.
 * The profile is parsed once into trimmed fields, and applyRelationAccountFromProfile then runs
 * the steps in a fixed order: relation cache, friend memory, single chat, group sender. The chat
 * and sender steps first compare the fields with what is stored, so reopening an unchanged profile
 * raises no chat update and no member event from them. The only state kept here is the
 * process-wide friend memory patch, which another area installs.
 */
#include "export/api_impl/frd/profile_sync/profile_sync.h"

#include <atomic>
#include <chrono>

#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/events/conv_visibility.h"
#include "export/api_impl/conv/item/conv_preview.h"
#include "export/api_impl/conv/sender/sender_profiles.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/dispatch.h"
#include "pkg/db/model_struct/avatar_ref.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "pkg/timer/clock.h"
#include "tools/text/text.h"

namespace pc::api_impl::member_profile_sync {
namespace {

constexpr int32_t kProfileSingleChat = 100;
constexpr int32_t kProfileGroupChat = 101;
constexpr std::string_view kProfileSyncModule = "profileSync";

std::string profileText(const nlohmann::json& profile, platform_json::Keys keys) {
  return text::Trimmed(platform_json::mapString(profile, keys));
}

// The name a single chat shows for the account: its remark, else its nickname.
std::string profileC2CShowName(const ProfileAccountFields& f) { return f.remark.empty() ? f.nickname : f.remark; }

model_struct::AvatarRef storedFormOf(const vymodel::AvatarRef& a) {
  return model_struct::AvatarRef{"", a.providerId, a.objectKey};
}

// Tells whether the chat shows something other than the profile. A missing name or avatar is no
// difference: a profile with neither gives false whatever the chat holds. With the chat name
// "Bob", nickname "Bob" and remark "Bobby" give true, because the remark wins. The object id
// counts too, and a parsed profile has none, so a chat avatar that still carries one differs until
// storedFormOf has replaced it.
bool visibleC2CNeedsProfileSync(const ProfileAccountFields& f, std::string_view chatName,
                                const model_struct::AvatarRef& chatAvatar) {
  const std::string name = profileC2CShowName(f);
  if (!name.empty() && name != chatName) return true;
  if (f.avatar.IsEmpty()) return false;
  return chatAvatar.ObjectId != f.avatar.objectId || chatAvatar.ProviderId != f.avatar.providerId ||
         chatAvatar.ObjectKey != f.avatar.objectKey;
}

// The name a group shows for its member: the remark, else the group nickname, else the nickname.
std::string profileSenderName(const ProfileAccountFields& f) {
  if (!f.remark.empty()) return f.remark;
  if (!f.groupNick.empty()) return f.groupNick;
  return f.nickname;
}

// Without a stored profile, a name or an avatar is enough reason to write. Otherwise only a given
// value that differs counts: stored nick " Ann " against "Ann" is equal after trimming. The
// avatar's object id is not compared here.
bool convSenderProfileNeedsWrite(const std::optional<core::convSenderProfile>& stored, std::string_view name,
                                 const vymodel::AvatarRef& avatar) {
  if (!stored) return !name.empty() || !avatar.IsEmpty();
  if (!name.empty() && name != text::TrimSpace(stored->nick)) return true;
  return !avatar.IsEmpty() &&
         (avatar.providerId != stored->avatar.providerId || avatar.objectKey != stored->avatar.objectKey);
}

// Narrower than convSenderProfileNeedsWrite: a new avatar alone is a write but not a name change,
// so it does not refresh the group's list item.
bool convSenderNickChanged(const std::optional<core::convSenderProfile>& stored, std::string_view name) {
  return !name.empty() && (!stored || name != text::TrimSpace(stored->nick));
}

// Returns an empty string when there is no engine, no conversation row or no readable message. The
// caller compares the result with a non-empty account id, so none of these cases can match.
std::string groupLastMsgSenderId(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, const std::string& groupId) {
  const auto conv = engine_runtime::engineConversation(inst);
  if (!conv) return {};
  auto row = conv->GetLocalConversation(ctx, groupId, kProfileGroupChat);
  if (!row) return {};
  return lastMsgSenderIdFromJSON(row->LastMessage);
}

// Created on first use, and atomic so that the patch can be installed or removed while another
// thread applies a profile.
std::atomic<FriendMemPatch>& friendMemPatch() {
  static std::atomic<FriendMemPatch> patch{nullptr};
  return patch;
}

int64_t profileNowUnixMilli() {
  const auto now = timer::DefaultClock()->WallNow();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

}  // namespace

void installFriendMemPatch(FriendMemPatch patch) { friendMemPatch().store(patch); }

ProfileAccountFields parseProfileAccountFields(const nlohmann::json& profile) {
  ProfileAccountFields f;
  f.accountId = profileText(profile, {"accountId"});
  f.nickname = profileText(profile, {"accountNick", "nickname"});
  f.remark = profileText(profile, {"remark"});
  f.groupNick = profileText(profile, {"groupNick"});
  f.groupId = profileText(profile, {"groupId"});
  const vymodel::AvatarRef found = platform_json::parseAvatarObjectFromAccountFields(profile);
  // The object id is dropped on purpose: later comparisons and writes in this code rely on the
  // provider id and object key alone.
  f.avatar = vymodel::AvatarRef{"", text::Trimmed(found.providerId), text::Trimmed(found.objectKey)};
  return f;
}

std::string lastMsgSenderIdFromJSON(std::string_view storedLatestMsg) {
  if (text::IsBlank(storedLatestMsg)) return {};
  // The sender travels outside the encrypted content, so no hash share is needed to read it.
  const auto msg = conv_item::readStoredLatestMsg(msgcrypt::DecryptLastMessageJSON(storedLatestMsg, ""));
  return msg ? text::Trimmed(msg->SendID) : std::string();
}

void applyRelationAccountFromProfile(core::CoreInstance& inst, const nlohmann::json& profile) {
  const ProfileAccountFields f = parseProfileAccountFields(profile);
  if (f.accountId.empty()) return;
  // Each setter changes the cache and stores the row on its own. An account not yet cached, with
  // remark, nickname and avatar given, therefore goes through three separate changes, and a reader
  // can see the entry between them.
  relation_cache::setFrdRemark(inst, f.accountId, f.remark);
  if (!f.nickname.empty()) relation_cache::setAccountNick(inst, f.accountId, f.nickname);
  if (!f.avatar.IsEmpty()) relation_cache::setAccountAvatar(inst, f.accountId, f.avatar);

  const auto ctx = guard::instCtx(&inst, kProfileRelSyncOp);
  // The pointer is loaded once, so the null check and the call use the same value even if it is
  // replaced meanwhile. The relation cache must already be updated here: friendItemsToShow lays it
  // over the friend records, and records built earlier would still show the old name.
  if (const FriendMemPatch patch = friendMemPatch().load()) patch(inst, f.accountId, f.nickname, f.remark);
  syncVisibleC2CFromProfile(inst, ctx, f);

  syncConvSenderFromProfile(inst, f);
}

void syncVisibleC2CFromProfile(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                               const ProfileAccountFields& f) {
  if (f.accountId.empty()) return;
  const auto conv = engine_runtime::engineConversation(inst);
  if (!conv) return;
  auto row = conv->GetLocalConversation(ctx, f.accountId, kProfileSingleChat);
  if (!row || conv_events::shouldOmitFromConvList(&*row)) return;
  const std::string chatName = text::Trimmed(row->ShowName);
  const model_struct::AvatarRef chatAvatar = model_struct::ParseAvatarJSON(row->Avatar);
  if (!visibleC2CNeedsProfileSync(f, chatName, chatAvatar)) return;
  const auto& queue = conv->ConversationEventQueue();
  if (!queue) return;

  common::SourceIDAndSessionType change;
  change.SourceID = f.accountId;
  change.SessionType = kProfileSingleChat;
  const std::string name = profileC2CShowName(f);
  // The change carries name and avatar together, so a part the profile lacks is filled with what
  // the chat already shows. A profile with only an avatar, for a chat named "Bob", sends "Bob" and
  // the new avatar.
  change.Nickname = name.empty() ? chatName : name;
  change.Avatar = model_struct::AvatarJSON(f.avatar.IsEmpty() ? chatAvatar : storedFormOf(f.avatar));
  if (errs::Error err =
          common::DispatchUpdateConversation(ctx, "", conversation_msg::ConvActFaceNickname, change, queue)) {
    inst.LogW(ccontext::OperationID(ctx.get()), kProfileSyncModule, "profile sync conv failed err=%v accountId=%v",
              err, f.accountId);
  }
}

void syncConvSenderFromProfile(core::CoreInstance& inst, const ProfileAccountFields& f) {
  if (f.accountId.empty()) return;
  const std::string groupId = text::Trimmed(f.groupId);
  // The member profile call names the group "default" when the host opened the profile elsewhere.
  if (groupId.empty() || text::EqualFold(groupId, "default")) return;
  const std::string name = profileSenderName(f);
  if (name.empty() && f.avatar.IsEmpty()) return;

  const std::string space = inst.currentSpaceId();
  const auto stored = conv_sender::lookupConvSenderProfile(&inst, space, groupId, kProfileGroupChat, f.accountId);
  if (!convSenderProfileNeedsWrite(stored, name, f.avatar)) return;
  const bool nickChanged = convSenderNickChanged(stored, name);
  // Stored before the event is raised, because the event payload falls back to this stored sender
  // profile when the given avatar is empty.
  conv_sender::upsertConvSenderProfile(inst, space, groupId, kProfileGroupChat, f.accountId, name, f.avatar,
                                       profileNowUnixMilli());
  relation_cache::emitOnGroupMemberChanged(inst, groupId, name,
                                           {f.accountId, f.nickname, f.groupNick, f.avatar, f.remark});
  // From here on only the group's list item matters. The cheap name check comes first, which
  // spares the conversation read when just the avatar changed.
  if (!nickChanged) return;
  const auto ctx = guard::instCtx(&inst, kProfileConvSenderOp);
  if (groupLastMsgSenderId(inst, ctx, groupId) != f.accountId) return;
  conv_events::notifyConversationDisplayChanged(inst, ctx, kProfileConvSenderOp, kProfileGroupChat, groupId);
}

}  // namespace pc::api_impl::member_profile_sync
