// The invite-code, QR-address, link and space-membership calls are built in areas above this
// package (they need the guards and the platform session); those areas install their bodies here
// when the library loads, one operation at a time. A call without a body keeps its "not
// implemented" answer.
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/invite_space_call_names.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct InviteSpaceCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  using Sync = std::function<std::string(Core&, const std::string& params, const std::string& tId)>;
#define PC_INVITE_SPACE_CALL_MEMBER(name) Body name;
  PC_INVITE_SPACE_CALL_NAMES(PC_INVITE_SPACE_CALL_MEMBER)
#undef PC_INVITE_SPACE_CALL_MEMBER
  Sync CheckQrcodeUrlSync;
};

// Installs one body (an empty one restores the default answer), keeping the others.
void SetInviteSpaceCall(InviteSpaceCalls::Body InviteSpaceCalls::* call, InviteSpaceCalls::Body body);
void SetInviteSpaceSyncCall(InviteSpaceCalls::Sync InviteSpaceCalls::* call, InviteSpaceCalls::Sync body);
// The installed bodies (tests).
InviteSpaceCalls InstalledInviteSpaceCalls();

}  // namespace pc::api_impl::core
