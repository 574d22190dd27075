#include "compat/clientlogsts/options.h"

#include <chrono>

namespace pc::clientlogsts {

int64_t SystemNowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Options Resolved(Options options) {
  if (!options.discovery) options.discovery = &discovery::DefaultClient();
  if (!options.now_unix_ms) options.now_unix_ms = &SystemNowUnixMs;
  if (!options.clock) options.clock = timer::DefaultClock();
  return options;
}

}  // namespace pc::clientlogsts
