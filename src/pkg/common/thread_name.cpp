/*
 * Builds thread names short enough for the kernel and sets or reads them on the calling thread.
 */
#include "pkg/common/thread_name.h"

#include <pthread.h>

#include "tools/text/utf8_prefix.h"

namespace pc::common {

std::string ThreadName(std::string_view tag, std::string_view role) {
  std::string name;
  tag = text::Utf8PrefixWithin(tag, kMaxThreadTagBytes);
  if (!tag.empty()) {
    name.append(tag);
    name.push_back('-');
  }
  name.append(role);
  // Tag "user1234" with role "conversation" becomes "user12-conversation", 19 bytes, and is cut to
  // "user12-conversa"; pthread_setname_np would reject the longer name, not shorten it.
  return std::string(text::Utf8PrefixWithin(name, kMaxThreadNameBytes));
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
