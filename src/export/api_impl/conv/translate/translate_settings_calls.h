// The host calls that read and change a conversation's translation settings. A change goes to
// three places in order under the conversation's extension lock: the extension record, the local
// row, the platform.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/conv_call_names.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_translate {

#define PC_CONV_TRANSLATE_CALL_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_CONV_TRANSLATE_CALL_NAMES(PC_CONV_TRANSLATE_CALL_DECLARE)
#undef PC_CONV_TRANSLATE_CALL_DECLARE

// 50120 without an engine conversation; the record's write error (nothing else written); else the
// platform's error, the record and the row keeping the change.
errs::Error convPatchTranslate(const core::CoreInstancePtr& inst, const ccontext::ContextPtr& ctx,
                               const std::string& tId, const vymodel::ConvUniqueModel& key,
                               const nlohmann::json& patch);

}  // namespace pc::api_impl::conv_translate
