// One line per print, whole even when the core's threads print at the same time; a failure ends
// the host at once with a clear message and a non-zero status.
#pragma once

#include <string>

namespace sample_host {

void PrintLine(const std::string& line);
[[noreturn]] void Fail(const std::string& why);

}  // namespace sample_host
