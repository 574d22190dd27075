/*
 * Points the process logger at an hourly file, with or without stdout, and checks the written
 * lines, the file name, the link and the permissions. The fixture freezes the clock and sets a
 * time zone before ConfigLocalFilelog runs, because file names and timestamps depend on the time.
 * Clock, zone and logger are process state, so each test's teardown puts them back.
 */
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "compat/log/local_filelog.h"
#include "vylog/vylog.h"

namespace pc::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Gives an empty string for a file that cannot be opened, so a missing log shows up as a failed
// comparison.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LocalFilelogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests running at the same time out of each other's
    // directories.
    dir_ = fs::path(::testing::TempDir()) / ("compat_log_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    const char* tz = std::getenv("TZ");
    // Remembered apart from the value, so that teardown can tell an unset TZ from an empty one.
    had_tz_ = tz != nullptr;
    if (tz) saved_tz_ = tz;
    setenv("TZ", "America/New_York", 1);
    tzset();
    vylog::SetClock([] {
      // 23:30 UTC on 14 December is 18:30 in New York but 07:30 on the 15th at +08:00. The
      // expected file log-20241215-07.log therefore proves that the process's own zone is not
      // used.
      return vylog::TimePoint(sys_days{year{2024} / 12 / 14} + hours{23} + minutes{30} + milliseconds{120});
    });
  }
  void TearDown() override {
    vylog::SetClock(nullptr);
    vylog::ResetToDefault();
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(LocalFilelogTest, InfoLineToStdoutAndTheHourlyFile) {
  // Fields come out sorted by key although "b" is passed first, and 120 ms is written as ".12"
  // without its trailing zero.
  const std::string want =
      "{\"a\":\"x\",\"b\":2,\"lgr\":\"ParlovaCore\",\"lvl\":\"info\",\"msg\":\"started\","
      "\"time\":\"2024-12-15T07:30:00.12+08:00\"}\n";
  testing::internal::CaptureStdout();
  ConfigLocalFilelog((dir_ / "app_shared").string(), 6, true);
  vylog::Info(nullptr, "started", {"b", 2, "a", "x"});
  vylog::Log(nullptr, vylog::Level::Trace, "every level", nullptr);
  const std::string out = testing::internal::GetCapturedStdout();

  const fs::path logs = dir_ / "app_shared" / "logs";
  const std::string file = ReadFile(logs / "log-20241215-07.log");
  // Only the start is compared, since the trace line follows in the same output.
  EXPECT_EQ(file.substr(0, want.size()), want);
  EXPECT_EQ(out.substr(0, want.size()), want);
  EXPECT_NE(file.find("\"msg\":\"every level\""), std::string::npos);
  // The link target is a bare file name, relative to the logs directory.
  EXPECT_EQ(fs::read_symlink(logs / "main.log"), "log-20241215-07.log");
  EXPECT_EQ(fs::status(logs).permissions(), fs::perms::owner_all);
}

TEST_F(LocalFilelogTest, WithoutConsoleOnlyTheFile) {
  testing::internal::CaptureStdout();
  ConfigLocalFilelog((dir_ / "app_shared").string(), 6, false);
  vylog::Info(nullptr, "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(ReadFile(dir_ / "app_shared/logs/main.log").find("quiet"), std::string::npos);
}

TEST_F(LocalFilelogTest, DirectoryThatCannotBeCreatedLeavesConsoleLogging) {
  fs::create_directories(dir_);
  // A plain file takes the place of the parent directory, so "logs" cannot be created beneath it.
  std::ofstream(dir_ / "app_shared") << "a file, not a directory";
  // Capture starts before configuring because the warning is written during ConfigLocalFilelog
  // itself, ahead of the test's own line.
  testing::internal::CaptureStdout();
  ConfigLocalFilelog((dir_ / "app_shared").string(), 6, true);
  vylog::Info(nullptr, "still logged");
  const std::string out = testing::internal::GetCapturedStdout();
  std::istringstream lines(out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  auto warn = nlohmann::json::parse(first);
  EXPECT_EQ(warn["lvl"], "warn");
  EXPECT_EQ(warn["msg"], "ConfigLocalFilelog InitLoggerFromConfig failed");
  EXPECT_EQ(warn["logPath"], (dir_ / "app_shared" / "logs").string());
  EXPECT_NE(warn["error"].get<std::string>().find("create log directory"), std::string::npos);
  EXPECT_FALSE(warn.contains("lgr"));  // the load-time default logger wrote it
  EXPECT_EQ(nlohmann::json::parse(second)["msg"], "still logged");
}

}  // namespace
}  // namespace pc::log
