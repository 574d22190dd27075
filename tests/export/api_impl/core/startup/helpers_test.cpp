/*
 * Tests the helpers that start-up is built on: identifiers, host log lines, the SQL log hook,
 * header and clock wiring, and the life-cycle and network setters. Much of what they touch belongs
 * to the whole process, so the two fixtures install replacements and take them out again. Captured
 * sends the logger's lines to memory, while AppState records the calls the setters make to their
 * neighbours. The wiring tests call InstallLoadTimeWiring before they look at headers, log fields
 * or stored times.
 */
#include <gtest/gtest.h>

#include <set>

#include "compat/platform/holders.h"
#include "compat/platform/transport/headers.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/startup/app_log.h"
#include "export/api_impl/core/startup/app_state.h"
#include "export/api_impl/core/startup/ids.h"
#include "export/api_impl/core/startup/neighbours.h"
#include "export/api_impl/core/startup/process_wiring.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "pkg/timer/fake_clock.h"
#include "pkg/timeutil/server_clock.h"
#include "startup_fixture.h"
#include "vylog/biz/biz.h"
#include "vylog/vylog.h"

namespace pc::api_impl::startup {
namespace {

TEST(Ids, RidOnlyForAnEmptyIdentifier) {
  EXPECT_EQ(genRidIfEmpty("t-1"), "t-1");
  // A blank is not empty here: it is handed back untrimmed and no identifier is made.
  EXPECT_EQ(genRidIfEmpty(" "), " ");
  auto rid = genRidIfEmpty("");
  ASSERT_TRUE(rid.starts_with("rid_"));
  // Position 4 is just past "rid_", so the rest must be digits. The size check below then asks for
  // at least 16 of them.
  EXPECT_EQ(rid.find_first_not_of("0123456789", 4), std::string::npos);
  EXPECT_GT(rid.size(), 4u + 15u);
}

TEST(Ids, CompatMessageIdsAreDistinctLowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = newCompatMsgID();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// Lines of the process logger while a test runs.
class Captured : public ::testing::Test {
 protected:
  void SetUp() override {
    hook_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Trace, "test", nullptr, {hook_});
  }
  void TearDown() override { vylog::ResetToDefault(); }
  std::vector<vylog::Entry> Entries() {
    // Flushed first, so that lines still on their way to the hook are counted. The hook keeps its
    // lines, so a second call returns the earlier ones too.
    biz::Flush();
    return hook_->Entries();
  }
  std::shared_ptr<vylog::MemoryHook> hook_;
};

TEST_F(Captured, HostLinesMapLevelsKeepTheMessageVerbatimAndNameTheModule) {
  // Levels 0 to 2 become errors and 5 and 6 debug lines; a number outside the range, such as -1 or
  // 99, falls back to Info instead of being dropped.
  struct Case {
    int level;
    vylog::Level written;
  } cases[] = {{0, vylog::Level::Error}, {1, vylog::Level::Error}, {2, vylog::Level::Error}, {3, vylog::Level::Warn},
               {4, vylog::Level::Info},  {5, vylog::Level::Debug}, {6, vylog::Level::Debug}, {-1, vylog::Level::Info},
               {99, vylog::Level::Info}};
  // The text holds format marks on purpose: it must come out unchanged, which shows that it is not
  // used as a format string. The empty module name has to turn into "app".
  for (const auto& c : cases) WriteAppLog(c.level, "ui", "tid-" + std::to_string(c.level), "", "n=%d %s");
  WriteAppLog(4, "ui", "tid-x", "chat", "");
  auto entries = Entries();
  ASSERT_EQ(entries.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].level);
    EXPECT_EQ(entries[i].level, cases[i].written);
    EXPECT_EQ(entries[i].Message, "n=%d %s");
    EXPECT_EQ(entries[i].fields.at("mod"), "app");
    EXPECT_EQ(entries[i].fields.at("tid"), "tid-" + std::to_string(cases[i].level));
  }
  EXPECT_EQ(entries[0].fields.at("lyr"), "ui");  // error lines are full lines
  EXPECT_EQ(entries.back().Message, "");
  EXPECT_EQ(entries.back().fields.at("mod"), "chat");
}

