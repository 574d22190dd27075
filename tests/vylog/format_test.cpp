/*
 * Pins the level rules, the log time text and the exact bytes of a formatted line. The formatter
 * tests build an Entry from a time, a level, a message and fields, then compare the whole output,
 * so a change in key order, escaping or spacing fails them. JSON and text lines follow different
 * rules for empty keys, for fields named like the built-ins and for missing values. The time test
 * changes the TZ variable of the whole process and puts it back before it ends.
 */
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "vylog/formatter.h"

namespace pc::vylog {
namespace {

using namespace std::chrono;

// The arguments are UTC, so expected texts lie eight hours later: 23:30 on 14 December is logged
// as 07:30 on the 15th.
TimePoint At(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return TimePoint(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms});
}

TEST(LevelTest, NamesAndEnabled) {
  // Fatal shares its name with Panic and Trace with Debug; numbers outside the enum, here 9 and
  // -1, fall back to "info".
  const std::pair<Level, std::string_view> names[] = {
      {Level::Panic, "panic"}, {Level::Fatal, "panic"}, {Level::Error, "error"}, {Level::Warn, "warn"},
      {Level::Info, "info"},   {Level::Debug, "debug"}, {Level::Trace, "debug"}, {static_cast<Level>(9), "info"},
      {static_cast<Level>(-1), "info"}};
  for (auto [level, name] : names) EXPECT_EQ(LevelString(level), name) << static_cast<int>(level);

  // The first argument is the line's level, the second the limit. A Trace line passes a Debug
  // limit, while an Info limit stops both.
  EXPECT_TRUE(Enabled(Level::Trace, Level::Debug));
  EXPECT_TRUE(Enabled(Level::Trace, Level::Trace));
  EXPECT_FALSE(Enabled(Level::Trace, Level::Info));
  EXPECT_FALSE(Enabled(Level::Debug, Level::Info));
  EXPECT_TRUE(Enabled(Level::Info, Level::Info));
  EXPECT_TRUE(Enabled(Level::Panic, Level::Panic));
  EXPECT_FALSE(Enabled(Level::Warn, Level::Error));
}

TEST(LogTimeTest, FixedPlusEightWhateverTheMachineZone) {
  const char* old = std::getenv("TZ");
  // Copied before setenv runs, since that call may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    setenv("TZ", tz, 1);
    tzset();
    // Trailing zeros of the fraction go: 120 ms gives .12, 500 ms gives .5, and 0 ms drops the
    // point as well.
    EXPECT_EQ(formatLogTime(At(2024, 12, 14, 23, 30, 0, 120)), "2024-12-15T07:30:00.12+08:00") << tz;
    EXPECT_EQ(formatLogTime(At(2024, 12, 14, 5, 1, 30, 0)), "2024-12-14T13:01:30+08:00") << tz;
    EXPECT_EQ(formatLogTime(At(2024, 2, 28, 16, 0, 0, 1)), "2024-02-29T00:00:00.001+08:00") << tz;
    EXPECT_EQ(formatLogTime(At(2024, 2, 28, 16, 0, 0, 500)), "2024-02-29T00:00:00.5+08:00") << tz;
  }
  // An unset TZ differs from an empty one, so the null pointer decides between restoring and
  // removing.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(formatLogTime(At(2024, 12, 14, 23, 30, 0, 0), "%Y/%m/%d %H:%M:%S %z"), "2024/12/15 07:30:00 +0800");
}

TEST(JSONFormatterTest, SortedKeysBuiltinsAndOverrides) {
  JSONFormatter f;
  Entry e{At(2024, 12, 14, 23, 30, 0, 120), Level::Info, "hello", {{"b", 2}, {"a", "x"}, {"", "dropped"}}};
  EXPECT_EQ(f.Format(e).value(),
            "{\"a\":\"x\",\"b\":2,\"lvl\":\"info\",\"msg\":\"hello\",\"time\":\"2024-12-15T07:30:00.12+08:00\"}\n");

  // Fields named like the built-ins replace them; keys sort by bytes around them.
  Entry o{At(2024, 1, 1, 0, 0, 0, 0), Level::Trace, "orig",
          {{"msg", "mine"}, {"zz", nullptr}, {"m", true}, {"lvl", 7}, {"time", "t"}, {"Z", 1.5}}};
  EXPECT_EQ(f.Format(o).value(),
            "{\"Z\":1.5,\"lvl\":7,\"m\":true,\"msg\":\"mine\",\"time\":\"t\",\"zz\":null}\n");

  Entry nested{At(2024, 1, 1, 0, 0, 0, 0), Level::Fatal, "m",
               {{"obj", nlohmann::json{{"y", 1}, {"x", nlohmann::json::array({1, "a"})}}}}};
  EXPECT_EQ(f.Format(nested).value(),
            "{\"lvl\":\"panic\",\"msg\":\"m\",\"obj\":{\"x\":[1,\"a\"],\"y\":1},\"time\":\"2024-01-01T08:00:00+08:00\"}\n");
}

TEST(JSONFormatterTest, Escaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\u2028sep\u2029", R"("line\u2028sep\u2029")"},
      {std::string("bad\xff\xfe", 5) + "ok", R"("bad\ufffd\ufffdok")"},
      {std::string("trunc\xe4\xb8", 7), R"("trunc\ufffd\ufffd")"},
      {std::string("surrogate\xed\xa0\x80", 12), R"("surrogate\ufffd\ufffd\ufffd")"},
      {"tab\tnl\ncr\r\x01\\", R"("tab\tnl\ncr\r\u0001\\")"},
      {"中文 ok", "\"中文 ok\""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    AppendJSONString(out, in);
    EXPECT_EQ(out, want);
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(JSONFormatterTest, ValueWithoutJSONFormFails) {
  JSONFormatter f;
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    // The bad number sits inside an array, so checking only top-level values would miss it.
    Entry e{TimePoint{}, Level::Info, "m", {{"v", nlohmann::json::array({1, bad})}}};
    auto line = f.Format(e);
    ASSERT_FALSE(line.has_value());
    EXPECT_NE(errs::Text(line.error()).find("unsupported value"), std::string::npos);
  }
  Entry bin{TimePoint{}, Level::Info, "m", {{"v", nlohmann::json::binary({1, 2})}}};
  EXPECT_FALSE(f.Format(bin).has_value());
}

TEST(TextFormatterTest, OrderAndVText) {
  TextFormatter f;
  Entry e{At(2024, 12, 14, 5, 1, 30, 120), Level::Warn, "the msg",
          {{"tid", "op-1"}, {"msg", "ignored"}, {"b", nlohmann::json::array({1, "x", nullptr})}, {"a", "q\"v"},
           {"", "odd"}, {"n", nullptr}, {"m", nlohmann::json{{"k", 1}}}}};
  // Here the empty key stays, the "msg" field loses to the entry's message, and the quote inside a
  // is written unescaped.
  EXPECT_EQ(f.Format(e).value(),
            "time=\"2024-12-14T13:01:30.12+08:00\" lvl=warn =\"odd\" a=\"q\"v\" b=\"[1 x <nil>]\" "
            "m=\"map[k:1]\" n=\"<nil>\" tid=\"op-1\" msg=\"the msg\"\n");
  // Without a tid field the key is still written, with <nil> as its value.
  Entry bare{At(2024, 12, 14, 5, 1, 30, 0), Level::Trace, "m", {}};
  EXPECT_EQ(f.Format(bare).value(), "time=\"2024-12-14T13:01:30+08:00\" lvl=debug tid=\"<nil>\" msg=\"m\"\n");
}

}  // namespace
}  // namespace pc::vylog
