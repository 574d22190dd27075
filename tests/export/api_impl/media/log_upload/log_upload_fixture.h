// A client environment in a private temporary folder (the pending crash folder is the parent of
// the base folder, so it must not be shared with other tests), the machine word "mac", a host log
// folder, the process zone UTC+08:00 and the upload's clock at 2026-12-15 10:30:00 there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "compat/platform/env.h"
#include "export/api_impl/media/log_upload/log_upload_clock.h"
#include "pkg/timer/fake_clock.h"
#include "pkg/timeutil/time_zone.h"

namespace pc::api_impl::log_upload_service::testing {

namespace stdfs = std::filesystem;

// 2026-12-15 10:30:00 in UTC+08:00.
inline WallTime LogUploadTestNow() {
  using namespace std::chrono;
  return sys_days{year{2026} / December / 15} + hours(2) + minutes(30);
}

inline void WriteText(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
inline std::string ReadText(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline mode_t ModeOf(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Installs the environment in `root` (base folder root/base) and the clock.
class LogUploadEnv {
 public:
  void Install(const stdfs::path& root, const std::string& machPlat = "mac") {
    root_ = root;
    platform::AppEnv env;
    env.baseDir = (root / "base").string();
    env.appLogDir = (root / "hostlogs").string();
    env.machId = "m1";
    env.machPlat = machPlat;
    env.appEnvType = 2;
    ASSERT_EQ(platform::InitAppEnv(&env), nullptr);
    timeutil::SetupTimeZone(8.0);
    clock_ = timer::FakeClock::Make();
    clock_->JumpWall(LogUploadTestNow() - clock_->WallNow());
    setLogUploadClock(clock_);
  }
  void Uninstall() { setLogUploadClock(nullptr); }

  stdfs::path shared() const { return platform::GetAppSharedDir(); }
  stdfs::path logs() const { return shared() / "logs"; }
  stdfs::path pending() const { return root_ / "crash" / "pending"; }
  stdfs::path hostLog() const { return root_ / "hostlogs" / "202612" / "main.log"; }
  const std::shared_ptr<timer::FakeClock>& clock() const { return clock_; }

 private:
  stdfs::path root_;
  std::shared_ptr<timer::FakeClock> clock_;
};

// The hourly files of 07 to 10 o'clock on 2026-12-15, the link main.log to the 10 o'clock file, a
// stray note and a folder of older logs.
inline void PrepareLogFolder(const stdfs::path& logs) {
  for (const char* name : {"log-20261215-07.log", "log-20261215-08.log", "log.2026-12-15_09", "log-20261215-10.log"}) {
    WriteText(logs / name, std::string("hour ") + name);
  }
  stdfs::create_symlink("log-20261215-10.log", logs / "main.log");
  WriteText(logs / "notes.txt", "stray");
  WriteText(logs / "old" / "x.log", "older");
}

}  // namespace pc::api_impl::log_upload_service::testing
