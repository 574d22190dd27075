// Logging of a submitted function that failed, with the stack of the worker that caught it.
#pragma once

#include <string_view>

namespace pc::queue {

// `format` holds one "%v", filled with `what`.
void LogTaskFailure(std::string_view format, std::string_view what);

}  // namespace pc::queue
