// The last actions the host reported for each account, kept for later diagnosis; nothing in the
// client reads them back.
#pragma once

#include <cstddef>
#include <string_view>

#include "export/api_impl/core/platform_session/base/session_host.h"

namespace pc::api_impl::session_persist {

using platform_session::PlatformSessionHost;

inline constexpr size_t kMaxActionRecords = 200;

// Appends {tId, payload (raw JSON), recordTime} to the list of the active instance's routing
// account ("anonymous" without an active instance or account). A blank payload does nothing; a
// payload that is not JSON leaves the stored list as it was. Failures are not reported.
void appendActionRecord(const PlatformSessionHost* activeHost, std::string_view operationId,
                        std::string_view payload);

}  // namespace pc::api_impl::session_persist
