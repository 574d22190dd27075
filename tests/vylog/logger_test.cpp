/*
 * Sends log calls through the process-wide logger and reads back what its hooks received, both as
 * written lines and as Entry objects. The clock is pinned to one instant, so whole lines can be
 * compared byte for byte. SetUp installs a logger before each fixture test, and a test may swap it
 * with Install or Init before logging. Logger, clock and context extractor are shared by the whole
 * process, so TearDown puts all three back. Small hook classes that fail, throw, log again or
 * decline entries show how one hook affects the rest.
 */
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::vylog {
namespace {

using ::testing::HasSubstr;

// The instant is 23:30:00.120 UTC on 14 December, which the +08:00 log clock writes as
// 2024-12-15T07:30:00.12. It therefore also covers the change of date and the dropped trailing
// zero of the fraction.
const TimePoint kT0 = TimePoint(std::chrono::sys_days{std::chrono::year{2024} / 12 / 14} + std::chrono::hours{23} +
                                std::chrono::minutes{30} + std::chrono::milliseconds{120});

// Installs a process logger writing to one memory hook, on a fixed clock; restores on exit.
class ProcessLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock([] { return kT0; });
    Install(Level::Debug, "");
  }
  void TearDown() override {
    SetClock(nullptr);
    SetContextFieldsExtractor(nullptr);
    ResetToDefault();
  }
  void Install(Level level, std::string module) {
    // A new hook each time means lines logged before a second Install in the same test are not
    // counted after it.
    hook_ = std::make_shared<MemoryHook>();
    Init(level, std::move(module), nullptr, {hook_});
  }
  // parse throws on malformed text, so a line that is not one complete JSON document fails the
  // test here.
  std::vector<nlohmann::json> Parsed() const {
    std::vector<nlohmann::json> out;
    for (const auto& l : hook_->Lines()) out.push_back(nlohmann::json::parse(l));
    return out;
  }
  std::shared_ptr<MemoryHook> hook_;
};

TEST_F(ProcessLoggerTest, LevelFilteringAndWrittenNames) {
  // At Info both the Debug and the Trace call are dropped, which leaves the single info line.
  Install(Level::Info, "");
  Debug(nullptr, "d");
  Log(nullptr, Level::Trace, "t", nullptr);
  Info(nullptr, "i");
  EXPECT_EQ(hook_->Lines().size(), 1u);

  // Trace still passes a logger set to Debug and is written as "debug", while Fatal shares the
  // written name "panic". The Fatal and Panic calls return, so the checks after them run.
  Install(Level::Debug, "");
  Log(nullptr, Level::Trace, "t", nullptr);
  Log(nullptr, Level::Fatal, "f", nullptr);
  Log(nullptr, Level::Panic, "p", nullptr);
  auto lines = Parsed();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["lvl"], "debug");
  EXPECT_EQ(lines[1]["lvl"], "panic");
  EXPECT_EQ(lines[2]["lvl"], "panic");
  EXPECT_EQ(hook_->Entries()[0].level, Level::Trace);  // hooks still see the real level
}

TEST_F(ProcessLoggerTest, FieldsFromKeyValueLists) {
  Install(Level::Debug, "ParlovaCore");
  // The pairs are given as b, a but come out as a, b: the JSON keys are sorted, with lgr, lvl, msg
  // and time in the same order.
  Info(nullptr, "plain", {"b", 2, "a", "x"});
  Info(nullptr, "odd", {"k", 1, "lonely"});
  // Keys that are not text are turned into text, 5 into "5" and true into "true". For the repeated
  // key k the last value, 2, stays.
  Info(nullptr, "nontext", {5, "five", true, "t", "k", 1, "k", 2});
  // A pair may replace the logger's own msg and lgr values.
  Info(nullptr, "override", {"msg", "from field", "lgr", "mine"});
  // The error argument is stronger than a pair named "error", so the line says "boom".
  Warn(nullptr, "warned", errs::New("boom"), {"error", "pair loses"});
  Error(nullptr, "no error", nullptr, {"x", 1});
  auto lines = hook_->Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0],
            "{\"a\":\"x\",\"b\":2,\"lgr\":\"ParlovaCore\",\"lvl\":\"info\",\"msg\":\"plain\","
            "\"time\":\"2024-12-15T07:30:00.12+08:00\"}\n");
  auto p = Parsed();
  EXPECT_EQ(p[1]["k"], 1);
  EXPECT_FALSE(p[1].contains(""));  // the odd element is left out of the JSON line
  EXPECT_EQ(hook_->Entries()[1].fields.at(""), "lonely");
  EXPECT_EQ(p[2]["5"], "five");
  EXPECT_EQ(p[2]["true"], "t");
  EXPECT_EQ(p[2]["k"], 2);
  EXPECT_EQ(p[3]["msg"], "from field");
  EXPECT_EQ(p[3]["lgr"], "mine");
  EXPECT_EQ(p[4]["error"], "boom");
  EXPECT_EQ(p[4]["lvl"], "warn");
  EXPECT_FALSE(p[5].contains("error"));
}

