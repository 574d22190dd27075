// Hiding a conversation from the lists and showing it again, and the local end of a confirmed
// delete. A setting goes to the engine first (which fails the step), then to the platform and the
// local row (whose failures are only logged), then to the folder pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_ops {

// Hidden by the user: the last message is older than the hide time.
bool hiddenByUser(const model_struct::LocalConversation& row);

// The platform's copy of one changed setting ({"isPinned"}, {"recvOpt"} or {"hide"}). Its failure
// is only logged under "<label> platform"; a key without space or id sends nothing.
void postPlatformSettingLogged(const core::CoreInstancePtr& inst, const ccontext::ContextPtr& ctx,
                               const std::string& tId, std::string_view label, std::string_view spaceId,
                               int32_t convType, std::string_view convId, const nlohmann::json& fields);

// 50102 without an instance or signed-in engine, 50110 for a blank space. Showing acts only on a
// conversation hidden by the user; hiding stamps the adjusted clock and takes it off the pages.
errs::Error applyConversationHide(const core::CoreInstancePtr& inst, const std::string& tId, std::string_view spaceId,
                                  int32_t convType, const std::string& convId, bool hide);

// Shows the conversation again in its own space when the user had hidden it; failures are logged.
void unhideConversationIfNeeded(const core::CoreInstancePtr& inst, const std::string& tId, int32_t convType,
                                const std::string& convId);

// After a confirmed delete: the row is no longer waiting for deletion.
void finishWaitDeleteConvLocal(core::CoreInstance* inst, const ccontext::ContextPtr& ctx, const std::string& tId,
                               const vymodel::ConvUniqueModel& key, std::string_view engineConvId);

}  // namespace pc::api_impl::conv_ops
