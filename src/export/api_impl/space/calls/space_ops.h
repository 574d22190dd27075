// The spaces of the account's node as the host browses and joins them: the directory, a space's
// profile, applying, quitting and removing, the join applications a manager answers, the space's
// invite codes, and activating spaces that are not active yet. Each posts one request and hands
// the platform's answer on; nothing is stored locally (the joined spaces change through the
// notices that follow).
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::space_calls {

#define PC_SPACE_CALL_OPS(X)                                                                                  \
  X(SpaceDisplayList) X(SpaceNodeProfile) X(SpaceQuit) X(SpaceRemove) X(SpaceApply) X(SpaceApplyList)         \
  X(SpaceApplyRespond) X(SpaceGenerateInviteCode) X(SpaceResetInviteCode) X(SpaceInactiveList) X(SpaceRedeemGet) \
  X(SpaceActivate)

#define PC_SPACE_CALL_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_SPACE_CALL_OPS(PC_SPACE_CALL_DECLARE)
#undef PC_SPACE_CALL_DECLARE

inline constexpr const char* kSpaceDisplayListPath = "/platform/space/display_list";
inline constexpr const char* kSpaceNodeProfilePath = "/platform/node/space/profile";
inline constexpr const char* kSpaceQuitPath = "/platform/node/space/quit";
inline constexpr const char* kSpaceRemovePath = "/platform/node/space/remove";
inline constexpr const char* kSpaceApplyPath = "/platform/node/space/apply";
inline constexpr const char* kSpaceApplyListPath = "/platform/space/apply_list";
inline constexpr const char* kSpaceApplyRespondPath = "/platform/space/apply_respond";
inline constexpr const char* kSpaceInactiveListPath = "/platform/node/space/inactiveList";
inline constexpr const char* kSpaceRedeemGetPath = "/platform/node/space/redeemGet";
inline constexpr const char* kSpaceActivatePath = "/platform/node/space/activate";

}  // namespace pc::api_impl::space_calls
