// The engine's message sender: one bounded send queue per engine and a fixed pool of workers that
// run the send pipeline, several messages at a time, and report each outcome exactly once to the
// host's send callback. Submitting stamps a message with its lane and, unless it is media larger
// than the learned size limit, a per-lane order number that the long connection's write pump
// restores.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/conversation_msg/threshold_estimator.h"
#include "pkg/ccontext/context.h"
#include "pkg/timer/clock.h"
#include "pkg/timer/timing_constant.h"
#include "sdk_struct/msg_struct.h"
#include "tools/errs/errs.h"

namespace pc::conversation_msg {

class Conversation;

// One message on its way through the queue.
struct sendTask {
  using Exec = std::function<std::expected<sdk_struct::MsgStruct, errs::Error>(const ccontext::ContextPtr&)>;

  ccontext::ContextPtr ctx;                  // the caller's, then with the order information
  std::shared_ptr<sdk_struct::MsgStruct> msg;
  Exec exec;
  timer::TimePoint enqueueAt{};
  bool ordered = false;
  int32_t lane = 0;       // 1 text, 2 media
  int64_t seq = 0;        // from 1 within the lane; 0 when not ordered
  int64_t mediaSize = 0;  // bytes; 0 for other messages
  timer::TimePoint deadline{};
};
using sendTaskPtr = std::shared_ptr<sendTask>;

inline constexpr size_t kSendQueueCapacity = 256;
inline constexpr int kSubmitAttempts = 100;
inline constexpr timer::Duration kSubmitRetryWait = std::chrono::milliseconds(5);
// How long an ordered message may wait on its lane for the numbers before it.
inline constexpr timer::Duration kSendOrderGap = std::chrono::seconds(3);
inline constexpr int32_t kTextLane = 1;
inline constexpr int32_t kMediaLane = 2;
// How long closing waits for workers that are inside a host callback once nothing else is left to
// wait for. A callback may itself be waiting on the sign-out that closes the queue; such a worker
// is let go and ends right after its callback.
inline constinit timer::TimingConstant kCallbackCloseWait{std::chrono::seconds(2)};

struct MessageSenderOptions {
  std::shared_ptr<timer::Clock> clock;  // the default clock when empty
  std::string threadTag;                // workers are "<tag>-send<n>", success outcomes "<tag>-sendok"
  int workers = 0;                      // 0: max(4, logical processors)
};

// The workers share the ownership of the sender and hold the engine for the task in hand: a host
// callback on a worker may sign out, and the session then drops both while that worker still
// finishes its task.
class messageSender : public std::enable_shared_from_this<messageSender> {
 public:
  // The engine is held weakly; it must be owned by a shared pointer.
  messageSender(Conversation& engine, MessageSenderOptions options);
  virtual ~messageSender();
  messageSender(const messageSender&) = delete;
  messageSender& operator=(const messageSender&) = delete;

  // Stamps and enqueues one task; "send task queue full" when no room came within the attempts,
  // 10101 once the sender is closed. A task that is not queued is never run nor reported.
  errs::Error submit(const sendTaskPtr& task);
  // Starts the workers (the first submit does it too); nothing once closed.
  void Start();
  // Lane, media size, order number and the order information in the task's context.
  void decorate(sendTask& task);
  // Runs one task and reports its outcome exactly once; the engine is held until it returns, and a
  // task whose engine is gone is failed with 10101.
  void runTask(sendTask& task);

  // Runs a success outcome on a thread of its own, joined by Close. After Close it runs at once on
  // the calling thread, so no outcome is ever lost.
  void startOutcome(std::function<void()> fn);

  // Closes the queue: the workers finish the task in hand and end, the success outcomes running
  // are joined, and every task still waiting is failed with 10101 "User has logged out" (its copy
  // marked failed). Safe to call more than once. A worker that closes (its host callback signed
  // out) and a worker still inside a host callback after kCallbackCloseWait are not waited for:
  // they end right after their task.
  void Close();
  // Close from the engine's destructor, while the engine can no longer be reached weakly.
  void CloseFromEngine(Conversation& engine);
  bool Closed() const;
  // From the end of `ctx` on (the sign-in's), workers take no further task and new ones are
  // refused; the tasks still waiting stay for Close to fail.
  void StopWhenDone(const ccontext::ContextPtr& ctx);

  thresholdEstimator& estimator() { return estimator_; }
  size_t workerCount() const { return static_cast<size_t>(workerTarget_); }
  int64_t lastSeq(int32_t lane) const { return lane == kMediaLane ? mediaSeq_.load() : textSeq_.load(); }

 private:
  struct workerSlot {
    std::thread thread;
    std::thread::id id;       // kept apart: the handle is joined without the lock
    bool inCallback = false;  // inside the host's send callback
    bool ended = false;
  };

  void worker(size_t slot, int n);
  bool tryPush(const sendTaskPtr& task, bool* closed);
  sendTaskPtr pop();
  void reapOutcomes();
  void close(Conversation* engine);
  void endWorkers();
  // Runs a report to the host's callback, marked so closing knows what the worker is waiting on.
  void report(const std::function<void()>& fn);

  const std::weak_ptr<Conversation> engine_;
  const std::shared_ptr<timer::Clock> clock_;
  const std::string tag_;
  const int workerTarget_;

  mutable std::mutex mu_;
  std::condition_variable cv_;        // tasks for the workers
  std::condition_variable workerCv_;  // workers entering or leaving a callback, or ending
  std::deque<sendTaskPtr> queue_;
  bool closed_ = false;
  bool stopping_ = false;
  bool started_ = false;
  std::vector<workerSlot> workers_;  // filled once by Start, under mu_

  std::mutex outcomeMu_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> outcomes_;  // thread, finished

  std::atomic<int64_t> textSeq_{0};
  std::atomic<int64_t> mediaSeq_{0};
  thresholdEstimator estimator_;
  ccontext::Context::DoneCallback stopOnDone_;  // last: removed before the rest goes
};

// Makes the sender of an engine; called once per engine.
using MessageSenderFactory = std::function<std::shared_ptr<messageSender>(Conversation& engine)>;
// The engine's sender with its clock and thread tag, closed by the engine's teardown hook.
std::shared_ptr<messageSender> newMessageSender(Conversation& engine);

// The outcome toward the send callback under ctxKey "callback"; nothing when there is none.
void notifySendSuccess(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg);
// A coded error gives its code and message (a stack decoration still counts as the coded error
// itself; a wrapper that adds text does not); anything else 10005 with the full text.
void notifySendError(const ccontext::ContextPtr& ctx, const errs::Error& err);

}  // namespace pc::conversation_msg
