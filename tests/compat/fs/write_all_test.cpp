/*
 * Runs WriteAll against real descriptors, a pipe drained by a slower second thread and device
 * files that refuse the write, checking both the bytes delivered and the errno left behind.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "compat/fs/unique_fd.h"
#include "compat/fs/write_all.h"

namespace pc::fs {
namespace {

TEST(WriteAll, EveryByteReachesAReaderThatTakesLittleAtATime) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  // 1 MiB is more than a pipe holds by default, so the write can finish only while the reader
  // keeps draining.
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 % 251);
  std::string received;
  std::thread reader([&] {
    char buf[777];
    for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) != 0;) {
      if (n > 0) received.append(buf, static_cast<size_t>(n));
      else if (errno != EINTR) break;
    }
  });
  EXPECT_TRUE(WriteAll(writeEnd.get(), sent));
  // Closing the write end makes read() return 0; without it the reader would never finish and
  // join() would hang.
  writeEnd.reset();
  reader.join();
  EXPECT_EQ(received, sent);
}

TEST(WriteAll, AFailedWriteIsReportedWithItsReason) {
  struct Case {
    const char* name;
    const char* path;
    int flags;
    int reason;
  } cases[] = {
      {"a full device", "/dev/full", O_WRONLY, ENOSPC},
      {"a descriptor opened for reading", "/dev/null", O_RDONLY, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(::open(c.path, c.flags | O_CLOEXEC));
    if (fd.get() < 0) continue;  // a machine without the device
    // Cleared so that a stale errno cannot pass for the reason.
    errno = 0;
    EXPECT_FALSE(WriteAll(fd.get(), "bytes"));
    EXPECT_EQ(errno, c.reason);
  }
  EXPECT_TRUE(WriteAll(-1, "")) << "nothing to write is no failure";
}

}  // namespace
}  // namespace pc::fs
