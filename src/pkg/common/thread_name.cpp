#include "pkg/common/thread_name.h"

#include <pthread.h>

namespace pc::common {
namespace {

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view CutAtCharBoundary(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string ThreadName(std::string_view tag, std::string_view role) {
  std::string name;
  tag = CutAtCharBoundary(tag, kMaxThreadTagBytes);
  if (!tag.empty()) {
    name.append(tag);
    name.push_back('-');
  }
  name.append(role);
  return std::string(CutAtCharBoundary(name, kMaxThreadNameBytes));
}

void NameCurrentThread(std::string_view tag, std::string_view role) {
  pthread_setname_np(pthread_self(), ThreadName(tag, role).c_str());
}

std::string CurrentThreadName() {
  char buf[kMaxThreadNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace pc::common