TEST_F(Captured, SqlHookLevelsAndStatementText) {
  sqlite::StatementTrace t;
  t.sql = "SELECT * FROM local_chat_logs WHERE client_msg_id = ?";
  t.rows = 1;
  t.elapsed = std::chrono::milliseconds(1);
  // The statement took 1 ms, well under the 200 ms limit, so slowness gives no reason to log it at
  // this level.
  MakeSqlLogHook(1, false, std::chrono::milliseconds(200))->OnStatement(t);  // silent
  EXPECT_TRUE(Entries().empty());

  MakeSqlLogHook(4, false, std::chrono::milliseconds(200))->OnStatement(t);
  // This mark gets the statement written even at level 1, which wrote nothing above. With the
  // level 4 line that makes two entries.
  t.traceAlways = true;
  MakeSqlLogHook(1, false, std::chrono::milliseconds(200))->OnStatement(t);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    auto fields = nlohmann::json(e.fields).dump();
    // The placeholder has to stay a question mark in the logged statement, so no bound value is
    // put in its place.
    EXPECT_NE(fields.find("client_msg_id = ?"), std::string::npos) << fields;
  }

  auto hook = MakeSqlLogHook(4, false, std::chrono::milliseconds(200));
  EXPECT_EQ(hook->logger().LogLevel, sqllog::Level::Info);
  EXPECT_EQ(hook->logger().SlowThreshold, std::chrono::milliseconds(200));
}

TEST(ProcessWiring, IdentityHeadersReachPlatformRequestsAndContextFieldsReachLogLines) {
  InstallLoadTimeWiring();
  transport::Headers headers;
  headers.Set("Content-Type", "application/json");
  // The lower-case keys come out as header names and the value of tid is trimmed. The pid given
  // here must lose against the process identity, while the header set earlier has to survive.
  applyIdentityHeaders(headers, {{"tid", " op-1 "}, {"atk", "tok"}, {"pid", "99"}, {"x-extra", "e"}});
  EXPECT_EQ(headers.Get("Tid").value_or(""), "op-1");
  EXPECT_EQ(headers.Get("Atk").value_or(""), "tok");
  EXPECT_EQ(headers.Get("X-Extra").value_or(""), "e");
  EXPECT_NE(headers.Get("Pid").value_or(""), "99");  // the identity cannot be overridden
  EXPECT_EQ(headers.Get("Content-Type").value_or(""), "application/json");

  // The operation identifier of a context appears in log lines under the same key, tid, that
  // requests use.
  auto ctx = ccontext::WithOperationID(ccontext::Context::Background(), "op-7");
  EXPECT_EQ(vylog::mergeContextKV(ctx.get(), {}).at("tid"), "op-7");
}

TEST(ProcessWiring, StoredTimesFollowTheServerAdjustedClock) {
  InstallLoadTimeWiring();
  auto fake = timer::FakeClock::Make();
  // The fake clock moves only when told to, so the stored time can be compared exactly rather than
  // within a margin.
  timer::ScopedDefaultClock scoped(fake);
  // A handshake measured the server two hours ahead.
  const int64_t twoHours = 7200000;
  const auto send = timeutil::ReadClock(*fake);
  const int64_t cSend = timeutil::UnixMilli(send.wall);
  // Sending and receiving use the same reading, so the round trip is zero and the whole two hours
  // count as offset.
  ASSERT_TRUE(timeutil::ApplyHandshakeClock(send, send, std::to_string(cSend + twoHours),
                                            std::to_string(cSend + twoHours), std::to_string(cSend)));
  fake->Advance(std::chrono::seconds(3));

  auto [store, err] = db::NewDataBase(nullptr, "me", testing::MakeTempDir("adjusted_clock").string(), 3);
  ASSERT_EQ(err, nullptr) << errs::Text(err);
  auto ctx = ccontext::WithBoundSpaceId(ccontext::Context::Background(), "main");
  std::vector<db::LocalConversation> rows(1);
  rows[0].SpaceId = "main";
  rows[0].ConvId = "c1";
  rows[0].ConvType = 100;
  // The row has to exist before the draft is set, since the draft's time is read back from it.
  ASSERT_EQ(store->BatchInsertConversationList(ctx.get(), rows), nullptr);
  ASSERT_EQ(store->SetConversationDraftDB(ctx.get(), "c1", 100, "draft"), nullptr);
  auto row = store->GetConversation(ctx.get(), "c1", 100);
  ASSERT_TRUE(row);
  // Three parts add up: the time of the handshake, the 3000 ms the clock was advanced, and the
  // 7200000 ms offset.
  EXPECT_EQ(row->LocalDraftTextTime, cSend + 3000 + twoHours);
  (void)store->Close(nullptr);
}

