// The signed-in account's own member face (nickname, avatar, version) in each joined space. The
// instance remembers one face per space (`spaceFaces`, under its lock); faces arrive from the
// platform (notices, the member profile call) and from the joined-space record. The face of the
// shown space is copied into the message engine's sender fields and told to the host
// (OnJoinedSpaceChanged); the face of "main" is also kept on the account's signed-in slot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/space/joined/snapshot.h"

namespace pc::api_impl::space_face {

using core::CoreInstance;
using core::spaceSelfFace;

// A member record's face: trimmed text `nickname`, `avatar` {providerId, objectKey} when it is an
// object (no object id), `version` as a 64-bit integer of any JSON form. All empty for a record
// that is not an object.
spaceSelfFace faceFromMemberMap(const joined_space::Json& member);

// The own face of the space in the slot's joined-space record: not found when the space is not
// there; a space without a member record gives an empty face, found.
core::SelfSpaceFace loadJoinedSpaceMemberFace(std::string_view nodeId, std::string_view accountId,
                                              std::string_view spaceId);
// The same for the instance's selected node and its account (the cached own account, else the
// instance's account id).
core::SelfSpaceFace joinedSpaceMemberFace(CoreInstance& inst, const std::string& spaceId);

// The caller holds `inst.mu` for writing. Nothing for a blank space or an empty face.
void rememberFaceLocked(CoreInstance& inst, const std::string& spaceId, const std::string& nickname,
                        const vymodel::AvatarRef& avatar, int64_t version);

// {"action":"space_member_face_changed","spaceId":<space, "main" when blank>,"payload":{"nickname":
// <trimmed>,"avatar":{"objectId" (left out when empty),"providerId","objectKey"}}}; "" when it cannot
// be encoded.
std::string currentSpaceFacePayload(const std::string& spaceId, const std::string& nickname,
                                    const vymodel::AvatarRef& avatar);
// The face event through the instance's listener bridge; nothing without a bridge.
void emitCurrentSpaceFace(CoreInstance& inst, const std::string& spaceId, const std::string& nickname,
                          const vymodel::AvatarRef& avatar, int64_t version);

// Remembers the face for the space (blank: the shown one) and, when that is the shown space,
// refreshes the cached nickname verdict, the engine's sender fields and (with `emit`) tells the
// host. A face of "main" is written to the account's signed-in slot whatever space is shown.
void applyVisibleMemberFace(CoreInstance& inst, const std::string& spaceId, const std::string& accountId,
                            const std::string& nickname, const vymodel::AvatarRef& avatar, int64_t version, bool emit);
// Applies the face stored for the space in the joined-space record (and, for the shown space with
// a cached account, its languages); false when the record has no member entry for it.
bool applyPulledJoinedMemberFace(CoreInstance& inst, const std::string& spaceId);
// The stored "main" face onto the signed-in slot of the account, when it has a nickname or an
// avatar. Blank ids: the selected node and the signed-in account.
void applyLocalMainMemberFaceToSlot(CoreInstance& inst, std::string_view nodeId = {}, std::string_view accountId = {});
// When the signed-in slot has no face yet: fetches the "main" record from the platform, saves it
// into the joined-space record (the list kept), sets its languages and applies its face. Nothing
// with a blank token; a failed or empty fetch changes nothing.
void ensureMainMemberSlot(CoreInstance& inst, const std::string& accessToken);

}  // namespace pc::api_impl::space_face
