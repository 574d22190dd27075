/*
 * Tests the log line layer and the queue beneath it. Calls take a snapshot of the process-wide app
 * meta and queue a line; a worker writes it later to a MemoryHook, which the tests read back as
 * JSON. Logger, meta and worker start are shared by the whole process, so tests set and restore
 * them, and lines must be flushed before they are read. The later tests drive SerialQueue
 * directly, covering worker reuse, failed starts, throwing tasks and cancelling.
 */
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/executor/executor.h"
#include "vylog/biz/biz.h"
#include "vylog/biz/serial_queue.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::biz {
namespace {

using ::testing::ElementsAre;

AppMeta SampleMeta() {
  AppMeta m;
  m.DeviceId = "dev1";
  m.Platform = "mac";
  m.AppVersion = "3.8.0";
  m.SdkVersion = "sdk-9";
  m.CoreVersion = "core-9";
  m.SystemVersion = "14.1";
  m.LogLevel = 6;
  m.Mt = "desktop";
  m.Arch = "arm64";
  m.DeviceName = "";
  m.DeviceModel = "Mac14,2";
  m.Language = "en-US";
  m.NetStatus = "1";
  m.ProductId = "p1";
  return m;
}

class BizTest : public ::testing::Test {
 protected:
  // Meta left by an earlier test would add keys to the lines, so it is cleared first. The logger
  // starts at Trace so that its level holds nothing back.
  void SetUp() override {
    ClearAppMeta();
    hook_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Trace, "ParlovaCore", nullptr, {hook_});
  }
  void TearDown() override {
    // Lines are written on a worker, so the queue is emptied while this test's logger is still
    // installed; a late line could otherwise go to the default one.
    Flush();
    ClearAppMeta();
    vylog::ResetToDefault();
  }
  // Returns everything the hook has received since SetUp, not just what is new since the last
  // call.
  std::vector<nlohmann::json> Lines() {
    Flush();
    std::vector<nlohmann::json> out;
    for (const auto& l : hook_->Lines()) out.push_back(nlohmann::json::parse(l));
    return out;
  }
  // nlohmann::json keeps object keys sorted, so expected lists of keys are in alphabetical order
  // whatever order the line was written in.
  static std::vector<std::string> Keys(const nlohmann::json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
  }
  std::shared_ptr<vylog::MemoryHook> hook_;
};

TEST(ModuleRuleTest, Table) {
  // Only layer "0" is rewritten. The module is cut at its first space, the part before the first
  // dot becomes the module, and the rest move into the message: api_impl.(*Core).InitSdk gives
  // api_impl and "Core- InitSdk- ". For "x. y.z" the cut leaves "x.", whose empty second part
  // gives just "- ". Layers "1" and "" keep both texts unchanged.
  const struct {
    const char *layer, *module, *msg, *want_mod, *want_msg;
  } cases[] = {
      {"0", "api_impl.(*Core).InitSdk api_impl/core.cpp:12", "started", "api_impl", "Core- InitSdk- started"},
      {"0", "api_impl.Core.Run", "m", "api_impl", "Core- Run- m"},
      {"0", "a.(*b(*c)).d.(*e)", "m", "a", "bc- d- (*e)- m"},
      {"0", "startup", "m", "startup", "m"},
      {"0", "", "m", "", "m"},
      {"0", "x. y.z", "m", "x", "- m"},
      {"1", "api_impl.(*Core).InitSdk file:1", "m", "api_impl.(*Core).InitSdk file:1", "m"},
      {"", "a.b", "m", "a.b", "m"},
  };
  for (const auto& c : cases) {
    auto [mod, msg] = formatBizLogModule(c.layer, c.module, c.msg);
    EXPECT_EQ(mod, c.want_mod) << c.module;
    EXPECT_EQ(msg, c.want_msg) << c.module;
  }
}

