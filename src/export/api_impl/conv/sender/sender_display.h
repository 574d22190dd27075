// What the host shows beside a message: the sender's name, avatar and group role, each from the
// first source that knows it (friend remark, sender profile, the message itself, the relation
// cache, the own face of the space); and the own face of a space.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::conv_sender {

std::string resolveConvSenderDisplayName(core::CoreInstance* inst, std::string_view loginUserId, int32_t convType,
                                         std::string_view convId, const sdk_struct::MsgStruct* msg);
vymodel::AvatarRef resolveConvSenderAvatar(core::CoreInstance* inst, std::string_view loginUserId, int32_t convType,
                                           std::string_view convId, const sdk_struct::MsgStruct* msg);
// 0 for other types than groups; 20 for a blank group or sender; else the stored relation's role.
int32_t resolveConvSenderGroupRole(core::CoreInstance* inst, int32_t convType, std::string_view groupId,
                                   std::string_view senderId);

// The own face kept with the joined spaces of a node and account; installed by the joined-space
// area. Until then no face is found there.
using JoinedSpaceMemberFaceFn = std::function<core::SelfSpaceFace(
    const std::string& nodeId, const std::string& accountId, const std::string& spaceId)>;
void SetJoinedSpaceMemberFace(JoinedSpaceMemberFaceFn fn);

// The own face of the space (trimmed; blank: the space the host shows): the instance's faces,
// else the one kept with the joined spaces of the selected node and account.
core::SelfSpaceFace lookupSelfSpaceMemberFace(core::CoreInstance& inst, const std::string& spaceId);

// While one is open on the calling thread, the own face of each space is looked up once: a page of
// messages shows one face on every message the account sent, as it shows one remind snapshot. A
// scope already open on the thread is left to its owner; the next page looks up afresh.
class SelfFacePerPage {
 public:
  SelfFacePerPage();
  ~SelfFacePerPage();
  SelfFacePerPage(const SelfFacePerPage&) = delete;
  SelfFacePerPage& operator=(const SelfFacePerPage&) = delete;

 private:
  bool owns_;
};

}  // namespace pc::api_impl::conv_sender
