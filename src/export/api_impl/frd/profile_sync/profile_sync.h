// A member profile the host just opened, pushed into every local copy that shows the account: the
// relation account cache, the friend memory of every space, the visible single chat and the stored
// sender profile of the group the profile was opened from. Every step that cannot run (no engine,
// no local conversation, nothing to change) is skipped.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::member_profile_sync {

inline constexpr std::string_view kProfileRelSyncOp = "profile_rel_sync";
inline constexpr std::string_view kProfileConvSenderOp = "profile_conv_sender";

// Patches the friend's nickname (when given) and remark in the friend memory of every space. The
// friend area installs it (its calls change member settings, so it sits above this package); until
// then a profile leaves the friend memories as they are.
using FriendMemPatch = void (*)(core::CoreInstance& inst, std::string_view accountId, std::string_view nick,
                                std::string_view remark);
// Null removes the installed patch.
void installFriendMemPatch(FriendMemPatch patch);

// The profile's fields, each trimmed; the avatar carries only its provider id and object key.
struct ProfileAccountFields {
  std::string accountId;
  std::string nickname;
  std::string remark;
  std::string groupNick;
  std::string groupId;
  vymodel::AvatarRef avatar;
};
// accountId, accountNick (else nickname), remark, groupNick, groupId, and the account-field avatar.
ProfileAccountFields parseProfileAccountFields(const nlohmann::json& profile);

// Cache (an empty remark clears the cached one; an empty nickname or avatar keeps the cached
// ones), friend memories, the visible single chat, then the group sender. Nothing without an
// account id.
void applyRelationAccountFromProfile(core::CoreInstance& inst, const nlohmann::json& profile);

// The single chat with the account takes the profile's name (remark, else nickname) and avatar
// through the conversation event queue, when it is listed and shows something else.
void syncVisibleC2CFromProfile(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                               const ProfileAccountFields& fields);

// The sender profile of (current space, group, account) when the profile changes it, with the
// group member event; the group's list item is shown again when the name changed and the account
// sent the group's last message. Nothing for a blank group or "default" (any letter case).
void syncConvSenderFromProfile(core::CoreInstance& inst, const ProfileAccountFields& fields);

// The trimmed sender id of a stored latest-message JSON; "" when it cannot be read.
std::string lastMsgSenderIdFromJSON(std::string_view storedLatestMsg);

}  // namespace pc::api_impl::member_profile_sync