TEST_F(BizTest, SimpleAndFullLinesBeforeAndAfterMeta) {
  LogAccountEnv env{"acc1", "no1", "Ann", "", "core9"};
  InfofWithEnv(&env, "2", "tid1", "mod", "hello %s", "x");
  ErrorfWithEnv(&env, "2", "tid2", "mod", "err %d", 5);
  ProcessError("tid3", "startup", "boom");
  // The three lines above were logged without meta and must stay without its keys, even if the
  // worker gets to them only now.
  SetAppMeta(SampleMeta());
  // Set for both of the remaining calls, but only the full line from RecFullWithEnv is expected to
  // show it.
  env.NodeId = "node7";
  WarnfWithEnv(&env, "2", "tid4", "mod", "w");
  RecFullWithEnv(&env, "2", "tid5", "mod", "rec");
  auto l = Lines();
  ASSERT_EQ(l.size(), 5u);

  EXPECT_THAT(Keys(l[0]), ElementsAre("aid", "lgr", "lvl", "mod", "msg", "tid", "time"));
  EXPECT_EQ(l[0]["msg"], "hello x");
  EXPECT_EQ(l[0]["aid"], "acc1");
  EXPECT_EQ(l[0]["lgr"], "ParlovaCore");
  EXPECT_EQ(l[0]["lvl"], "info");

  EXPECT_THAT(Keys(l[1]),
              ElementsAre("aid", "anm", "ano", "cid", "lgr", "lvl", "lyr", "mod", "msg", "tid", "time"));
  EXPECT_EQ(l[1]["lvl"], "error");
  EXPECT_EQ(l[1]["anm"], "Ann");
  EXPECT_EQ(l[1]["cid"], "core9");
  EXPECT_EQ(l[1]["lyr"], "2");
  EXPECT_EQ(l[1]["msg"], "err 5");

  // A process error line: layer "0" and empty account keys.
  EXPECT_EQ(l[2]["lyr"], "0");
  // With no account given, the keys are written with empty texts instead of being left out.
  for (const char* k : {"aid", "ano", "anm", "cid"}) EXPECT_EQ(l[2][k], "") << k;
  EXPECT_FALSE(l[2].contains("nid"));

  const std::vector<std::string> meta_keys{"apv", "arch", "dmd", "did", "dnm", "lng", "mt", "nst", "osv", "pdi", "pid", "sdk"};
  for (const auto& k : meta_keys) {
    EXPECT_TRUE(l[3].contains(k)) << k;
    EXPECT_FALSE(l[0].contains(k)) << k;
  }
  EXPECT_EQ(l[3]["did"], "dev1");
  EXPECT_EQ(l[3]["dnm"], "");  // empty meta texts are still written
  EXPECT_EQ(l[3]["sdk"], "sdk-9");
  EXPECT_FALSE(l[3].contains("cri"));
  EXPECT_FALSE(l[3].contains("nid"));  // simple lines carry no node
  EXPECT_EQ(l[4]["nid"], "node7");
  EXPECT_EQ(l[4]["lvl"], "info");
}

TEST_F(BizTest, LevelsCrashIdAndNetStatus) {
  // SetUp has cleared the meta, so setting the status alone has to create one.
  SetNetStatus("2");
  auto meta = CurrentAppMeta();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->NetStatus, "2");
  AppMeta m = SampleMeta();
  m.CrashId = "crash1";
  SetAppMeta(m);
  TracefWithEnv(nullptr, "0", "t", "m", "trace");
  DebugfWithEnv(nullptr, "0", "t", "m", "debug");
  ProcessWarn("t", "m", "warn");
  ErrorfWithEnv(nullptr, "0", "t", "m", "error");
  FatalfWithEnv(nullptr, "0", "t", "m", "fatal");
  ProcessInfo("t", "m", "info");
  auto l = Lines();
  ASSERT_EQ(l.size(), 6u);
  // Output has fewer levels than the calls: trace is written as debug and fatal as error.
  const char* want[] = {"debug", "debug", "warn", "error", "error", "info"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(l[i]["lvl"], want[i]) << i;
  EXPECT_EQ(l[3]["cri"], "crash1");
  EXPECT_FALSE(l[4].contains("cri"));  // not in fatal full lines
  EXPECT_EQ(l[5]["cri"], "crash1");
  SetNetStatus("3");
  EXPECT_EQ(CurrentAppMeta()->DeviceId, "dev1");  // only the status changes
}

