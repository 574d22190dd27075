/*
 * Drives SLSHook from Fire to the development node's log stores and checks what arrives there. An
 * entry that passes the hook's filter waits in its buffer while a background start fetches a
 * credential from the node search and ranks the stores; the first successful start hands the
 * buffer to the producer, which posts a batch when its linger timer fires. Pauses, linger and
 * failure counting run on the fixture's fake clock, so a test moves them by advancing it, while
 * WaitFor and the node's logs wait in real time for background work. A test therefore waits for
 * the state it needs before it advances the clock or reads a snapshot.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "compat/clientlogsts/digest.h"
#include "compat/clientlogsts/own_log.h"
#include "compat/clientlogsts/sls_hook.h"
#include "shipper_fixture.h"

namespace pc::clientlogsts {
namespace {

using namespace std::chrono_literals;

using testing::kWait;
using State = SLSHook::State;

// Keeps the parts in a member beside the hook, so they live until the fixture object goes.
// MakeHook reads options_, which SetUp fills, so it can only be called from a test body.
class SLSHookTest : public testing::ShipperTest {
 protected:
  std::shared_ptr<SLSHook> MakeHook() {
    parts_ = std::make_shared<ShipperParts>(options_);
    parts_->query.Set("prd", "1.2.3");
    return SLSHook::Make(parts_);
  }
  static vylog::Entry Error(std::string msg = "boom", vylog::Fields fields = {}) {
    return MakeEntry(vylog::Level::Error, std::move(msg), std::move(fields));
  }
  // True once no background task is left, whether the start succeeded or failed. Tests of a
  // failing start wait with this one, since Started would use up the whole kWait there.
  bool Idle(SLSHook& hook) {
    return hook.WaitFor([](const State& s) { return s.tasks == 0; }, kWait);
  }
  // Asks for tasks == 0 as well as started, so that work still running in the start's task is over
  // before a test looks at the buffer or the clock.
  bool Started(SLSHook& hook) {
    return hook.WaitFor([](const State& s) { return s.started && s.tasks == 0; }, kWait);
  }
  devnode::LogStore& Store(size_t i = 0) { return *node_->log_stores()[i]; }
  // Counts requests to the batch path by the node's request log, so a batch answered with 400 or
  // 404 counts like an accepted one.
  size_t Posts(size_t i = 0) { return Store(i).listener().log().CountPath(Store(i).BatchPath()); }
  // Sends the open batch once its linger timer exists.
  void PassLinger() {
    // Advancing before the timer exists would move the time without firing anything, and the batch
    // would then linger until some later advance. The two seconds also put the next failure
    // outside the one-second window in which failures are not counted again.
    ASSERT_TRUE(clock_->WaitForTimers(1));
    clock_->Advance(2s);
  }

  std::shared_ptr<ShipperParts> parts_;
};

// Every case fires into the same hook, so the expected number of pending entries adds up over the
// table: error, fatal, panic, the other module's line and the line logged beside a busy shipper
// thread make five. The clock stands still, so after the failed start no further one comes due.
TEST_F(SLSHookTest, OnlyErrorEntriesOfOtherCodeAreShipped) {
  ScriptSts(500, R"({"code":9,"message":"down"})");  // keeps the hook waiting with what it buffered
  struct Case {
    const char* name;
    std::function<void(SLSHook&)> fire;
    bool buffered;
  } cases[] = {
      {"warn", [](SLSHook& h) { h.Fire(MakeEntry(vylog::Level::Warn, "w"), ""); }, false},
      {"info", [](SLSHook& h) { h.Fire(MakeEntry(vylog::Level::Info, "i"), ""); }, false},
      {"error", [](SLSHook& h) { h.Fire(Error(), ""); }, true},
      {"fatal", [](SLSHook& h) { h.Fire(MakeEntry(vylog::Level::Fatal, "f"), ""); }, true},
      {"panic", [](SLSHook& h) { h.Fire(MakeEntry(vylog::Level::Panic, "p"), ""); }, true},
      {"the shipper's own business line", [](SLSHook& h) { h.Fire(Error("e", {{"mod", "clientlogsts"}}), ""); },
       false},
      {"another module's business line", [](SLSHook& h) { h.Fire(Error("e", {{"mod", "auth"}}), ""); }, true},
      {"the producer's error line as the business log writes it",
       [this](SLSHook& h) {
         // Writes a real line through the shipper's own logging and feeds the stored entry back to
         // the hook. Its level is Error, so the level filter cannot be what keeps it out. The
         // flush is needed before the memory hook is read.
         processError("clientlogsts %s", "producer batch failed");
         biz::Flush();
         int written_lines = 0;
         for (const auto& written : memory_->Entries()) {
           if (written.Message != "clientlogsts producer batch failed") continue;
           ++written_lines;
           EXPECT_EQ(written.level, vylog::Level::Error);
           h.Fire(written, "");
         }
         EXPECT_EQ(written_lines, 1);
       },
       false},
      {"logged on a shipper thread",
       [](SLSHook& h) {
         // The join makes sure Fire has returned before the loop compares the pending count.
         std::thread([&] {
           ShipperScope own;
           h.Fire(Error(), "");
         }).join();
       },
       false},
      {"logged while another thread is inside the shipper",
       [](SLSHook& h) {
         // The first promise holds Fire back until the other thread is inside its scope, the
         // second keeps that thread there until Fire has returned. Without both, the two might not
         // overlap and the case would not show that the scope marks only its own thread. leave
         // must be set before the join, or the join never ends.
         std::promise<void> inside, leave;
         std::thread shipper([&] {
           ShipperScope own;
           inside.set_value();
           leave.get_future().wait();
         });
         inside.get_future().wait();
         h.Fire(Error(), "");
         leave.set_value();
         shipper.join();
       },
       true},
  };
  auto hook = MakeHook();
  size_t pending = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fire(*hook);
    pending += c.buffered ? 1 : 0;
    EXPECT_EQ(hook->Snapshot().pending, pending);
  }

  // Runs after the table because the metadata is process-wide and would silence the cases above;
  // TearDown clears it again.
  biz::AppMeta meta;
  meta.LogLevel = -1;
  biz::SetAppMeta(meta);
  hook->Fire(Error(), "");
  EXPECT_EQ(hook->Snapshot().pending, pending) << "a negative host log level ships nothing";
  EXPECT_TRUE(Idle(*hook));
}

// Entry 65 is the first drop and writes a line. Entries 66 to 113 are drops 2 to 49 and write
// none; entry 114 is drop 114 - 64 = 50 and writes the second line. The buffer keeps the oldest 64
// entries.
TEST_F(SLSHookTest, BeyondSixtyFourWaitingEntriesTheRestIsDroppedWithAWarnLine) {
  ScriptSts(500, R"({"code":9,"message":"down"})");
  auto hook = MakeHook();
  for (int i = 1; i <= 64; ++i) hook->Fire(Error(std::to_string(i)), "");
  EXPECT_TRUE(LinesWith("clientlogsts preInit buffer full").empty());
  hook->Fire(Error("65"), "");
  EXPECT_EQ(LinesWith("clientlogsts preInit buffer full").size(), 1u);
  for (int i = 66; i <= 113; ++i) hook->Fire(Error(std::to_string(i)), "");
  EXPECT_EQ(LinesWith("clientlogsts preInit buffer full").size(), 1u);
  hook->Fire(Error("114"), "");
  EXPECT_EQ(LinesWith("clientlogsts preInit buffer full").size(), 2u);
  EXPECT_EQ(LinesWith("clientlogsts preInit buffer full dropped=1 cap=64").size(), 1u);
  EXPECT_EQ(LinesWith("clientlogsts preInit buffer full dropped=50 cap=64").size(), 1u);
  auto state = hook->Snapshot();
  EXPECT_EQ(state.pending, 64u);
  EXPECT_EQ(state.dropped, 50u);
  EXPECT_TRUE(Idle(*hook));
}

TEST_F(SLSHookTest, FailedStartsBackOffAndTheBufferedEntriesLeaveWithTheFirstStart) {
  ScriptSts(500, R"({"code":9,"message":"down"})");
  auto hook = MakeHook();
  hook->Fire(Error("1"), "");
  ASSERT_TRUE(Idle(*hook));
  EXPECT_EQ(StsRequests(), 1u);
  auto state = hook->Snapshot();
  EXPECT_EQ(state.nextRetryAt, NowMs() + 1000) << "the first failed start pauses one second";
  EXPECT_EQ(state.startFailures, 1);
  EXPECT_EQ(LinesWith("clientlogsts start ensure err=client-log-sts failed: http=500 code=9 msg=down "
                      "nextRetryIn=1s attempt=1")
                .size(),
            1u);

  // At 999 ms the pause still holds; one more millisecond reaches nextRetryAt exactly, and that
  // already allows a start. No timer retries by itself here: it is the next fired entry that
  // triggers the start.
  clock_->Advance(999ms);
  hook->Fire(Error("2"), "");
  EXPECT_EQ(hook->Snapshot().tasks, 0u) << "within the pause an entry is only buffered";
  clock_->Advance(1ms);
  hook->Fire(Error("3"), "");
  ASSERT_TRUE(Idle(*hook));
  EXPECT_EQ(StsRequests(), 2u);
  state = hook->Snapshot();
  EXPECT_GE(state.nextRetryAt, NowMs() + 1000);
  EXPECT_LE(state.nextRetryAt, NowMs() + 2000) << "the second pause is random up to two seconds";
  EXPECT_EQ(state.startFailures, 2);

  // Two seconds is the upper bound of the random second pause, so the next entry may start
  // whatever value was drawn. That start resets both the failure count and the retry time, and
  // sends the entries in the order they were fired.
  RestoreSts();
  clock_->Advance(2s);
  hook->Fire(Error("4"), "");
  ASSERT_TRUE(Started(*hook));
  state = hook->Snapshot();
  EXPECT_EQ(state.pending, 0u);
  EXPECT_EQ(state.startFailures, 0);
  EXPECT_EQ(state.nextRetryAt, 0);
  EXPECT_EQ(state.current, "track");
  EXPECT_EQ(LinesWith("clientlogsts ensureStarted flush pending=4 name=track").size(), 1u);
  PassLinger();
  ASSERT_TRUE(Store().WaitForBatches(1));
  std::vector<std::string> shipped;
  for (const auto& r : Store().AcceptedRecords()) shipped.push_back(r.Get("msg").value_or(""));
  EXPECT_EQ(shipped, (std::vector<std::string>{"1", "2", "3", "4"}));
}

// The first entry passes through the buffer, the second is fired after the start. Both land in one
// batch because the linger timer cannot fire until PassLinger moves the clock.
TEST_F(SLSHookTest, EntriesReachTheStoreInTheirRecordFormWithTheNodeSearchCredential) {
  auto hook = MakeHook();
  hook->Fire(Error("disk full", {{"path", "/x"},
                                 {"password", "pw"},
                                 {"securityToken", "st"},
                                 {"pid", "own"},
                                 {"body", R"({"user":"u","password":"pw-1","auth":{"token":"tk-1"}})"}}),
             "");
  ASSERT_TRUE(Started(*hook));
  hook->Fire(MakeEntry(vylog::Level::Fatal, "crash"), "");
  hook->Fire(MakeEntry(vylog::Level::Warn, "slow"), "");
  PassLinger();
  ASSERT_TRUE(Store().WaitForBatches(1));
  auto batch = Store().Batches().front();
  EXPECT_TRUE(batch.accepted) << batch.refusal;
  EXPECT_EQ(batch.accessKeyId, "dev-ak");
  EXPECT_EQ(batch.Header("x-acs-security-token"), "dev-token");
  ASSERT_EQ(batch.records.size(), 2u) << "the warn entry is not shipped";
  // Five fixed fields come first, then the entry's own in name order. A password stays as a field
  // with its value masked, while securityToken is left out altogether. Inside the JSON body the
  // secrets are masked at every depth shown, and its keys come out sorted.
  EXPECT_EQ(batch.records[0].contents, (std::vector<std::pair<std::string, std::string>>{
                                           {"env", "dev"},
                                           {"msg", "disk full"},
                                           {"lvl", "error"},
                                           {"did", "dev-1"},
                                           {"apv", "1.2.3"},
                                           {"body", R"({"auth":{"token":"***"},"password":"***","user":"u"})"},
                                           {"password", "***"},
                                           {"path", "/x"},
                                           {"pid", "own"},
                                       }));
  // A fatal entry is shipped with the level name panic. The record's time is the second set by
  // MakeEntry, not the fake clock's now.
  EXPECT_EQ(batch.records[1].Get("lvl"), "panic");
  EXPECT_EQ(batch.records[1].Get("msg"), "crash");
  EXPECT_EQ(batch.records[1].time, 1'760'000'000);
}

class SLSHookTwoStoresTest : public SLSHookTest {
 protected:
  // The first store is the fastest.
  std::vector<std::chrono::milliseconds> LogStoreDelays() const override { return {0ms, 400ms}; }

  // One failed batch per round, each round more than a second after the last.
  void FailOneBatch(SLSHook& hook, int want_fail_count) {
    // Taken before Fire so that the wait below is for this round's request and not an earlier one.
    // The request reaching the node is not enough: the hook counts the failure only when the
    // answer is back, hence the second wait.
    const size_t before = Posts();
    hook.Fire(Error(), "");
    PassLinger();
    ASSERT_TRUE(Store().listener().log().WaitForCount(before + 1));
    ASSERT_TRUE(hook.WaitFor([&](const State& s) { return s.failCt == want_fail_count; }, kWait));
  }
};

// Only the first store refuses, so the second can prove that shipping goes on after the switch.
TEST_F(SLSHookTwoStoresTest, FiveCountedFailuresSwitchToTheNextStore) {
  Store(0).listener().routes().Script("POST", Store(0).BatchPath(), {.status = 400});
  auto hook = MakeHook();
  hook->Fire(Error("first"), "");
  ASSERT_TRUE(Started(*hook));
  ASSERT_EQ(hook->Snapshot().current, "track");
  PassLinger();
  ASSERT_TRUE(hook->WaitFor([](const State& s) { return s.failCt == 1; }, kWait));
  for (int n = 2; n <= 4; ++n) FailOneBatch(*hook, n);
  EXPECT_EQ(hook->Snapshot().rankIdx, 0u);
  // The fifth failure cannot go through FailOneBatch: the switch sets failCt back to zero, so a
  // wait for five could miss it. The new rank index is what stays visible.
  hook->Fire(Error(), "");
  PassLinger();
  ASSERT_TRUE(hook->WaitFor([](const State& s) { return s.rankIdx == 1 && s.tasks == 0; }, kWait));
  auto state = hook->Snapshot();
  EXPECT_EQ(state.current, "track-2");
  EXPECT_EQ(state.failCt, 0);
  EXPECT_EQ(LinesWith("clientlogsts switch logstore fromIdx=0 toIdx=1 name=track-2").size(), 1u);

  // The line for the fifth failure names the access key only by its MD5, and no line written
  // during the test may carry a digest of the secret.
  auto fifth = LinesWith("failCt=5");
  ASSERT_EQ(fifth.size(), 1u);
  EXPECT_NE(fifth[0].find("clientlogsts send fail name=track code=HTTP400"), std::string::npos) << fifth[0];
  EXPECT_NE(fifth[0].find("akMD5=" + md5Hex("dev-ak")), std::string::npos) << fifth[0];
  for (const auto& line : Lines()) EXPECT_EQ(line.find("skMD5"), std::string::npos) << line;

  hook->Fire(Error("after the switch"), "");
  PassLinger();
  ASSERT_TRUE(Store(1).WaitForBatches(1));
  ASSERT_EQ(Store(1).AcceptedRecords().size(), 1u);
  EXPECT_EQ(Store(1).AcceptedRecords()[0].Get("msg"), "after the switch");
}

// After one real failure the test calls onSendFail directly, which lets it place each failure on
// the exact millisecond.
TEST_F(SLSHookTest, FailuresAreCountedAtMostOnceASecondAndTheLastStoreKeepsShipping) {
  Store().listener().routes().Script("POST", Store().BatchPath(), {.status = 404});
  auto hook = MakeHook();
  hook->Fire(Error(), "");
  ASSERT_TRUE(Started(*hook));
  PassLinger();
  ASSERT_TRUE(hook->WaitFor([](const State& s) { return s.failCt == 1; }, kWait));

  BatchResult result;
  for (int i = 0; i < 5; ++i) hook->onSendFail(&result);
  EXPECT_EQ(hook->Snapshot().failCt, 1) << "failures within a second of the last counted one are not counted";
  // The uncounted failure at 999 ms does not restart the window; otherwise the one at 1000 ms
  // would not count either.
  clock_->Advance(999ms);
  hook->onSendFail(&result);
  EXPECT_EQ(hook->Snapshot().failCt, 1);
  clock_->Advance(1ms);
  hook->onSendFail(&result);
  EXPECT_EQ(hook->Snapshot().failCt, 2);
  for (int n = 3; n <= 5; ++n) {
    clock_->Advance(1s);
    // The fifth failure comes without a result, and its log line then has no code field between
    // the name and failCt.
    hook->onSendFail(n == 5 ? nullptr : &result);
  }
  EXPECT_EQ(LinesWith("clientlogsts no more logstore to switch failCt=5 tried=1").size(), 1u);
  EXPECT_EQ(LinesWith("clientlogsts send fail name=track failCt=5 project=dev-project").size(), 1u);
  hook->onSendSuccess();
  EXPECT_EQ(hook->Snapshot().failCt, 0);

  // The route still answers 404, so the request itself, not an accepted batch, shows that the hook
  // keeps posting to its only store.
  const size_t before = Posts();
  hook->Fire(Error("still shipping"), "");
  PassLinger();
  ASSERT_TRUE(Store().listener().log().WaitForCount(before + 1));
  EXPECT_EQ(hook->Snapshot().current, "track");
}

// Neither endpoint has a host: one ends after the scheme, the other goes straight on to a path.
// The credential is valid for another hour of fake time, so the probes are what fails, and with
// all of them failed the start fails and backs off.
TEST_F(SLSHookTest, AnEmptyEndpointFailsTheStart) {
  ScriptSts(200, R"({"code":0,"message":"ok","data":{"accessKeyId":"a","accessKeySecret":"s","securityToken":"t",)"
                 R"("expirationAt":)" + std::to_string(NowMs() + 3600 * 1000) +
                     R"(,"logstores":[{"name":"n","endpoint":"https://","project":"p","logstore":"l"},)"
                     R"({"name":"m","endpoint":"https:///x","project":"p","logstore":"l"}]}})");
  auto hook = MakeHook();
  hook->Fire(Error(), "");
  ASSERT_TRUE(Idle(*hook));
  EXPECT_FALSE(hook->Snapshot().started);
  EXPECT_EQ(LinesWith("clientlogsts probe fail name=n endpoint=https:// err=no host in endpoint \"https://\"").size(),
            1u);
  EXPECT_EQ(LinesWith("clientlogsts start rank err=all logstore probes failed nextRetryIn=1s attempt=1").size(), 1u);
}

// The handler blocks until the promise is set, which holds the start in the middle of its request.
// Waiting for the logged request first ensures that Shutdown meets a running start and not one
// that has yet to begin.
TEST_F(SLSHookTest, ShutdownCancelsARunningStartAndShipsNothingAfterwards) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  node_->discovery().routes().Handle("GET", "/client-log-sts", [released](const devnode::NodeRequest&) {
    released.wait();
    return devnode::NodeResponse::Json(503, "{}");
  });
  auto hook = MakeHook();
  hook->Fire(Error("before"), "");
  ASSERT_TRUE(node_->discovery().log().WaitForCount(1, kWait));
  hook->Shutdown(5s);  // well below the start's own 25-second limit
  // The node search has not answered: only the cancellation can have ended the start.
  EXPECT_EQ(hook->Snapshot().tasks, 0u);
  EXPECT_FALSE(hook->Snapshot().started);
  release.set_value();

  // The one pending entry is "before", which the cancelled start never sent.
  hook->Fire(Error("after"), "");
  EXPECT_EQ(hook->Snapshot().tasks, 0u) << "no start after the shutdown";
  EXPECT_EQ(hook->Snapshot().pending, 1u) << "nothing taken after the shutdown";
}

TEST_F(SLSHookTest, ShutdownStopsTheProducer) {
  auto hook = MakeHook();
  hook->Fire(Error("queued"), "");
  ASSERT_TRUE(Started(*hook));
  // Without this wait the check for zero timers could pass simply because the producer had not yet
  // set one.
  ASSERT_TRUE(clock_->WaitForTimers(1));
  hook->Shutdown(kWait);
  EXPECT_EQ(clock_->PendingTimers(), 0u) << "the lingering batch is dropped with its timer";
  clock_->Advance(2s);
  EXPECT_EQ(Posts(), 0u);
}

}  // namespace
}  // namespace pc::clientlogsts
