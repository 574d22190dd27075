/*
 * Exercises the message send queue from submission to the reported outcome. A task carries a
 * context with a callback, a message and a function that stands for the real send; submitting
 * gives it a lane and, if it is ordered, a number and a deadline, then a worker runs the function
 * and the result goes to the callback. A gate keeps workers busy and a test clock moves the waits,
 * so full queues, measured durations and closing happen on demand. The rate estimator, the error
 * translation and the upload checks are also called directly.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "compat/errcode/errcode.h"
#include "host_fixture.h"
#include "internal/conversation_msg/send_gate.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::conversation_msg::testing {
namespace {

using namespace std::chrono_literals;

// Every outcome the queue reports, in order; tests wait for a count.
class RecordingSendCallback final : public omb_rix_sdk_callback::SendMsgCallBack {
 public:
  // On success the code stays 0 and the text is the message passed to OnSuccess; on failure the
  // text is the error message.
  struct Call {
    bool success = false;
    int32_t code = 0;
    std::string text;
  };
  void OnError(int32_t code, const std::string& message) override { Add({false, code, message}); }
  void OnProgress(int) override {}
  void OnSuccess(const std::string& message) override { Add({true, 0, message}); }

  // Returns a copy, so a test can go through the outcomes while workers are still adding more.
  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Returns true at n or more calls, so it does not rule out surplus ones; tests that need an
  // exact number compare the size of Calls afterwards. After 30 seconds without enough calls it
  // returns false, so a lost outcome fails the test and does not hang it.
  bool WaitCount(size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return calls_.size() >= n; });
  }

 private:
  void Add(Call c) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(c));
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
};

// A gate the work of a task waits on, so tests decide when workers are busy and when they finish.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Counts itself in before it blocks, so WaitWaiting(n) returning true means n tasks are really
  // running on workers. The count is of arrivals and never goes down, and once the gate is open
  // later tasks pass straight through. The time limit keeps a worker from being stuck for good.
  void Pass() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait_for(lock, 30s, [&] { return open_; });
  }
  bool WaitWaiting(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// The context key holds the callback as the engine's callback type, as the host layer puts it.
ccontext::ContextPtr WithCallback(const ccontext::ContextPtr& ctx, std::shared_ptr<RecordingSendCallback> cb) {
  return ccontext::WithSendMessageCallback(ctx, std::shared_ptr<omb_rix_sdk_callback::SendMsgCallBack>(std::move(cb)));
}

class MessageSenderTest : public HostFixture {
 protected:
  ccontext::ContextPtr CallbackCtx() { return WithCallback(Ctx(), callback); }

  sendTaskPtr Task(sdk_struct::MsgStruct msg, sendTask::Exec exec) {
    auto t = std::make_shared<sendTask>();
    // Tasks share the fixture's callback by default. A test that must tell its outcomes apart
    // replaces the context before it submits the task.
    t->ctx = CallbackCtx();
    t->msg = std::make_shared<sdk_struct::MsgStruct>(std::move(msg));
    t->exec = std::move(exec);
    return t;
  }
  static sdk_struct::MsgStruct Text(std::string id = "c1") {
    sdk_struct::MsgStruct m;
    m.ClientMsgID = std::move(id);
    m.ContentType = 101;
    return m;
  }
  // Only the size of the source picture is set, since that is the size the queue takes as the
  // picture's media size.
  static sdk_struct::MsgStruct PictureOf(int64_t size) {
    sdk_struct::MsgStruct m;
    m.ContentType = 102;
    m.PictureElem.emplace().SourcePicture.emplace().Size = size;
    return m;
  }
  static sendTask::Exec Succeed() {
    return [](const ccontext::ContextPtr&) -> std::expected<sdk_struct::MsgStruct, errs::Error> {
      return sdk_struct::MsgStruct{};
    };
  }

  std::shared_ptr<RecordingSendCallback> callback = std::make_shared<RecordingSendCallback>();
};

TEST(ThresholdEstimator, LearnsThreeTimesTheRateSmoothedAndClamped) {
  struct Case {
    const char* name;
    int64_t size;
    timer::Duration elapsed;
    double want;
  };
  // One MiB in 2 s is 524288 bytes per second; three times that is 1572864, and 0.4 of the old
  // 16384 plus 0.6 of it gives 950272. The sample is clamped to 4096..8388608 before smoothing, so
  // one extreme send moves the value only part of the way: 5039718.4 for the fast one, 9011.2 for
  // the slow one. A size or time that is not positive teaches nothing.
  const Case cases[] = {
      {"one MiB in two seconds", 1048576, 2s, 0.4 * 16384 + 0.6 * 1572864},
      {"no size", 0, 2s, 16384},
      {"negative size", -5, 2s, 16384},
      {"no time", 1048576, 0s, 16384},
      {"a very fast send is clamped", int64_t{1} << 40, 1s, 0.4 * 16384 + 0.6 * 8388608},
      {"a very slow send is clamped", 1, 10s, 0.4 * 16384 + 0.6 * 4096},
  };
  for (const auto& c : cases) {
    thresholdEstimator e;
    EXPECT_EQ(e.Current(), 16384) << c.name;
    e.Update(c.size, c.elapsed);
    EXPECT_DOUBLE_EQ(e.value(), c.want) << c.name;
  }
  thresholdEstimator e;
  // Each update closes 60 percent of the remaining gap, so after 200 of them the value has settled
  // on the upper clamp.
  for (int i = 0; i < 200; ++i) e.Update(int64_t{1} << 40, 1ms);
  EXPECT_DOUBLE_EQ(e.Current(), 8388608);
}

TEST_F(MessageSenderTest, DecorateGivesLanesSizesOrderNumbersAndTheOrderInformation) {
  auto sender = engine->getSender();
  struct Case {
    const char* name;
    sdk_struct::MsgStruct msg;
    int32_t lane;
    int64_t size;
    bool ordered;
    int64_t seq;
  };
  sdk_struct::MsgStruct video;
  video.ContentType = 104;
  // Only the snapshot size is given, so the expected 5000 can come from nowhere else.
  video.VideoElem.emplace().SnapshotSize = 5000;
  sdk_struct::MsgStruct sound;
  sound.ContentType = 103;
  sound.SoundElem.emplace().DataSize = 100;
  sdk_struct::MsgStruct file;
  file.ContentType = 105;
  file.FileElem.emplace().FileSize = 16385;
  sdk_struct::MsgStruct noElem;
  noElem.ContentType = 102;
  sdk_struct::MsgStruct custom;
  custom.ContentType = 110;
  // The order of the cases matters, because one sender numbers each lane across all of them. Lane
  // 2 gives 1 to the picture at the limit, 2 to the video, 3 to the sound and 4 to the media
  // without an element; the two unordered tasks take no number and leave no gap. The limit is
  // still the starting 16384, so 16384 is ordered and 16385 is not.
  std::vector<Case> cases;
  cases.push_back({"text", Text(), 1, 0, true, 1});
  cases.push_back({"picture above the limit", PictureOf(20000), 2, 20000, false, 0});
  cases.push_back({"picture at the limit", PictureOf(16384), 2, 16384, true, 1});
  cases.push_back({"video falls back to the snapshot size", video, 2, 5000, true, 2});
  cases.push_back({"sound", sound, 2, 100, true, 3});
  cases.push_back({"file above the limit", file, 2, 16385, false, 0});
  cases.push_back({"media without its element", noElem, 2, 0, true, 4});
  cases.push_back({"custom goes on the text lane", custom, 1, 0, true, 2});
  for (auto& c : cases) {
    sendTask task;
    task.ctx = Ctx();
    task.msg = std::make_shared<sdk_struct::MsgStruct>(c.msg);
    task.enqueueAt = clock->Now();
    sender->decorate(task);
    EXPECT_EQ(task.lane, c.lane) << c.name;
    EXPECT_EQ(task.mediaSize, c.size) << c.name;
    EXPECT_EQ(task.ordered, c.ordered) << c.name;
    EXPECT_EQ(task.seq, c.seq) << c.name;
    auto info = ccontext::GetSendOrderInfo(task.ctx.get());
    // An unordered task carries no order information in its context, and its deadline keeps the
    // default value.
    if (!c.ordered) {
      EXPECT_EQ(info, nullptr) << c.name;
      EXPECT_EQ(task.deadline, timer::TimePoint{}) << c.name;
      continue;
    }
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(static_cast<int32_t>(info->Lane), c.lane) << c.name;
    EXPECT_TRUE(info->Ordered) << c.name;
    EXPECT_EQ(info->Seq, c.seq) << c.name;
    // The deadline is counted from the time of queueing and has to be the same in the context and
    // in the task.
    EXPECT_EQ(info->Deadline, task.enqueueAt + 3s) << c.name;
    EXPECT_EQ(task.deadline, task.enqueueAt + 3s) << c.name;
  }
}

TEST_F(MessageSenderTest, ErrorsReachTheCallbackWithTheirCodeOrAs10005) {
  struct Case {
    const char* name;
    errs::Error err;
    int32_t code;
    std::string text;  // empty: the error's full text
  };
  // The code survives only when the outermost error is itself a coded one; its detail is dropped,
  // so the wrapped network error reads just "Network error". Anything wrapped around a coded
  // error, and the upload cancel 50130, is reported as 10005 with the full text.
  const Case cases[] = {
      {"a coded error", sdkerrs::ErrArgs(), 10002, "Invalid input arguments"},
      {"a coded error with its stack", sdkerrs::ErrMsgRepeated()->Wrap(), 10204,
       "Only failed messages can be resent"},
      {"a coded error with detail", sdkerrs::ErrNetwork()->WrapMsg("connection closed,conning..."), 10000,
       "Network error"},
      {"a wrapper around a coded error", errs::WrapMsg(sdkerrs::ErrArgs(), "checking"), 10005, ""},
      {"a plain error", errs::New("picture platform upload required"), 10005, "picture platform upload required"},
      {"an upload cancel", errcode::New(50130), 10005, ""},
  };
  for (const auto& c : cases) {
    auto cb = std::make_shared<RecordingSendCallback>();
    notifySendError(WithCallback(Ctx(), cb), c.err);
    auto calls = cb->Calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_FALSE(calls[0].success) << c.name;
    EXPECT_EQ(calls[0].code, c.code) << c.name;
    EXPECT_EQ(calls[0].text, c.text.empty() ? errs::Text(c.err) : c.text) << c.name;
  }
  notifySendError(Ctx(), errs::New("nobody listens"));  // no callback: nothing, no crash
  notifySendSuccess(Ctx(), Text());
}

TEST_F(MessageSenderTest, AFullQueueRefusesAfterOneHundredWaitsAndLosesTheOrderNumber) {
  auto sender = engine->getSender();
  const auto workers = static_cast<int>(sender->workerCount());
  EXPECT_GE(workers, 4);
  Gate gate;
  // The tasks hold the gate by reference, so they must all have finished before the test returns;
  // closing the sender below sees to that.
  auto blocked = [&gate](const ccontext::ContextPtr&) -> std::expected<sdk_struct::MsgStruct, errs::Error> {
    gate.Pass();
    return sdk_struct::MsgStruct{};
  };
  for (int i = 0; i < workers; ++i) ASSERT_EQ(sender->submit(Task(Text(), blocked)), nullptr);
  // Each worker must be seen holding a task before the queue is filled. Otherwise a worker could
  // still take one from the queue and free a place, and the next submit would not find it full.
  ASSERT_TRUE(gate.WaitWaiting(workers));
  for (size_t i = 0; i < kSendQueueCapacity; ++i) ASSERT_EQ(sender->submit(Task(Text(), blocked)), nullptr);
  const int64_t before = sender->lastSeq(kTextLane);

  // This submit blocks on the test clock, so it runs on its own thread while this one moves the
  // clock.
  auto refused = std::async(std::launch::async, [&] { return sender->submit(Task(Text(), blocked)); });
  for (int i = 0; i < kSubmitAttempts; ++i) {
    // The clock may advance only once the submit has set its timer. An earlier advance would not
    // count for that wait, and the loop would fall out of step with the attempts.
    ASSERT_TRUE(clock->WaitForTimerDueIn(kSubmitRetryWait)) << "attempt " << i;
    clock->Advance(kSubmitRetryWait);
  }
  auto err = refused.get();
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("send task queue full"), std::string::npos) << errs::Text(err);
  // The number is given before the queue is known to have room and is not handed back, so a
  // refused task leaves a gap in its lane.
  EXPECT_EQ(sender->lastSeq(kTextLane), before + 1);  // the refused task took its number

  gate.Open();
  ASSERT_TRUE(callback->WaitCount(static_cast<size_t>(workers) + kSendQueueCapacity));
  sender->Close();
  // The exact count is taken after Close, when no worker can report any more. It shows that the
  // refused task reached only the caller of submit and not the callback.
  EXPECT_EQ(callback->Calls().size(), static_cast<size_t>(workers) + kSendQueueCapacity);
}

TEST_F(MessageSenderTest, OnlyOrderedMediaThatSucceededTeachTheEstimator) {
  struct Case {
    const char* name;
    sdk_struct::MsgStruct msg;
    bool fails;
    bool learns;
  };
  const Case cases[] = {
      {"ordered media that succeeded", PictureOf(16000), false, true},
      {"ordered media that failed", PictureOf(16000), true, false},
      {"unordered media", PictureOf(20000), false, false},
      {"a text", Text(), false, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own engine, because the estimator keeps what it has learned and would
    // carry it into the next case.
    auto local = Conversation::NewConversation(nullptr, syncerQueue, eventQueue, nullptr, nullptr, nullptr,
                                               ConversationOptions{clock, nullptr});
    auto sender = local->getSender();
    auto cb = std::make_shared<RecordingSendCallback>();
    auto task = Task(c.msg, [&](const ccontext::ContextPtr&) -> std::expected<sdk_struct::MsgStruct, errs::Error> {
      // Moving the clock inside the send makes the measured time exactly 2 s. For 16000 bytes that
      // is 8000 per second, three times is 24000, and smoothing with 16384 gives 20953.6.
      clock->Advance(2s);
      if (c.fails) return std::unexpected(errs::New("failed"));
      return sdk_struct::MsgStruct{};
    });
    task->ctx = WithCallback(Ctx(), cb);
    ASSERT_EQ(sender->submit(task), nullptr) << c.name;
    ASSERT_TRUE(cb->WaitCount(1)) << c.name;
    EXPECT_EQ(cb->Calls()[0].success, !c.fails) << c.name;
    const double want = c.learns ? 0.4 * 16384 + 0.6 * (3 * 8000.0) : 16384;
    // The callback is the only thing waited for, so the estimator has to be updated before the
    // outcome is reported.
    EXPECT_DOUBLE_EQ(sender->estimator().value(), want) << c.name;
  }
}

TEST_F(MessageSenderTest, FailuresMarkTheSendingCopyUnlessTheUploadWasCancelled) {
  struct Case {
    const char* name;
    errs::Error err;
    int32_t wantStatus;
  };
  // A cancel is recognised by its code 50130 or by its string code alone, as in the last case,
  // whose number is 1. The row then keeps status 1, while other failures set it to 3; the callback
  // hears 10005 in every case.
  const Case cases[] = {
      {"a failure", errs::New("broken"), 3},
      {"an upload cancel", errcode::New(50130), 1},
      {"an upload cancel by its string code", errcode::NewRaw(1, "err_up_cancel", "cancelled"), 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id for each case keeps the status left by one from being taken for the result of the
    // next.
    const std::string id = "m" + std::to_string(++n);
    auto row = Message(100, "u2", id, 1000 + n, 0);
    row.SendID = "u1";
    row.RecvID = "u2";
    row.Status = 1;
    StoreMessage(row);
    auto msg = AsMsg(row);
    auto cb = std::make_shared<RecordingSendCallback>();
    auto task = Task(msg, [&](const ccontext::ContextPtr&) -> std::expected<sdk_struct::MsgStruct, errs::Error> {
      return std::unexpected(c.err);
    });
    task->ctx = WithCallback(Ctx(), cb);
    ASSERT_EQ(engine->getSender()->submit(task), nullptr);
    ASSERT_TRUE(cb->WaitCount(1)) << c.name;
    EXPECT_FALSE(cb->Calls()[0].success) << c.name;
    EXPECT_EQ(cb->Calls()[0].code, 10005) << c.name;
    EXPECT_EQ(StoredMessage(100, "u2", id).Status, c.wantStatus) << c.name;
  }
}

TEST_F(MessageSenderTest, ClosingFailsTheWaitingTasksAndRefusesNewOnes) {
  auto sender = engine->getSender();
  const auto workers = static_cast<int>(sender->workerCount());
  Gate gate;
  auto blocked = [&gate](const ccontext::ContextPtr&) -> std::expected<sdk_struct::MsgStruct, errs::Error> {
    gate.Pass();
    return sdk_struct::MsgStruct{};
  };
  for (int i = 0; i < workers; ++i) ASSERT_EQ(sender->submit(Task(Text(), blocked)), nullptr);
  ASSERT_TRUE(gate.WaitWaiting(workers));
  auto row = Message(100, "u2", "waiting", 1000, 0);
  row.SendID = "u1";
  row.RecvID = "u2";
  row.Status = 1;
  StoreMessage(row);
  // All workers are held by the gate, so this task stays in the queue and is the one that closing
  // has to fail.
  ASSERT_EQ(sender->submit(Task(AsMsg(row), blocked)), nullptr);

  // The workers end only once their tasks return; Close waits for them, so every task in hand
  // has been reported when it returns.
  auto closing = std::async(std::launch::async, [&] { sender->Close(); });
  // Real time is used here because the wait is for another thread, which the test clock does not
  // drive.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!sender->Closed() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // The gate may open only after the sender counts as closed. A worker released earlier could take
  // the waiting task and finish it as a normal success.
  ASSERT_TRUE(sender->Closed());
  gate.Open();
  closing.get();

  auto calls = callback->Calls();
  // The tasks already on workers still succeed; only the one left in the queue is reported as
  // logged out, and its stored row goes from 1 to 3.
  ASSERT_EQ(calls.size(), static_cast<size_t>(workers) + 1);
  size_t loggedOut = 0;
  for (const auto& c : calls) {
    if (!c.success) {
      EXPECT_EQ(c.code, 10101);
      EXPECT_EQ(c.text, "User has logged out");
      ++loggedOut;
    }
  }
  EXPECT_EQ(loggedOut, 1u);
  EXPECT_EQ(StoredMessage(100, "u2", "waiting").Status, 3);
  auto err = sender->submit(Task(Text(), blocked));
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(errs::Is(err, sdkerrs::ErrLoginOut()));
}

TEST(SendUploadRules, MediaIsSendableOnlyWithItsFilesOnTheObjectStore) {
  // A picture whose argument is absent is left out of the element, and the URL goes on the source
  // picture only.
  auto pic = [](std::optional<std::string> source, std::optional<std::string> big, std::optional<std::string> snap,
                std::string url = {}) {
    sdk_struct::PictureElem e;
    auto info = [](const std::string& id) {
      sdk_struct::PictureBaseInfo p;
      p.ObjectId = id;
      return p;
    };
    if (source) e.SourcePicture = info(*source);
    if (big) e.BigPicture = info(*big);
    if (snap) e.SnapshotPicture = info(*snap);
    if (e.SourcePicture) e.SourcePicture->Url = url;
    return e;
  };
  const std::string up = "obj-1";
  const std::string local = "m1-img-origin";  // a local-media id: not uploaded yet
  struct PicCase {
    const char* name;
    sdk_struct::PictureElem elem;
    bool complete;
    bool sendable;
  };
  // Complete means that source and snapshot are both uploaded, and a missing big picture does not
  // count against it. Sendable asks for less: an uploaded source, or a source with a URL, is
  // enough whatever the state of the snapshot.
  const PicCase pics[] = {
      {"all uploaded", pic(up, up, up), true, true},
      {"source and snapshot", pic(up, std::nullopt, up), true, true},
      {"no snapshot, source uploaded", pic(up, std::nullopt, std::nullopt), false, true},
      {"no snapshot, local source", pic(local, std::nullopt, std::nullopt), false, false},
      {"no snapshot, local source with a URL", pic(local, std::nullopt, std::nullopt, "https://x/p.png"), false, true},
      {"snapshot not uploaded", pic(up, up, local), false, true},
      {"nothing", pic(std::nullopt, std::nullopt, std::nullopt), false, false},
  };
  for (const auto& c : pics) {
    EXPECT_EQ(picturePlatformUploadComplete(&c.elem), c.complete) << c.name;
    EXPECT_EQ(pictureSendableWithoutSystemB(&c.elem), c.sendable) << c.name;
  }
  EXPECT_FALSE(pictureSendableWithoutSystemB(nullptr));

  sdk_struct::SoundElem sound;
  EXPECT_FALSE(soundPlatformUploadComplete(&sound));
  // Spaces around the id do no harm. The element is reset afterwards so that the next check rests
  // on the source URL alone.
  sound.UUID = " obj-2 ";
  EXPECT_TRUE(soundPlatformUploadComplete(&sound));
  sound = {};
  sound.SourceURL = "https://x/s.mp3";
  EXPECT_TRUE(soundPlatformUploadComplete(&sound));
  EXPECT_FALSE(soundPlatformUploadComplete(nullptr));
  sdk_struct::FileElem file;
  EXPECT_FALSE(filePlatformUploadComplete(&file));
  file.ObjectId = "obj-3";
  EXPECT_TRUE(filePlatformUploadComplete(&file));

  sdk_struct::VideoElem video;
  EXPECT_FALSE(videoPlatformUploadComplete(&video));
  video.VideoObjectId = "obj-4";
  EXPECT_TRUE(videoPlatformUploadComplete(&video));  // no snapshot file: the video alone
  // Once a snapshot path is set, the cover must have an id of its own as well; the video's id is
  // no longer enough.
  video.SnapshotPath = "/tmp/cover.jpg";
  EXPECT_FALSE(videoPlatformUploadComplete(&video));
  video.SnapshotUUID = "obj-5";
  EXPECT_TRUE(videoPlatformUploadComplete(&video));
  EXPECT_FALSE(videoPlatformUploadComplete(nullptr));
}

}  // namespace
}  // namespace pc::conversation_msg::testing
