/*
 * Gives display tests their screen and a few helpers. SetUp takes the server shared by the whole
 * process and opens a new probe on it for each test, so tests in one process see the same screen.
 * The scoped helpers undo in their destructors what their constructors did.
 */
#include "display_test.h"

#include <stdlib.h>

#include <cstdlib>
#include <expected>
#include <string_view>
#include <thread>

namespace glancer::testing {

namespace {

constexpr auto kCheckPause = std::chrono::milliseconds(10);

// A failed start is kept too, so later tests report the same error without another attempt.
const std::expected<std::unique_ptr<XvfbServer>, std::string>& SharedServer() {
  // Ended by its process id when the test process exits.
  static const auto server = XvfbServer::Start();
  return server;
}

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace

void DisplayTest::SetUp() {
  const auto& server = SharedServer();
  if (!server) {
    if (UnderCi()) GTEST_FAIL() << "Xvfb could not start: " << server.error();
    GTEST_SKIP() << "Xvfb could not start: " << server.error();
  }
  auto probe = XProbe::Open((*server)->display());
  ASSERT_TRUE(probe) << probe.error();
  probe_ = std::move(*probe);
}

// Dereferences the shared result unchecked: valid only once SetUp has got past its server check.
const std::string& DisplayTest::display() const { return (*SharedServer())->display(); }

bool DisplayUp(const std::string& display) { return XProbe::Open(display).has_value(); }

ScopedDisplayEnv::ScopedDisplayEnv(const std::string& display) {
  // Copied, because setenv may invalidate the pointer from getenv.
  if (const char* current = std::getenv("DISPLAY")) previous_ = current;
  ::setenv("DISPLAY", display.c_str(), 1);
}

ScopedDisplayEnv::~ScopedDisplayEnv() {
  if (previous_) {
    ::setenv("DISPLAY", previous_->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Checked before the clock, so a zero limit still gives one check.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kCheckPause);
  }
}

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/glancer-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDir::Folder(const std::string& name) const {
  const std::filesystem::path folder = path_ / name;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace glancer::testing
