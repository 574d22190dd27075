// The "listener-emit" lines that make every step of an event visible.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::listener {

inline constexpr std::string_view kListenerEmit = "listener-emit";

// On the instance's log: debug for the high-rate events' enqueue/run/done on the instance queue,
// info otherwise.
void logListenerEmit(const core::CoreInstance& inst, std::string_view phase, std::string_view queueName,
                     std::string_view name, size_t payloadBytes, int64_t costMs);
// The process log's line for an app event that found no active core.
void logAppDropNil(std::string_view name, size_t payloadBytes);

}  // namespace pc::api_impl::listener