TEST_F(BizTest, NegativeLogLevelWritesNothing) {
  AppMeta m = SampleMeta();
  // A negative level turns off every line, errors included, even with the logger at Trace.
  m.LogLevel = -1;
  SetAppMeta(m);
  ProcessInfo("t", "m", "quiet");
  ErrorfWithEnv(nullptr, "0", "t", "m", "quiet");
  EXPECT_TRUE(Lines().empty());
}

TEST_F(BizTest, MessagesAreFormattedSafely) {
  // A missing argument leaves a marker in the message instead of failing the call.
  ProcessInfo("t", "m", "%s and %d", "only one");
  // The argument itself is not read as a format, so its percent signs and braces come through
  // unchanged.
  ProcessInfo("t", "m", "%s", "100% {literal} %d");
  auto l = Lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0]["msg"], "only one and %!d(MISSING)");
  EXPECT_EQ(l[1]["msg"], "100% {literal} %d");
}

TEST_F(BizTest, OrderKeptUnderConcurrentWriters) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) ProcessInfo(std::to_string(t), "m", "%d", i);
    });
  }
  for (auto& th : threads) th.join();
  auto l = Lines();
  ASSERT_EQ(l.size(), static_cast<size_t>(kThreads * kLines));
  // Threads may interleave freely, so only the order within each one is checked: next[t] is the
  // number expected from thread t, and a lost, repeated or swapped line breaks the count.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : l) {
    const int t = std::stoi(line["tid"].get<std::string>());
    EXPECT_EQ(std::stoi(line["msg"].get<std::string>()), next[t]++);
  }
}

// Lines queued while the meta keeps changing: each line carries the keys of the one meta current at
// its call (never a mix, never a meta replaced before the call), also when the worker writes it
// after later changes.
TEST_F(BizTest, EachLineCarriesTheMetaOfItsCallWhileTheMetaChanges) {
  constexpr int kVersions = 100;
  auto metaOf = [](int v) {
    AppMeta m = SampleMeta();
    m.DeviceId = "d" + std::to_string(v);
    m.AppVersion = "a" + std::to_string(v);
    return m;
  };
  // Set before any thread starts, so even the earliest line has did and apv to read a version
  // from.
  SetAppMeta(metaOf(0));
  // The changer moves on once some lines have been queued under the current meta.
  std::atomic<int> published{0}, queuedSince{0};
  std::thread changer([&] {
    for (int v = 1; v <= kVersions; ++v) {
      while (queuedSince.load() < 4) std::this_thread::yield();
      SetAppMeta(metaOf(v));
      queuedSince.store(0);
      // Must follow SetAppMeta: a writer that reads v here can then rely on the current meta being
      // v or newer, which is what the check on each line rests on.
      published.store(v);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      while (published.load() < kVersions) {
        // Writers pause at eight lines per meta to keep the queue small. This bound has to stay
        // above the four the changer waits for, or both sides would wait forever.
        if (queuedSince.load() >= 8) {
          std::this_thread::yield();
          continue;
        }
        // Read before the call and sent as the message, so the line itself records the oldest
        // version it may carry.
        const int atLeast = published.load();
        ProcessInfo("t", "m", "%d", atLeast);
        ++queuedSince;
      }
    });
  }
  changer.join();
  for (auto& w : writers) w.join();
  // All changes are over by now, so this last line must carry version 100 exactly.
  ProcessInfo("t", "m", "%d", kVersions);
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const std::string did = line["did"], apv = line["apv"];
    // Both texts hold the version after one letter, d7 and a7 for instance, so a line mixing two
    // metas shows different numbers.
    ASSERT_EQ(did.substr(1), apv.substr(1)) << line.dump();
    EXPECT_GE(std::stoi(did.substr(1)), std::stoi(line["msg"].get<std::string>())) << line.dump();
  }
  EXPECT_EQ(lines.back()["did"], "d" + std::to_string(kVersions));
}

