/*
 * Checks the SQL logger by letting it write through the process logger into a memory hook and
 * parsing the lines. Trace takes a start time, a statement getter and an error, then picks error,
 * slow or ordinary output, or none. Two levels take part, that of the SqlLogger and that of the
 * process logger, and the tests vary them separately. A counter in the getter shows whether the
 * statement was read at all. The clock stands still, so elapsed times are exact to the nanosecond.
 */
#include <gtest/gtest.h>

#include "vylog/memory_hook.h"
#include "vylog/sqllog/sql_logger.h"

namespace pc::sqllog {
namespace {

using namespace std::chrono;

const vylog::TimePoint kNow = vylog::TimePoint(sys_days{year{2024} / 6 / 1});

class SqlLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vylog::SetClock([] { return kNow; });
    hook_ = std::make_shared<vylog::MemoryHook>();
    // The process logger accepts everything here, so the level of the SqlLogger alone decides what
    // is written, unless a test installs another one.
    vylog::Init(vylog::Level::Trace, "", nullptr, {hook_});
  }
  void TearDown() override {
    vylog::SetClock(nullptr);
    vylog::ResetToDefault();
  }
  std::vector<nlohmann::json> Lines() const {
    std::vector<nlohmann::json> out;
    for (const auto& l : hook_->Lines()) out.push_back(nlohmann::json::parse(l));
    return out;
  }
  SqlLogger Make(Level level, bool ignore_not_found = false) const {
    SqlLogger l;
    l.LogLevel = level;
    l.IgnoreRecordNotFoundError = ignore_not_found;
    l.SlowThreshold = milliseconds(200);
    return l;
  }
  // A statement getter that counts its calls.
  StatementGetter Getter(int64_t rows = 3) {
    // Each call raises the fixture's counter, so the getter must not outlive the fixture. The row
    // count is copied into it.
    return [this, rows] {
      ++getter_calls_;
      return std::pair<std::string, int64_t>("SELECT * FROM t WHERE id = ?", rows);
    };
  }
  std::shared_ptr<vylog::MemoryHook> hook_;
  int getter_calls_ = 0;
};

TEST_F(SqlLoggerTest, TraceOutcomes) {
  const struct {
    const char* name;
    Level level;
    bool ignore_not_found;
    nanoseconds elapsed;
    errs::Error err;
    // Slow means strictly more than the threshold: 200ms writes nothing at Warn, 200ms plus 1ns
    // writes a warning. An ignored not-found error is treated like an ordinary statement, so it
    // gives a debug line at Info and nothing at Error.
    const char* want_lvl;  // nullptr: nothing written
  } cases[] = {
      {"silent failure", Level::Silent, false, milliseconds(1), errs::New("x"), nullptr},
      {"failure", Level::Error, false, milliseconds(1), errs::New("constraint"), "error"},
      {"not found counts", Level::Error, false, milliseconds(1), errs::ErrRecordNotFound(), "error"},
      {"not found ignored", Level::Info, true, milliseconds(1), errs::ErrRecordNotFound(), "debug"},
      {"not found ignored, error level", Level::Error, true, milliseconds(1), errs::ErrRecordNotFound(), nullptr},
      {"exactly the threshold", Level::Warn, false, milliseconds(200), nullptr, nullptr},
      {"one ns slower", Level::Warn, false, milliseconds(200) + nanoseconds(1), nullptr, "warn"},
      {"slow below warn level", Level::Error, false, seconds(1), nullptr, nullptr},
      {"fast at info", Level::Info, false, milliseconds(1), nullptr, "debug"},
      {"fast at warn", Level::Warn, false, milliseconds(1), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // A new hook and a zeroed counter keep the lines and calls of one case out of the next.
    hook_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Trace, "", nullptr, {hook_});
    getter_calls_ = 0;
    // The start time is the fixed now minus the wanted duration, so exactly that duration is
    // measured.
    Make(c.level, c.ignore_not_found).Trace(nullptr, kNow - c.elapsed, Getter(), c.err);
    auto l = Lines();
    if (!c.want_lvl) {
      EXPECT_TRUE(l.empty()) << c.name;
      EXPECT_EQ(getter_calls_, 0) << c.name;
      continue;
    }
    ASSERT_EQ(l.size(), 1u) << c.name;
    EXPECT_EQ(getter_calls_, 1) << c.name;
    EXPECT_EQ(l[0]["lvl"], c.want_lvl) << c.name;
    EXPECT_EQ(l[0]["msg"], "sql exec detail");
    EXPECT_EQ(l[0]["sql"], "SELECT * FROM t WHERE id = ?");
    EXPECT_EQ(l[0]["rows"], 3);
    // The conversion to std::string makes this compare text; two character pointers would be
    // compared by address.
    EXPECT_EQ(l[0].contains("error"), std::string(c.want_lvl) == "error") << c.name;
    EXPECT_EQ(l[0].contains("slow sql"), std::string(c.want_lvl) == "warn") << c.name;
    // The location field names the file that called Trace, which is this test.
    EXPECT_NE(l[0][kLayerName].get<std::string>().find("sql_logger_test.cpp:"), std::string::npos);
  }
}

