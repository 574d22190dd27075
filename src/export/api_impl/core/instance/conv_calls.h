// The single-conversation calls and the switch of the open conversation are built in an area above
// this package (they need the guards, the engine and the list events); it installs its bodies here
// when the library loads. A call without a body keeps its "not implemented" answer.
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/conv_call_names.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct ConvCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  using Sync = std::function<std::string(Core&, const std::string& params, const std::string& tId)>;
#define PC_CONV_CALL_MEMBER(name) Body name;
  PC_CONV_CALL_NAMES(PC_CONV_CALL_MEMBER)
  PC_CONV_EXT_CALL_NAMES(PC_CONV_CALL_MEMBER)
  PC_CONV_TRANSLATE_CALL_NAMES(PC_CONV_CALL_MEMBER)
#undef PC_CONV_CALL_MEMBER
  Sync ConvSetActiveSync;
};

// Installs one body (an empty one restores the default answer), keeping the others.
void SetConvCall(ConvCalls::Body ConvCalls::* call, ConvCalls::Body body);
void SetConvSyncCall(ConvCalls::Sync ConvCalls::* call, ConvCalls::Sync body);
// The installed bodies (tests).
ConvCalls InstalledConvCalls();

}  // namespace pc::api_impl::core