// A deferred message is made on the log worker, in call order with the other lines, and not at
// all for a level the logger does not write or while the meta turns lines off.
TEST_F(BizTest, DeferredMessagesAreMadeOnTheWorkerOnlyForWrittenLines) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> made{0}, madeOnCaller{0};
  // The text is copied because it is used after the call returns. The counters are held by
  // reference, so the queue has to be flushed before the test ends.
  auto maker = [&](std::string text) {
    return MessageMaker([&, text] {
      ++made;
      if (std::this_thread::get_id() == caller) ++madeOnCaller;
      return text;
    });
  };
  ProcessInfo("t", "m", "first");
  bizLogDeferred(static_cast<int>(BizLevel::Debug), LineForm::Simple, nullptr, "0", "t", "m", maker("second"));
  ProcessInfo("t", "m", "third");
  auto l = Lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1]["msg"], "second");
  EXPECT_EQ(l[1]["lvl"], "debug");
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(madeOnCaller.load(), 0);

  // The same hook goes into the new logger, so the three earlier lines stay in it and the final
  // count is still 3.
  vylog::Init(vylog::Level::Info, "ParlovaCore", nullptr, {hook_});
  bizLogDeferred(static_cast<int>(BizLevel::Trace), LineForm::Simple, nullptr, "0", "t", "m", maker("not written"));
  bizLogDeferred(static_cast<int>(BizLevel::Debug), LineForm::Full, nullptr, "0", "t", "m", maker("not written"));
  AppMeta off = SampleMeta();
  // The logger at Info would write an error line, so only the meta can stop the next call.
  off.LogLevel = -1;
  SetAppMeta(off);
  bizLogDeferred(static_cast<int>(BizLevel::Error), LineForm::Full, nullptr, "0", "t", "m", maker("lines off"));
  EXPECT_EQ(Lines().size(), 3u);
  EXPECT_EQ(made.load(), 1);
}