// The statement is not even read for a line the process logger would drop.
TEST_F(SqlLoggerTest, NothingIsReadForALineTheProcessLoggerDrops) {
  const struct {
    const char* name;
    vylog::Level process;
    nanoseconds elapsed;
    errs::Error err;
    // One number serves for both lines and getter calls, since the getter runs once for a written
    // line and not at all for a dropped one.
    int want_lines;
  } cases[] = {
      {"fast, process at info", vylog::Level::Info, milliseconds(1), nullptr, 0},
      {"fast, process at debug", vylog::Level::Debug, milliseconds(1), nullptr, 1},
      {"slow, process at warn", vylog::Level::Warn, seconds(1), nullptr, 1},
      {"slow, process at error", vylog::Level::Error, seconds(1), nullptr, 0},
      {"failed, process at error", vylog::Level::Error, milliseconds(1), errs::New("x"), 1},
      {"failed, process at panic", vylog::Level::Panic, milliseconds(1), errs::New("x"), 0},
  };
  for (const auto& c : cases) {
    hook_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(c.process, "", nullptr, {hook_});
    getter_calls_ = 0;
    // At Info the SqlLogger would write every case, so the process level decides. A fast statement
    // makes a debug line, which a process logger at Info drops.
    Make(Level::Info).Trace(nullptr, kNow - c.elapsed, Getter(), c.err);
    EXPECT_EQ(static_cast<int>(Lines().size()), c.want_lines) << c.name;
    EXPECT_EQ(getter_calls_, c.want_lines) << c.name;
  }
}

TEST_F(SqlLoggerTest, FieldTexts) {
  // 250500 microseconds are 250.5 ms, above the 200 ms threshold. A row count of -1 leaves the
  // rows field out.
  Make(Level::Warn).Trace(nullptr, kNow - microseconds(250500), Getter(-1), nullptr);
  // This overload takes the finished statement, row count and measured time instead of a getter
  // and a start time.
  Make(Level::Info).Trace(nullptr, "UPDATE t SET a = ?", 2, microseconds(1500), nullptr);
  auto l = Lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0]["slow sql"], "SLOW SQL >= 200ms");
  EXPECT_EQ(l[0]["elapsed time"], "250.500000(ms)");
  EXPECT_FALSE(l[0].contains("rows"));
  EXPECT_EQ(l[1]["elapsed time"], "1.500000(ms)");
  EXPECT_EQ(l[1]["sql"], "UPDATE t SET a = ?");
  EXPECT_EQ(l[1]["rows"], 2);
}

TEST_F(SqlLoggerTest, NoticesAndLogMode) {
  // Silent holds back Trace output only; notices sent through Info, Warn and Error are still
  // written.
  const SqlLogger silent = Make(Level::Silent);
  // The message is not formatted: %s stays in the text and the arguments go into an array.
  silent.Info(nullptr, "opened %s", {"db", 1});
  silent.Warn(nullptr, "w", {});
  // An error in first place becomes the error field, and the others keep their original positions,
  // args[1] and args[2]. In second place, as in the next call, an error is only text under
  // args[1].
  silent.Error(nullptr, "e1", {errs::New("first"), "a", 2});
  silent.Error(nullptr, "e2", {"a", errs::New("second")});
  silent.Error(nullptr, "e3");
  auto l = Lines();
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0]["lvl"], "info");
  EXPECT_EQ(l[0]["msg"], "opened %s");
  EXPECT_EQ(l[0]["args"], nlohmann::json::array({"db", 1}));
  EXPECT_EQ(l[1]["lvl"], "warn");
  EXPECT_EQ(l[1]["args"], nlohmann::json::array());
  EXPECT_EQ(l[2]["error"], "first");
  EXPECT_EQ(l[2]["args[1]"], "a");
  EXPECT_EQ(l[2]["args[2]"], 2);
  EXPECT_FALSE(l[2].contains("args[0]"));
  EXPECT_FALSE(l[3].contains("error"));
  EXPECT_EQ(l[3]["args[0]"], "a");
  EXPECT_EQ(l[3]["args[1]"], "second");
  EXPECT_FALSE(l[4].contains("error"));

  // LogMode returns a changed copy. The original keeps its level, and the threshold is carried
  // over.
  const SqlLogger info = silent.LogMode(Level::Info);
  EXPECT_EQ(info.LogLevel, Level::Info);
  EXPECT_EQ(silent.LogLevel, Level::Silent);
  EXPECT_EQ(info.SlowThreshold, silent.SlowThreshold);
}

// The unit follows the size of the duration and needless fraction digits are dropped. From one
// minute up the smaller units are written even when zero, as in 2m0s and 1h0m1s.
TEST(DurationTextTest, Forms) {
  EXPECT_EQ(DurationText(milliseconds(200)), "200ms");
  EXPECT_EQ(DurationText(microseconds(1500)), "1.5ms");
  EXPECT_EQ(DurationText(nanoseconds(350)), "350ns");
  EXPECT_EQ(DurationText(microseconds(2)), "2µs");
  EXPECT_EQ(DurationText(milliseconds(1500)), "1.5s");
  EXPECT_EQ(DurationText(seconds(120)), "2m0s");
  EXPECT_EQ(DurationText(hours(1) + seconds(1)), "1h0m1s");
  EXPECT_EQ(DurationText(nanoseconds(0)), "0s");
}

}  // namespace
}  // namespace pc::sqllog
