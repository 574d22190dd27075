// The host calls on a conversation's extension settings, and the conversation calls of the same
// family: the newest active chat, the mention option of a member's avatar, and the synced draft
// and the conversation search of the call interface.
#pragma once

#include <string>

#include "export/api_impl/core/instance/conv_call_names.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::conv_ext {

#define PC_CONV_EXT_CALL_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_CONV_EXT_CALL_NAMES(PC_CONV_EXT_CALL_DECLARE)
#undef PC_CONV_EXT_CALL_DECLARE

}  // namespace pc::api_impl::conv_ext