// Neighbours replaced by recorders; tasks run inline.
class AppState : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = testing::ValidCfg(testing::MakeTempDir("appstate"));
    ASSERT_EQ(InitAppCfg(&cfg), nullptr);
    // Running tasks inline means the recorders are filled by the time a setter returns, so the
    // tests need no waiting.
    SetTaskRunner([](std::function<void()> fn) { fn(); });
    SetAppVersionNotifier([this](bool forced) { notified.push_back(forced); });
    SetLifeCycleApplier([this](const core::CorePtr& c, std::string_view, int32_t lfc) { applied.emplace_back(c, lfc); });
    SetHangupTimerSync([this](std::string_view, int32_t lfc) { hangups.push_back(lfc); });
    SetPushRegisterOnBackground([this](std::string_view) { ++pushes; });
    SetNetStatusDispatcher([this](std::string_view, int32_t prev, int32_t now) {
      dispatched.emplace_back(prev, now);
      return 1;
    });
  }
  void TearDown() override {
    // The recorders hold a pointer to this fixture and must not stay installed once it is gone.
    SetTaskRunner(nullptr);
    SetAppVersionNotifier(nullptr);
    SetLifeCycleApplier(nullptr);
    SetHangupTimerSync(nullptr);
    SetPushRegisterOnBackground(nullptr);
    SetNetStatusDispatcher(nullptr);
  }
  std::vector<bool> notified;
  std::vector<std::pair<core::CorePtr, int32_t>> applied;
  std::vector<int32_t> hangups;
  int pushes = 0;
  std::vector<std::pair<int32_t, int32_t>> dispatched;
};

TEST_F(AppState, LifeCycleFansOutAndReturningToTheForegroundChecksTheVersion) {
  // The life-cycle value is passed on to instances, so one has to exist for the applier to be
  // called at all.
  auto core = core_manager::InitCoreFromInitJSON(R"({"loadType":0})");
  ASSERT_NE(core, nullptr);

  ASSERT_EQ(SetAppLifeCycleStatic("t", 1), nullptr);
  ASSERT_EQ(SetAppLifeCycleStatic("t", 1), nullptr);
  EXPECT_TRUE(notified.empty());  // 1 after 1: no check
  ASSERT_EQ(SetAppLifeCycleStatic("t", 2), nullptr);
  EXPECT_EQ(pushes, 1);
  ASSERT_EQ(SetAppLifeCycleStatic("t", 1), nullptr);
  EXPECT_EQ(notified, std::vector<bool>{false});
  // The values run 1, 1, 2, 1, 3, 1. The version check follows a 1 that comes after another value,
  // here after 2 and after 3, giving two notices, while the hang-up timer and the instance hear of
  // all six calls.
  ASSERT_EQ(SetAppLifeCycleStatic("t", 3), nullptr);
  ASSERT_EQ(SetAppLifeCycleStatic("t", 1), nullptr);
  EXPECT_EQ(notified.size(), 2u);
  EXPECT_EQ(platform::GetLfc(), 1);

  EXPECT_EQ(hangups, (std::vector<int32_t>{1, 1, 2, 1, 3, 1}));
  ASSERT_EQ(applied.size(), 6u);
  for (const auto& [c, lfc] : applied) EXPECT_EQ(c, core);
}

TEST_F(AppState, UnchangedNetworkStatusReachesNoInstance) {
  // Read instead of assumed, because the status belongs to the process and another test may have
  // changed it. The last call puts it back.
  const int32_t start = platform::GetAppNetStatus();
  ASSERT_EQ(SetAppNetStatusStatic("t", start + 1), nullptr);
  ASSERT_EQ(SetAppNetStatusStatic("t", start + 1), nullptr);
  ASSERT_EQ(SetAppNetStatusStatic("t", start), nullptr);
  EXPECT_EQ(dispatched, (std::vector<std::pair<int32_t, int32_t>>{{start, start + 1}, {start + 1, start}}));
  EXPECT_EQ(platform::GetAppNetStatus(), start);
}

TEST_F(AppState, AFailingNeighbourNeverFailsTheSetter) {
  SetLifeCycleApplier([](const core::CorePtr&, std::string_view, int32_t) { throw std::runtime_error("boom"); });
  // An int is thrown here, so catching std::exception alone would not be enough to protect the
  // setter. The value 2 has to be stored in spite of both failures.
  SetHangupTimerSync([](std::string_view, int32_t) { throw 7; });
  EXPECT_EQ(SetAppLifeCycleStatic("t", 2), nullptr);
  EXPECT_EQ(platform::GetLfc(), 2);
}

}  // namespace
}  // namespace pc::api_impl::startup