TEST(BizEnabled, FollowsTheLoggerLevelAndTheMeta) {
  struct Case {
    vylog::Level logger;
    int32_t metaLevel;
    std::vector<bool> want;  // trace, debug, info, warn, error, fatal
  };
  // A logger at Debug also enables biz trace, since those lines are written at debug level. A meta
  // level of 0 restricts nothing, while -1 turns off all six.
  const std::vector<Case> cases = {
      {vylog::Level::Trace, 0, {true, true, true, true, true, true}},
      {vylog::Level::Debug, 0, {true, true, true, true, true, true}},
      {vylog::Level::Info, 0, {false, false, true, true, true, true}},
      {vylog::Level::Error, 0, {false, false, false, false, true, true}},
      {vylog::Level::Trace, -1, {false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    vylog::Init(c.logger, "", nullptr, {std::make_shared<vylog::MemoryHook>()});
    AppMeta meta;
    meta.LogLevel = c.metaLevel;
    SetAppMeta(meta);
    std::vector<bool> got;
    for (int level = 0; level <= 5; ++level) got.push_back(Enabled(level));
    EXPECT_EQ(got, c.want) << static_cast<int>(c.logger) << " " << c.metaLevel;
  }
  ClearAppMeta();
  // Without any meta the logger alone decides, and it is still the Trace one from the last row.
  EXPECT_TRUE(Enabled(BizLevel::Error));
  vylog::ResetToDefault();
}

// Starts workers as the library does, counting them; a start that fails while `refuse` is set.
std::atomic<int> g_starts{0};
std::atomic<bool> g_refuseStarts{false};
errs::Error countedExecutorStart(std::function<void()> work) {
  // Counted before the refusal, so failed starts are included.
  ++g_starts;
  if (g_refuseStarts) return errs::New("no thread to be had");
  return executor::Go(std::move(work));
}

TEST(SerialQueueTest, LaterTasksReuseTheWorkerThread) {
  SetWorkerStart(&executor::Go);
  // Counted from here: lines written by earlier tests may keep the log worker's thread busy.
  const uint64_t started = executor::Shared().stats().started;
  SerialQueue q;
  std::set<std::thread::id> threads;
  std::mutex mu;
  for (int round = 0; round < 20; ++round) {
    q.Dispatch([&](std::stop_token) {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    });
    // Waiting in every round lets the worker finish, so each dispatch needs a new start; the
    // single thread id then shows that the executor reused its thread.
    q.WaitIdle();
  }
  EXPECT_EQ(threads.size(), 1u);
  // The count stays at zero if the executor already had an idle thread, and is one otherwise.
  EXPECT_LE(executor::Shared().stats().started - started, 1u);
  SetWorkerStart(nullptr);
}

// Workers start through the installed start, or on threads of their own without one; a start that
// fails leaves the task queued for the next dispatch, which tries again.
TEST(SerialQueueTest, WorkersStartThroughTheInstalledStart) {
  std::vector<int> ran;
  {
    SerialQueue own;
    own.Dispatch([&](std::stop_token) { ran.push_back(0); });
    own.WaitIdle();
  }
  SetWorkerStart(&countedExecutorStart);
  g_starts = 0;
  SerialQueue q;
  q.Dispatch([&](std::stop_token) { ran.push_back(1); });
  q.WaitIdle();
  EXPECT_EQ(g_starts.load(), 1);

  q.Cancel();
  SerialQueue refused;
  g_refuseStarts = true;
  testing::internal::CaptureStderr();
  // The failed start is reported on stderr and by the false result, but task 2 stays in the queue.
  EXPECT_FALSE(refused.Dispatch([&](std::stop_token) { ran.push_back(2); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vylog biz logQueue panic: no thread to be had\n");
  g_refuseStarts = false;
  // This start succeeds, and its worker takes the waiting task 2 before task 3.
  EXPECT_TRUE(refused.Dispatch([&](std::stop_token) { ran.push_back(3); }));
  refused.WaitIdle();
  // One start for q, one refused and one successful for the other queue.
  EXPECT_EQ(g_starts.load(), 3);
  EXPECT_THAT(ran, ElementsAre(0, 1, 2, 3));
  SetWorkerStart(nullptr);
}

TEST(SerialQueueTest, ThrowingTaskIsReportedAndTheQueueGoesOn) {
  SerialQueue q;
  std::vector<int> ran;
  testing::internal::CaptureStderr();
  q.Dispatch([&](std::stop_token) { ran.push_back(1); });
  q.Dispatch([](std::stop_token) { throw std::runtime_error("task broke"); });
  // An empty task is passed over without a report, so stderr holds only the line for the
  // exception.
  q.Dispatch(nullptr);
  q.Dispatch([&](std::stop_token) { ran.push_back(3); });
  q.WaitIdle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "vylog biz logQueue panic: task broke\n");
  EXPECT_THAT(ran, ElementsAre(1, 3));

  // A new worker starts for the next dispatch; after Cancel tasks are dropped.
  q.Dispatch([&](std::stop_token) { ran.push_back(4); });
  q.WaitIdle();
  q.Cancel();
  // Dispatching after Cancel is harmless: the task is dropped and WaitIdle still returns.
  q.Dispatch([&](std::stop_token) { ran.push_back(5); });
  q.WaitIdle();
  EXPECT_THAT(ran, ElementsAre(1, 3, 4));
}

}  // namespace
}  // namespace pc::biz
