// A private message bus for one test process: dbus-daemon started with a configuration written
// here, listening on a socket in a temporary directory.
#pragma once

#include <sys/types.h>

#include <string>

namespace vyloc::testing {

class TestBus {
 public:
  TestBus();
  ~TestBus();
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;

  bool running() const { return failure_.empty(); }
  // Why the daemon could not start; empty when it runs.
  const std::string& failure() const { return failure_; }
  const std::string& address() const { return address_; }

 private:
  std::string directory_;
  std::string address_;
  std::string failure_;
  pid_t pid_ = -1;
};

}  // namespace vyloc::testing
