#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pkg/common/thread_name.h"

namespace pc::common {
namespace {

TEST(ThreadName, JoinsTagAndRoleWithinTheKernelLimit) {
  struct Case {
    std::string tag, role, want;
  };
  const std::vector<Case> cases = {
      {"u1", "rpump", "u1-rpump"},
      {"", "io", "io"},
      {"abcdefgh", "hbeat", "abcdef-hbeat"},           // tag cut to 6 bytes
      {"abcdef", "averyverylongrole", "abcdef-averyver"},  // whole cut to 15 bytes
      {"ab\xC3\xA9\xC3\xA9", "io", "ab\xC3\xA9\xC3\xA9-io"},  // 6 bytes of two-byte characters fit
      {"abc\xC3\xA9\xC3\xA9", "io", "abc\xC3\xA9-io"},        // a character is never split
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag + "|" + c.role);
    const std::string got = ThreadName(c.tag, c.role);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), kMaxThreadNameBytes);
  }
}

TEST(ThreadName, NamesTheCallingThread) {
  std::string seen;
  std::thread([&] {
    NameCurrentThread("t42", "averyverylongrole");
    seen = CurrentThreadName();
  }).join();
  EXPECT_EQ(seen, "t42-averyverylo");
}

}  // namespace
}  // namespace pc::common
