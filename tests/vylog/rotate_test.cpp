/*
 * Exercises the rotating file hook on real files in a temporary directory, with a clock the tests
 * move by hand. Lines go in through Fire, through a Logger or through the process logger, and the
 * tests then look at file names, contents, permissions and the link to the current file. Instants
 * are given in UTC while names follow the +08:00 log clock. File ages depend on modification
 * times, which the tests set themselves because the operating system does not follow the moved
 * clock.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vylog/hooks.h"
#include "vylog/vylog.h"

namespace pc::vylog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Takes UTC parts, so expected file names lie eight hours later: 23:30 on the 14th belongs to the
// file of hour 07 on the 15th.
TimePoint At(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return TimePoint(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s});
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SetMtime(const fs::path& p, TimePoint t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  // The same value is given for access and modification time, split into whole seconds and the
  // remaining nanoseconds.
  timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class RotateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and different tests in separate
    // directories. Leftovers of an earlier run are removed before the test starts.
    dir_ = fs::path(::testing::TempDir()) / ("vylog_rotate_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // The clock reads now_ at every call, so assigning now_ moves time for the hook too. It refers
    // to this fixture and has to be taken off before the fixture is gone.
    SetClock([this] { return now_; });
  }
  void TearDown() override {
    SetClock(nullptr);
    fs::remove_all(dir_);
  }
  // read_symlink throws unless main.log is a link. It returns the stored target, which is a bare
  // file name and not a full path.
  std::string LinkTarget() const { return fs::read_symlink(dir_ / "logs" / "main.log").string(); }

  fs::path dir_;
  TimePoint now_ = At(2024, 12, 14, 23, 30, 0);
};

TEST(TimePatternTest, NamesFollowTheLogClock) {
  EXPECT_EQ(ExpandTimePattern("d/log-%Y%m%d-%H.log", At(2024, 12, 14, 23, 30, 0)), "d/log-20241215-07.log");
  // 16:00 UTC on 1 March is exactly midnight on 2 March, so both the date and the hour roll over.
  EXPECT_EQ(ExpandTimePattern("log-%Y%m%d-%H.log", At(2024, 3, 1, 16, 0, 0)), "log-20240302-00.log");
  // Sequences other than the time codes, here %% and %q, are copied through unchanged.
  EXPECT_EQ(ExpandTimePattern("%M%S%%%q", At(2024, 3, 1, 16, 5, 9)), "0509%%q");
  EXPECT_TRUE(MatchesTimePattern("log-%Y%m%d-%H.log", "log-20240302-00.log"));
  // The date and hour need their full digits, and this date is one digit short. The next case
  // shows that text after the pattern is refused as well.
  EXPECT_FALSE(MatchesTimePattern("log-%Y%m%d-%H.log", "log-2024030-00.log"));
  EXPECT_FALSE(MatchesTimePattern("log-%Y%m%d-%H.log", "log-20240302-00.log.bak"));
  EXPECT_FALSE(MatchesTimePattern("log-%Y%m%d-%H.log", "main.log"));
}

TEST_F(RotateTest, RotatesOnTheHourAndKeepsTheLinkOnTheCurrentFile) {
  // Zero durations and an empty pattern select the defaults: one file per hour, named
  // log-%Y%m%d-%H.log inside the directory.
  auto hook = NewFileRotateHook((dir_ / "logs").string(), hours(0), hours(0), (dir_ / "logs/main.log").string(), "", {});
  ASSERT_TRUE(hook.has_value()) << errs::Text(hook.error());
  Entry e;
  EXPECT_EQ((*hook)->Fire(e, "a\n"), nullptr);
  EXPECT_EQ(LinkTarget(), "log-20241215-07.log");
  now_ = At(2024, 12, 14, 23, 59, 59);
  EXPECT_EQ((*hook)->Fire(e, "b\n"), nullptr);
  now_ = At(2024, 12, 15, 0, 0, 0);  // 08:00 on the log clock
  EXPECT_EQ((*hook)->Fire(e, "c\n"), nullptr);
  EXPECT_EQ(ReadFile(dir_ / "logs/log-20241215-07.log"), "a\nb\n");
  EXPECT_EQ(ReadFile(dir_ / "logs/log-20241215-08.log"), "c\n");
  EXPECT_EQ(LinkTarget(), "log-20241215-08.log");
  EXPECT_EQ(ReadFile(dir_ / "logs/main.log"), "c\n");

  // Private directory and files whatever the umask.
  EXPECT_EQ(fs::status(dir_ / "logs").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "logs/log-20241215-08.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  (*hook)->Stop();
  // After Stop, Fire still reports success but writes nothing, so the file keeps its single line.
  EXPECT_EQ((*hook)->Fire(e, "d\n"), nullptr);
  EXPECT_EQ(ReadFile(dir_ / "logs/log-20241215-08.log"), "c\n");
}

TEST_F(RotateTest, DeletesFilesOlderThanTheMaximumAgeOnRotation) {
  const fs::path logs = dir_ / "logs";
  fs::create_directories(logs);
  const auto touch = [&](const std::string& name, TimePoint mtime) {
    std::ofstream(logs / name) << "x";
    SetMtime(logs / name, mtime);
  };
  // The two ages lie on either side of the default limit: 169 hours is removed and 167 hours is
  // kept.
  touch("log-20241201-01.log", now_ - hours(169));
  touch("log-20241208-09.log", now_ - hours(167));
  touch("notes.txt", now_ - hours(500));  // not made from the pattern: kept
  // Creating the hook already opens the current file and clears out old ones, so the checks below
  // need no Fire.
  auto hook = NewFileRotateHook(logs.string(), hours(0), hours(0), "", "", {});
  ASSERT_TRUE(hook.has_value());
  EXPECT_FALSE(fs::exists(logs / "log-20241201-01.log"));
  EXPECT_TRUE(fs::exists(logs / "log-20241208-09.log"));
  EXPECT_TRUE(fs::exists(logs / "notes.txt"));
  EXPECT_FALSE(fs::exists(logs / "main.log"));  // no link asked for

  // Two hours later the 167-hour file is past the limit and goes at the next rotation.
  now_ += hours(2);
  EXPECT_EQ((*hook)->Fire(Entry{}, "x\n"), nullptr);
  EXPECT_FALSE(fs::exists(logs / "log-20241208-09.log"));
  EXPECT_TRUE(fs::exists(logs / "log-20241215-07.log"));
  EXPECT_TRUE(fs::exists(logs / "log-20241215-09.log"));
}

TEST_F(RotateTest, CustomAgeAndPeriod) {
  const fs::path logs = dir_ / "logs";
  // The first duration is the maximum age, one hour, and the second the rotation period, one day.
  // The day is counted on the log clock, so the file changes at 16:00 UTC.
  auto hook = NewFileRotateHook(logs.string(), hours(1), hours(24), "", (logs / "d-%Y%m%d.log").string(), {});
  ASSERT_TRUE(hook.has_value());
  EXPECT_EQ((*hook)->Fire(Entry{}, "1\n"), nullptr);
  now_ = At(2024, 12, 15, 15, 59, 0);  // 23:59 on the log clock: same day
  EXPECT_EQ((*hook)->Fire(Entry{}, "2\n"), nullptr);
  // The file was just written at real time, so its age must be set by hand. At the next rotation
  // it is two hours and one minute old, beyond the one-hour limit.
  SetMtime(logs / "d-20241215.log", now_ - hours(2));
  now_ = At(2024, 12, 15, 16, 0, 0);
  EXPECT_EQ((*hook)->Fire(Entry{}, "3\n"), nullptr);
  EXPECT_FALSE(fs::exists(logs / "d-20241215.log"));
  EXPECT_EQ(ReadFile(logs / "d-20241216.log"), "3\n");
}

TEST_F(RotateTest, HookLevelsFilterThroughTheLogger) {
  auto hook = NewFileRotateHook((dir_ / "logs").string(), hours(0), hours(0), "", "", {Level::Error});
  ASSERT_TRUE(hook.has_value());
  Logger logger(Level::Debug, "", nullptr, {*hook});
  logger.log(Level::Info, "skipped", {});
  logger.log(Level::Error, "kept", {});
  const std::string text = ReadFile(dir_ / "logs/log-20241215-07.log");
  EXPECT_EQ(text.find("skipped"), std::string::npos);
  EXPECT_NE(text.find("kept"), std::string::npos);
}

TEST_F(RotateTest, DirectoryThatCannotBeCreated) {
  fs::create_directories(dir_);
  // A regular file stands where a parent directory is needed, so creating the log directory below
  // it fails.
  std::ofstream(dir_ / "file") << "x";
  auto hook = NewFileRotateHook((dir_ / "file/logs").string(), hours(0), hours(0), "", "", {});
  ASSERT_FALSE(hook.has_value());
  EXPECT_NE(errs::Text(hook.error()).find("create log directory"), std::string::npos);

  LoggerConfig config;
  config.LogDir = (dir_ / "file/logs").string();
  // Comparing the logger before and after shows that a failed configuration leaves the running one
  // in place.
  auto before = ProcessLogger();
  EXPECT_NE(InitLoggerFromConfig(config), nullptr);
  EXPECT_EQ(ProcessLogger(), before);  // nothing installed
}

TEST_F(RotateTest, InitLoggerFromConfigTextLines) {
  LoggerConfig config;
  config.Module = "M";
  config.JSON = false;
  config.LogDir = (dir_ / "logs").string();
  ASSERT_EQ(InitLoggerFromConfig(config), nullptr);
  Info(nullptr, "hi", {"tid", "t1", "a", 1});
  // The file logger is replaced before its output is read. In text form the fields are sorted and
  // quoted, even the number 1, and msg stands last.
  ResetToDefault();
  EXPECT_EQ(ReadFile(dir_ / "logs/main.log"),
            "time=\"2024-12-15T07:30:00+08:00\" lvl=info a=\"1\" lgr=\"M\" tid=\"t1\" msg=\"hi\"\n");
}

}  // namespace
}  // namespace pc::vylog
