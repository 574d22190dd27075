// The base of every test that needs a screen: one Xvfb per test process, started on first use,
// and a probe on it. When the server cannot start the test is skipped with "Xvfb could not start:
// <reason>", unless CI=true, where the same condition fails it: CI installs Xvfb, so there the
// tests must run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "test_pictures.h"
#include "x_probe.h"
#include "xvfb_server.h"

namespace glancer::testing {

// Long enough for a loaded two-core machine; a passing test never waits this long.
inline constexpr std::chrono::milliseconds kGenerousLimit = std::chrono::seconds(30);

class DisplayTest : public ::testing::Test {
 protected:
  // Subclasses call this first and return when IsSkipped() or HasFatalFailure().
  void SetUp() override;

  const std::string& display() const;
  XProbe& probe() { return *probe_; }

 private:
  std::unique_ptr<XProbe> probe_;
};

// DISPLAY naming the test's screen in this test process only, for code that opens the display
// itself; the previous value (or none) comes back at the end of the scope.
class ScopedDisplayEnv {
 public:
  explicit ScopedDisplayEnv(const std::string& display);
  ~ScopedDisplayEnv();
  ScopedDisplayEnv(const ScopedDisplayEnv&) = delete;
  ScopedDisplayEnv& operator=(const ScopedDisplayEnv&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Whether the X server of `display` takes connections now (a fresh probe opens it).
bool DisplayUp(const std::string& display);

// How many more times a call of the code under test is made when it could not open the display.
inline constexpr int kOpenRepeats = 3;

// Makes `call` and, while `failedToOpen` says of its result that it could not open the display
// although the display is up, makes it again up to kOpenRepeats times; the last result is judged.
// A busy X server now and then refuses a connection: the code under test answers that as it should,
// but it is not what a test of a capture judges.
template <class Call, class FailedToOpen>
auto RepeatWhileOpenFails(const std::string& display, Call call, FailedToOpen failedToOpen) {
  auto result = call();
  for (int repeat = 0; repeat < kOpenRepeats && failedToOpen(result) && DisplayUp(display); ++repeat) {
    result = call();
  }
  return result;
}

// Checks `done` until it holds or `limit` passes, pausing briefly between checks; true when it held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kGenerousLimit);

// A fresh folder below /tmp, removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Makes the folder `name` below the scratch folder and returns it.
  std::filesystem::path Folder(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace glancer::testing
