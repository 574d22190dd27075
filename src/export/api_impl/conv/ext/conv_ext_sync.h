// The record's copies on the platform: the extension settings of a conversation, and the two
// settings the older conversation-set route carries.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "export/api_impl/core/instance/core.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_ext {

inline constexpr std::string_view kExtConfigSetPath = "/platform/space/conversation/ext_config/set";

// The given space trimmed, else the space the calling task works in; empty without an instance.
std::string translateParamSpaceId(const core::CoreInstance* inst, std::string_view spaceId);

// POSTs {"spaceId","convId","convType","params": patch} and waits: nothing for no instance or an
// empty patch, 50102 without a live token, 50110 without a space, else the request's error.
errs::Error syncConvExtConfigToPlatform(const core::CoreInstancePtr& inst, const std::string& tId,
                                        const vymodel::ConvUniqueModel& key, const nlohmann::json& patch);

// Forwards only "isPinned" and "recvMsgOpt" of the patch to the conversation-set route, on a task
// of its own that keeps the caller's space; nothing when the patch has neither. Not awaited; the
// outcome is not looked at.
void syncLegacyConvConfigUpdate(const core::CoreInstancePtr& inst, const std::string& tId,
                                const vymodel::ConvUniqueModel& key, const nlohmann::json& patch);

}  // namespace pc::api_impl::conv_ext
