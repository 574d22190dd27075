// Avatar and object references completed from the platform's object detail, for callers that know
// an object only by its id.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/media/object_platform/object_records.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::avatar {

// The trimmed text "providerId" of the detail's object summary; "" when missing or not text.
std::string objectProviderIDFromDetail(const file_object_platform::objectDetailResponse& detail);

// The three parts trimmed. With an object id and a blank provider id or object key, the detail call
// fills the blank ones (the provider of the summary, the key of the first part); its failure leaves
// them as they were.
vymodel::AvatarRef enrichAvatarObjectRef(const ccontext::ContextPtr& ctx, core::CoreInstance* inst,
                                         std::string_view operationId, const vymodel::AvatarRef& ref);

}  // namespace pc::api_impl::avatar
