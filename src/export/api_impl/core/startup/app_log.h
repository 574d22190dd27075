// The host's own log lines, written into the business log beside the core's.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc::api_impl::startup {

// Host levels: 0-2 error (full line), 3 warning, 5 debug, 6 trace, anything else info. The
// module is "app" when empty; the message is never read as a format, and is written verbatim
// unless it names a sensitive key, whose values are then masked as in every other line.
void WriteAppLog(int32_t level, std::string_view layer, std::string_view tid, std::string_view module,
                 std::string_view msg);

}  // namespace pc::api_impl::startup
