/*
 * Follows commands from the dispatch functions through a bounded queue to the listener loop that
 * hands them to a worker. A post into a full queue blocks its caller, so those tests post from a
 * second thread and wait for its timer before moving the fake clock or making room. The listener
 * also runs on its own thread, and it has to be cancelled before it is joined. Results are read
 * from the queue, from the worker's record of handled commands and from log entries captured by a
 * hook.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "pkg/common/caller.h"
#include "pkg/common/dispatch.h"
#include "pkg/common/do_listener.h"
#include "pkg/timer/fake_clock.h"
#include "vylog/vylog.h"

namespace pc::common {
namespace {

using namespace std::chrono_literals;

// Entries arrive from the listener and posting threads as well as from the test itself, so writing
// and searching share one lock. With returns copies, which stay valid while more entries are
// added.
class CaptureHook final : public vylog::Hook {
 public:
  errs::Error Fire(const vylog::Entry& entry, std::string_view) override {
    std::lock_guard lock(mu);
    entries.push_back(entry);
    return nullptr;
  }
  std::vector<vylog::Level> Levels() const override { return {}; }
  std::vector<vylog::Entry> With(std::string_view msg) {
    std::lock_guard lock(mu);
    std::vector<vylog::Entry> out;
    for (auto& e : entries)
      if (e.Message == msg) out.push_back(e);
    return out;
  }
  std::mutex mu;
  std::vector<vylog::Entry> entries;
};

class CommandChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logger state is shared by the whole process, so it is reset before and after each test. The
    // Debug level keeps low-level records from being filtered out before they reach the hook.
    vylog::ResetToDefault();
    vylog::Init(vylog::Level::Debug, "", nullptr, {hook});
  }
  void TearDown() override { vylog::ResetToDefault(); }

  // The test framework builds a new fixture for every test, so captured entries and clock time
  // start afresh each time.
  std::shared_ptr<CaptureHook> hook = std::make_shared<CaptureHook>();
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  ccontext::ContextPtr ctx = ccontext::Context::Background();
};

TEST_F(CommandChannelTest, PostWithRoomReturnsAtOnce) {
  auto q = CmdQueue::Make(kCmdQueueCapacity, clock);
  EXPECT_EQ(DispatchIMSync(ctx, {"c1", "c2"}, q), nullptr);
  EXPECT_EQ(clock->PendingTimers(), 0u);  // no timer needed while there is room
  ASSERT_EQ(q->Size(), 1u);
  auto ok = hook->With("sendCmd channel success");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].fields.at("cmd"), "imMessageSync");
  EXPECT_EQ(ok[0].fields.at("value"), nlohmann::json({"c1", "c2"}));
  // The sender is named by function and line.
  EXPECT_NE(ok[0].fields.at("caller").get<std::string>().find("PostWithRoomReturnsAtOnce"), std::string::npos);
}

TEST_F(CommandChannelTest, FullQueueTimesOutAfterTheSendTimeoutAndStaysUnchanged) {
  // Two commands fill the queue, so the third has to wait for room.
  auto q = CmdQueue::Make(2, clock);
  ASSERT_EQ(DispatchSyncData(ctx, q), nullptr);
  ASSERT_EQ(DispatchConnected(ctx, q), nullptr);
  auto post = std::async(std::launch::async, [&] { return DispatchWakeUp(ctx, q); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  // One millisecond short of the limit the post must still be pending; the last millisecond then
  // ends it. Checking both sides pins the timeout to its exact value.
  clock->Advance(kSendCmdTimeout.Get() - 1ms);
  EXPECT_EQ(post.wait_for(0ms), std::future_status::timeout);
  clock->Advance(1ms);
  auto err = post.get();
  EXPECT_TRUE(errs::Is(err, ErrSendCmdTimeout()));
  EXPECT_EQ(errs::Text(err), "send cmd timeout");
  // The command that timed out was not added: the two earlier ones are still the only ones queued.
  EXPECT_EQ(q->Size(), 2u);
  auto lines = hook->With("sendCmd channel timeout");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, vylog::Level::Error);
  EXPECT_EQ(lines[0].fields.at("cmd"), "wakeUpDataSync");
  for (auto key : {"caller", "value", "error"}) EXPECT_TRUE(lines[0].fields.contains(key)) << key;
}

TEST_F(CommandChannelTest, FullQueueAcceptsOnceRoomAppearsBeforeTheTimeout) {
  auto q = CmdQueue::Make(1, clock);
  ASSERT_EQ(DispatchSyncData(ctx, q), nullptr);
  auto post = std::async(std::launch::async, [&] { return DispatchConnected(ctx, q); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  // Taking the oldest command makes room, which lets the waiting sender finish without any
  // movement of the clock.
  auto first = q->Receive(*ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Cmd, "syncData");
  EXPECT_EQ(post.get(), nullptr);
  EXPECT_EQ(clock->PendingTimers(), 0u);  // the timer was stopped
  EXPECT_EQ(q->Receive(*ctx)->Cmd, "connSuccess");
}

TEST_F(CommandChannelTest, OverriddenTimeoutAndCapacityFloor) {
  // The shorter timeout applies while this object lives, here until the end of the test, so
  // advancing by 50ms is enough.
  timer::TimingConstant::Override shorter(kSendCmdTimeout, 50ms);
  // A capacity of 0 is raised to 1. One post therefore succeeds and the second one has to wait.
  auto q = CmdQueue::Make(0, clock);
  EXPECT_EQ(q->Capacity(), 1u);
  ASSERT_EQ(DispatchSyncData(ctx, q), nullptr);
  auto post = std::async(std::launch::async, [&] { return DispatchSyncData(ctx, q); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(50ms);
  EXPECT_TRUE(errs::Is(post.get(), ErrSendCmdTimeout()));
}

TEST_F(CommandChannelTest, PayloadsOfTheVocabulary) {
  struct PullMsgs {
    int n = 0;
  };
  using CmdNewMsg = CmdNewMsgComeToConversationOf<PullMsgs>;
  auto q = CmdQueue::Make(10, clock);
  // The message type is a template parameter, and the receiver has to read the payload back as
  // that same type. A sync flag command reuses the new-message type with an empty message map and
  // only the flag set.
  ASSERT_EQ(DispatchSyncFlag<CmdNewMsg>(ctx, 1001, q), nullptr);
  ASSERT_EQ(DispatchUpdateConversation(ctx, "cid", 3, SourceIDAndSessionType{"u", 100, "", "nick"}, q), nullptr);
  CmdNewMsg batch;
  batch.Msgs["c1"] = PullMsgs{2};
  ASSERT_EQ(DispatchNewMessage(ctx, batch, q), nullptr);

  auto flag = q->Receive(*ctx);
  EXPECT_EQ(flag->Cmd, "syncFlag");
  ASSERT_NE(flag->Value.Get<CmdNewMsg>(), nullptr);
  EXPECT_TRUE(flag->Value.Get<CmdNewMsg>()->Msgs.empty());
  EXPECT_EQ(flag->Value.Get<CmdNewMsg>()->SyncFlag, 1001);

  auto upd = q->Receive(*ctx);
  EXPECT_EQ(upd->Cmd, "updateConversation");
  auto* node = upd->Value.Get<UpdateConNode>();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->ConID, "cid");
  EXPECT_EQ(node->Action, 3);
  // Args is type-erased, so the cast has to name exactly the type that was passed to the dispatch
  // call; another type would throw.
  EXPECT_EQ(std::any_cast<SourceIDAndSessionType>(node->Args).Nickname, "nick");

  auto msg = q->Receive(*ctx);
  EXPECT_EQ(msg->Cmd, "newMsgCome");
  EXPECT_EQ(msg->Value.Get<CmdNewMsg>()->Msgs.at("c1").n, 2);
  // The command carries the context it was posted with, so the receiving side can go on using it.
  EXPECT_EQ(msg->Ctx, ctx);
}

// Records handled commands; throws on "boom"; signals each handled command.
class RecordingWorker final : public CommandWorker {
 public:
  explicit RecordingWorker(CmdQueuePtr q) : q_(std::move(q)) {}
  CmdQueuePtr GetCh() override { return q_; }
  // The command is recorded before the handler throws or blocks, so WaitHandled also counts
  // commands whose handler has not finished. The lock is released before the notification, so a
  // woken thread can take it at once.
  void Work(Cmd2Value cmd) override {
    {
      std::lock_guard lock(mu_);
      handled_.push_back(cmd.Cmd + ":" + (cmd.Value.Get<std::string>() ? *cmd.Value.Get<std::string>() : ""));
    }
    cv_.notify_all();
    if (*cmd.Value.Get<std::string>() == "boom") throw std::runtime_error("handler failed");
    if (*cmd.Value.Get<std::string>() == "block") {
      std::unique_lock lock(mu_);
      // Waiting gives up the lock, so Handled and Release can still be called from the test
      // thread. The flag also covers a release that came before the wait began.
      cv_.wait(lock, [&] { return released_; });
    }
  }
  void WaitHandled(size_t n) {
    std::unique_lock lock(mu_);
    // The condition is checked before sleeping, so commands handled before this call count too.
    // Release notifies the same condition variable, and the size check filters out such wake-ups.
    cv_.wait(lock, [&] { return handled_.size() >= n; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::string> Handled() {
    std::lock_guard lock(mu_);
    return handled_;
  }

 private:
  CmdQueuePtr q_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> handled_;
  bool released_ = false;
};

// Sends a command named "c" with a string payload, the type that RecordingWorker reads back.
// Posting "one" is therefore recorded as "c:one".
errs::Error Post(const ccontext::ContextPtr& ctx, const CmdQueuePtr& q, std::string v) {
  return sendCmdToChan(q, Cmd2Value{"c", CmdValue(std::move(v)), "", ctx}, kSendCmdTimeout.Get());
}

TEST_F(CommandChannelTest, ListenerHandlesInOrderAndSurvivesAThrowingHandler) {
  auto q = CmdQueue::Make(10, clock);
  RecordingWorker w(q);
  auto [loopCtx, cancel] = ccontext::WithCancel(ctx);
  std::thread loop([&, c = loopCtx] { DoListener(c, w); });
  ASSERT_EQ(Post(ctx, q, "one"), nullptr);
  ASSERT_EQ(Post(ctx, q, "boom"), nullptr);
  ASSERT_EQ(Post(ctx, q, "two"), nullptr);
  // All three must have reached the worker before the cancel; otherwise the loop could stop with
  // "two" still in the queue.
  w.WaitHandled(3);
  cancel();
  loop.join();
  EXPECT_EQ(w.Handled(), (std::vector<std::string>{"c:one", "c:boom", "c:two"}));
  auto panics = hook->With("DoListener panic");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].level, vylog::Level::Warn);
  // The exception's text is followed by a line break and further text, so only the beginning is
  // compared.
  EXPECT_TRUE(panics[0].fields.at("panic info").get<std::string>().starts_with("panic: handler failed\n"));
  EXPECT_EQ(hook->With("recv cmd").size(), 3u);
  // Three commands were received but only two completed: the one whose handler threw gets no
  // completion record.
  EXPECT_EQ(hook->With("done cmd").size(), 2u);
}

TEST_F(CommandChannelTest, CancellationLeavesQueuedCommandsUnhandled) {
  auto q = CmdQueue::Make(10, clock);
  RecordingWorker w(q);
  auto [loopCtx, cancel] = ccontext::WithCancel(ctx);
  // This command holds the loop inside the worker, so the two later ones are certain to be queued
  // and untouched when the cancel arrives.
  ASSERT_EQ(Post(ctx, q, "block"), nullptr);
  std::thread loop([&, c = loopCtx] { DoListener(c, w); });
  w.WaitHandled(1);
  ASSERT_EQ(Post(ctx, q, "later1"), nullptr);
  ASSERT_EQ(Post(ctx, q, "later2"), nullptr);
  // The order matters: if the worker were released first, the loop could pick up "later1" before
  // it saw the cancellation.
  cancel();
  w.Release();
  loop.join();
  EXPECT_EQ(w.Handled(), (std::vector<std::string>{"c:block"}));
  EXPECT_EQ(q->Size(), 2u);
  EXPECT_EQ(hook->With("conversation done sdk logout.....").size(), 1u);
}

TEST(GetCaller, NamesAFrameOrFailsBeyondTheStack) {
  // A depth beyond the end of the stack and a negative one both give a fixed text instead of
  // failing.
  EXPECT_EQ(GetCaller(100000), "runtime.caller.failed");
  EXPECT_EQ(GetCaller(-1), "runtime.caller.failed");
  // Named like a frame of a stack text: the function from the module's own symbol table, the
  // module and the offset from its load address.
  std::string self = GetCaller(1);
  // The module is this test program, whatever it is called.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::regex form(R"(pc::common::.*GetCaller_NamesAFrameOrFailsBeyondTheStack_Test::TestBody\(\) )" +
                        program + R"(:0x[0-9a-f]+)");
  // The whole text has to match, so anything before the function name or after the hexadecimal
  // offset would fail the test.
  EXPECT_TRUE(std::regex_match(self, form)) << self;
}

TEST(LocationText, QualifiedNameAndLine) {
  auto loc = std::source_location::current();
  std::string text = LocationText(loc);
  EXPECT_TRUE(text.ends_with(":" + std::to_string(loc.line()))) << text;
  EXPECT_NE(text.find("TestBody"), std::string::npos) << text;
}

}  // namespace
}  // namespace pc::common