TEST_F(ProcessLoggerTest, ValueWithoutJSONFormReachesNoHook) {
  auto second = std::make_shared<MemoryHook>();
  AddHook(second);
  testing::internal::CaptureStderr();
  // NaN has no JSON number, so formatting fails before the first hook is called. The outcome is
  // one report line on stderr, and neither hook gets a partial line.
  Info(nullptr, "nan", {"v", NAN});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(hook_->Lines().empty());
  EXPECT_TRUE(second->Lines().empty());
  // Finding the text with rfind at position 0 makes this a prefix test.
  EXPECT_EQ(err.rfind("vylog format error: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

class FailingHook final : public Hook {
 public:
  errs::Error Fire(const Entry&, std::string_view) override { return errs::New("disk full"); }
  // An empty list sets no level filter, so this hook is fired for the info line as well as the
  // error line.
  std::vector<Level> Levels() const override { return {}; }
};
class ThrowingHook final : public Hook {
 public:
  errs::Error Fire(const Entry&, std::string_view) override { throw std::runtime_error("thrown"); }
  std::vector<Level> Levels() const override { return {}; }
};

TEST_F(ProcessLoggerTest, FailingHookDoesNotStopTheOthers) {
  // This hook takes Error alone, so its first line must equal the second line of the unfiltered
  // hook.
  auto errors_only = std::make_shared<MemoryHook>(std::vector<Level>{Level::Error});
  auto last = std::make_shared<MemoryHook>();
  Init(Level::Debug, "", nullptr,
       {std::make_shared<FailingHook>(), std::make_shared<ThrowingHook>(), errors_only, last});
  testing::internal::CaptureStderr();
  Info(nullptr, "one");
  Error(nullptr, "two", nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(last->Lines().size(), 2u);
  ASSERT_EQ(errors_only->Lines().size(), 1u);
  EXPECT_EQ(errors_only->Lines()[0], last->Lines()[1]);  // every hook gets the same bytes
  EXPECT_THAT(err, HasSubstr("vylog hook error: disk full\n"));
  EXPECT_THAT(err, HasSubstr("vylog hook error: thrown\n"));
}

// A hook that writes a line of its own while the logger hands it a line: the line being handed on
// keeps its bytes for the hooks after it.
class EchoHook final : public Hook {
 public:
  errs::Error Fire(const Entry&, std::string_view line) override {
    // Only a line containing "outer" triggers the nested call, so the inner line does not start
    // another one and the recursion ends after one step. The 300-character value makes the inner
    // line longer than the outer one, enough to disturb a buffer shared by both.
    if (line.find("\"outer\"") != std::string_view::npos) Info(nullptr, "inner", {"k", std::string(300, 'i')});
    return nullptr;
  }
  std::vector<Level> Levels() const override { return {}; }
  bool NeedsEntry() const override { return false; }
};

TEST_F(ProcessLoggerTest, ALineLoggedFromAHookLeavesTheLineBeingWrittenIntact) {
  auto last = std::make_shared<MemoryHook>();
  Init(Level::Debug, "", nullptr, {std::make_shared<EchoHook>(), last});
  Info(nullptr, "outer", {"k", "o"});
  auto lines = last->Lines();
  // The inner line comes first because EchoHook stands before this hook and logs from within its
  // own Fire, before the outer line is passed on.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["msg"], "inner");
  EXPECT_EQ(lines[1], "{\"k\":\"o\",\"lvl\":\"info\",\"msg\":\"outer\",\"time\":\"2024-12-15T07:30:00.12+08:00\"}\n");
}

// Hooks that only write the line get the time and level alone; hooks that keep entries get the
// message and every field, the logger's module included.
class BareEntryHook final : public Hook {
 public:
  errs::Error Fire(const Entry& entry, std::string_view) override {
    entries.push_back(entry);
    return nullptr;
  }
  std::vector<Level> Levels() const override { return {}; }
  bool NeedsEntry() const override { return false; }
  std::vector<Entry> entries;
};

TEST_F(ProcessLoggerTest, EntriesAreMadeOnlyForHooksThatReadThem) {
  auto bare = std::make_shared<BareEntryHook>();
  auto full = std::make_shared<MemoryHook>();
  Init(Level::Debug, "mod", nullptr, {bare, full});
  Warn(nullptr, "m", errs::New("e"), {"n", 1});
  // logView takes ready-made field views instead of a pair list. The module still has to be merged
  // in at its sorted place, here between a and z.
  const Field views[] = {{"a", FieldValue::Text("x")}, {"z", FieldValue::Int(2)}};
  ProcessLogger()->logView(Level::Info, "v", views);
  ASSERT_EQ(bare->entries.size(), 2u);
  for (const auto& e : bare->entries) {
    EXPECT_EQ(e.Time, kT0);
    EXPECT_TRUE(e.Message.empty());
    EXPECT_TRUE(e.fields.empty());
  }
  EXPECT_EQ(bare->entries[1].level, Level::Info);
  const auto entries = full->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Message, "m");
  EXPECT_EQ(entries[0].fields, (Fields{{"error", "e"}, {"lgr", "mod"}, {"n", 1}}));
  EXPECT_EQ(entries[1].Message, "v");
  EXPECT_EQ(entries[1].fields, (Fields{{"a", "x"}, {"lgr", "mod"}, {"z", 2}}));
  EXPECT_EQ(full->Lines()[1], "{\"a\":\"x\",\"lgr\":\"mod\",\"lvl\":\"info\",\"msg\":\"v\",\"time\":\"2024-12-15T07:30:00.12+08:00\",\"z\":2}\n");
}

TEST_F(ProcessLoggerTest, InitDropsHooksOfThePreviousLogger) {
  auto added = std::make_shared<MemoryHook>();
  AddHook(added);
  Info(nullptr, "before");
  // The old logger is fetched before Install replaces it, and it keeps its own hooks. The added
  // hook thus gets "before" and the line sent through old, two in all, while the new hook_ sees
  // only "after".
  auto old = ProcessLogger();
  Install(Level::Debug, "");
  Info(nullptr, "after");
  old->log(Level::Info, "old logger still works", {});
  EXPECT_EQ(added->Lines().size(), 2u);
  EXPECT_EQ(hook_->Lines().size(), 1u);
}

TEST_F(ProcessLoggerTest, SDKLogLevelMapping) {
  const struct {
    int level;
    const char* lvl;
    bool error_kept;
  } cases[] = {{3, "warn", true},   {4, "info", false},  {5, "debug", false}, {6, "debug", false},
               {0, "error", true},  {1, "error", true},  {2, "error", true},  {-1, "error", true},
               {7, "error", true}};
  for (const auto& c : cases) {
    Install(Level::Debug, "");
    SDKLog(nullptr, c.level, "conn.cpp", 42, "m", errs::New("bad"), {"k", "v"});
    auto p = Parsed();
    ASSERT_EQ(p.size(), 1u) << c.level;
    EXPECT_EQ(p[0]["lvl"], c.lvl) << c.level;
    EXPECT_EQ(p[0]["native_caller"], "[conn.cpp:42]");
    EXPECT_EQ(p[0]["k"], "v");
    EXPECT_EQ(p[0].contains("error"), c.error_kept) << c.level;
  }
}

TEST_F(ProcessLoggerTest, ContextFieldsExtractor) {
  // The pointer is only compared by address and never read through, so any distinct address serves
  // as a context.
  const auto* ctx = reinterpret_cast<const ccontext::Context*>(&kT0);  // opaque to the logger
  Info(ctx, "no extractor", {"k", 1});
  SetContextFieldsExtractor([ctx](const ccontext::Context* c) -> Fields {
    if (c != ctx) return {};
    return {{"aid", "u1"}, {"k", "ctx"}};
  });
  Info(ctx, "with", {"k", 1});
  Info(nullptr, "no ctx", {"k", 1});
  // The address of ctx itself differs from ctx, so the extractor returns no fields for it.
  Info(reinterpret_cast<const ccontext::Context*>(&ctx), "no user", {"k", 1});
  // An exception from the extractor must not lose the line: it is still written with its own
  // pairs.
  SetContextFieldsExtractor([](const ccontext::Context*) -> Fields { throw std::runtime_error("x"); });
  Info(ctx, "throwing extractor", {"k", 1});
  auto p = Parsed();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_FALSE(p[0].contains("aid"));
  EXPECT_EQ(p[1]["aid"], "u1");
  EXPECT_EQ(p[1]["k"], 1);  // the pairs win
  EXPECT_FALSE(p[2].contains("aid"));
  EXPECT_FALSE(p[3].contains("aid"));
  EXPECT_EQ(p[4]["k"], 1);
}

TEST(FieldHelpersTest, MergeAndErrors) {
  // Eight elements make four pairs. The second a replaces the first, 3.5 becomes the key "3.5",
  // and a null key becomes "<nil>".
  Fields f = kvToMap({"a", 1, "a", 2, 3.5, "x", nullptr, "n"});
  EXPECT_EQ(f.at("a"), 2);
  EXPECT_EQ(f.at("3.5"), "x");
  EXPECT_EQ(f.at("<nil>"), "n");
  // A null error leaves the map as it was, with no empty "error" entry.
  appendErrorToMap(f, nullptr);
  EXPECT_FALSE(f.contains("error"));
  appendErrorToMap(f, errs::New("e"));
  EXPECT_EQ(f.at("error"), "e");
  EXPECT_EQ(mergeContextKV(nullptr, {"x", 1}).size(), 1u);
}

TEST(DefaultLoggerTest, WritesJSONToStdout) {
  ResetToDefault();
  SetClock([] { return kT0; });
  testing::internal::CaptureStdout();
  Debug(nullptr, "hello <world>", {"n", 1});
  const std::string out = testing::internal::GetCapturedStdout();
  SetClock(nullptr);
  EXPECT_EQ(out, "{\"lvl\":\"debug\",\"msg\":\"hello \\u003cworld\\u003e\",\"n\":1,"
                 "\"time\":\"2024-12-15T07:30:00.12+08:00\"}\n");
}

}  // namespace
}  // namespace pc::vylog
