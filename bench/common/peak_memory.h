// The resident memory figures of this process, for the growth of the peak over one case: reset the
// high-water mark to the current resident size, run the case, then read the peak against the size
// before.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace pc_bench {

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
inline int64_t StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::atoll(line.c_str() + want.size());
  }
  return -1;
}

// The peak becomes the current resident size.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace pc_bench
