#include "omb_rix_sdk/thread_tag.h"

#include <atomic>
#include <cstdint>

namespace pc::omb_rix_sdk {

std::string NextThreadTag() {
  static std::atomic<uint32_t> counter{0};
  // Five digits keep "u" plus the number within the 6 bytes a thread tag may use.
  const uint32_t n = counter.fetch_add(1) % 99999 + 1;
  return "u" + std::to_string(n);
}

}  // namespace pc::omb_rix_sdk
