// The host's calls on one conversation: pin, receive option, hide, delete, read mark, host model,
// device-only draft and the node's unread total.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/conv_call_names.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_ops {

#define PC_CONV_OP_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_CONV_CALL_NAMES(PC_CONV_OP_DECLARE)
#undef PC_CONV_OP_DECLARE

// The stored receive option after the ensure step; 50120 without a row.
std::expected<int32_t, errs::Error> loadConversationRecvOpt(const core::CoreInstancePtr& inst,
                                                            const ccontext::ContextPtr& ctx, const std::string& tId,
                                                            const vymodel::ConvUniqueModel& key);

}  // namespace pc::api_impl::conv_ops
