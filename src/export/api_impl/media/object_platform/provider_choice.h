// The provider an upload goes to: the enabled one with an id and the lowest priority (the earlier
// on a tie), which must carry the "default" endpoint and download prefix. No fall-back to another.
#pragma once

#include <expected>
#include <string_view>

#include "export/api_impl/media/object_providers/provider_records.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_object_platform {

// 50133 when none qualifies; the endpoint check's error for the chosen one.
std::expected<object_providers::objectProvider, errs::Error> selectObjectProvider(
    const object_providers::ProviderList& providers);
// 50110 without provider or endpoint name; a text naming the missing endpoint or prefix.
errs::Error validateProviderEndpoint(const object_providers::objectProvider* provider, std::string_view endpoint);

}  // namespace pc::api_impl::file_object_platform
