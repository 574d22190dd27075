// One download per avatar reference in the whole process: the first caller of a cache key starts
// it on a task of the shared executor, later callers of the same key wait for it, and when it ends
// every caller gets the same answer, in the order they came, each under its own operation id and
// outside every lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::avatar_cache {

// A reference that names no provider or no key is answered 50110 at once. The download's path is
// remembered on success and the key forgotten on failure, before anyone is answered.
void runAvatarDownload(const core::CoreInstancePtr& inst, const std::string& tId, const vymodel::AvatarRef& ref,
                       api_intf::RltCallbackPtr cb);

// The callers waiting on the key's running download (0 when none runs).
size_t avatarDownloadWaiters(std::string_view cacheKey);

}  // namespace pc::api_impl::avatar_cache
