/*
 * A message enters through submit, which stamps and queues it; a worker later pops it, runs its
 * work and passes the result to the host's callback. `mu_` guards the queue, the stop flags and
 * the worker slots, `outcomeMu_` the list of outcome threads; a path that holds both takes
 * `outcomeMu_` first. Shutdown has two stages: the end of the watched context stops the workers
 * from taking tasks, then close ends them, joins the outcome threads and fails what is still
 * queued. Host callbacks run with `mu_` released, because they may call back into the sender.
 */
#include "internal/conversation_msg/message_sender.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "compat/errcode/errcode.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/thread_name.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Both bounds are inclusive, and a content type outside 102 to 105, known or not, falls to the
// text lane.
int32_t LaneOf(int32_t contentType) { return contentType >= 102 && contentType <= 105 ? kMediaLane : kTextLane; }

int64_t MediaSizeOf(const sdk_struct::MsgStruct& msg) {
  switch (msg.ContentType) {
    case 102:
      return msg.PictureElem && msg.PictureElem->SourcePicture ? msg.PictureElem->SourcePicture->Size : 0;
    case 103:
      return msg.SoundElem ? msg.SoundElem->DataSize : 0;
    case 104:
      if (!msg.VideoElem) return 0;
      // A video without a size of its own is measured by its snapshot: VideoSize 0 with
      // SnapshotSize 40000 gives 40000.
      return msg.VideoElem->VideoSize < 1 ? msg.VideoElem->SnapshotSize : msg.VideoElem->VideoSize;
    case 105:
      return msg.FileElem ? msg.FileElem->FileSize : 0;
    default:
      return 0;
  }
}

int WorkerCount(int asked) {
  if (asked > 0) return asked;
  // hardware_concurrency may return 0 when the count is unknown, and the floor covers that too: 0
  // or 2 gives 4 workers, 16 gives 16.
  return std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
}

// A task must never end its worker: whatever escapes is logged and becomes the task's error.
std::expected<sdk_struct::MsgStruct, errs::Error> RunExec(sendTask& task) {
  try {
    if (!task.exec) return std::unexpected(sdkerrs::ErrInternal()->WrapMsg("send task without work"));
    return task.exec(task.ctx);
  } catch (const std::exception& e) {
    auto err = errs::NewWrapped("send task panic", {"what", e.what()});
    vylog::Error(task.ctx.get(), "send task panic", err);
    return std::unexpected(err);
  } catch (...) {
    auto err = errs::NewWrapped("send task panic");
    vylog::Error(task.ctx.get(), "send task panic", err);
    return std::unexpected(err);
  }
}

}  // namespace

// The engine must already be owned by a shared pointer here. Otherwise weak_from_this yields an
// empty pointer that stays empty, and runTask would fail every task as logged out.
messageSender::messageSender(Conversation& engine, MessageSenderOptions options)
    : engine_(engine.weak_from_this()),
      clock_(options.clock ? std::move(options.clock) : timer::DefaultClock()),
      tag_(std::move(options.threadTag)),
      workerTarget_(WorkerCount(options.workers)) {}

// Each running worker holds a reference to the sender, so this runs only after the workers have
// let go. The last one to leave may run it on its own thread, which endWorkers allows for.
messageSender::~messageSender() { Close(); }

void messageSender::Start() {
  std::lock_guard lock(mu_);
  if (started_ || closed_) return;
  // Locking the weak pointer gives null for a sender that is not shared, where shared_from_this
  // would throw.
  auto self = weak_from_this().lock();
  if (!self) {
    vylog::Error(nullptr, "message sender not shared, no worker started", errs::NewWrapped("no owner"));
    return;
  }
  started_ = true;
  workers_.reserve(static_cast<size_t>(workerTarget_));
  for (int i = 1; i <= workerTarget_; ++i) {
    // The slot is added before its index is taken, so worker 1 gets slot 0. `mu_` stays held for
    // the whole loop, which keeps a new worker waiting in pop until the slots are complete.
    auto& w = workers_.emplace_back();
    // Each worker owns the sender, so it can finish its task after the engine let go of it.
    w.thread = std::thread([self, index = workers_.size() - 1, i] { self->worker(index, i); });
    w.id = w.thread.get_id();
  }
}

errs::Error messageSender::submit(const sendTaskPtr& task) {
  if (!task) return sdkerrs::ErrArgs()->WrapMsg("send task nil");
  Start();
  // Stamping happens once, before the first attempt, so retries keep the same order number and the
  // deadline counts from submission, including the time spent waiting for room.
  task->enqueueAt = clock_->Now();
  decorate(*task);
  // The wait uses a background context, so cancelling the task's own context does not shorten it.
  // With a queue that stays full the caller is blocked for about 100 × 5 ms, half a second.
  const auto waiter = ccontext::Context::Background();
  for (int attempt = 1; attempt <= kSubmitAttempts; ++attempt) {
    bool closed = false;
    if (tryPush(task, &closed)) return nullptr;
    if (closed) return sdkerrs::ErrLoginOut()->Wrap();
    (void)waiter->Sleep(kSubmitRetryWait, clock_);
  }
  return errs::NewWrapped("send task queue full");
}

void messageSender::decorate(sendTask& task) {
  task.ordered = true;
  task.lane = task.msg ? LaneOf(task.msg->ContentType) : kTextLane;
  task.mediaSize = 0;
  if (task.lane == kMediaLane) {
    const int64_t size = MediaSizeOf(*task.msg);
    task.mediaSize = size;
    // An unknown size (0 or less) keeps its place in the order. With a current limit of 1,000,000,
    // a file of 1,000,000 bytes is ordered and one of 1,000,001 is not.
    task.ordered = size <= 0 || static_cast<double>(size) <= estimator_.Current();
  }
  if (!task.ordered) {
    task.seq = 0;
    task.deadline = {};
    return;
  }
  // The lanes count separately, so a slow media message takes no number that text messages would
  // wait for. fetch_add returns the old value, hence the + 1 to begin at 1.
  auto& counter = task.lane == kMediaLane ? mediaSeq_ : textSeq_;
  task.seq = counter.fetch_add(1) + 1;
  task.deadline = task.enqueueAt + kSendOrderGap;
  auto info = std::make_shared<ccontext::SendOrderInfo>();
  info->Lane = static_cast<ccontext::SendOrderLane>(task.lane);
  info->Ordered = true;
  info->Seq = task.seq;
  info->Deadline = task.deadline;
  // The order information travels only in the context, so this replacement must happen before
  // RunExec hands `ctx` to the task's work.
  task.ctx = ccontext::WithSendOrderInfo(task.ctx, std::move(info));
}

void messageSender::runTask(sendTask& task) {
  // Held until the task returns: the host's callback may sign out, and the session then drops
  // the engine while this task still ends.
  const auto engine = engine_.lock();
  if (!engine) {
    report([&] { notifySendError(task.ctx, sdkerrs::ErrLoginOut()); });
    return;
  }
  auto result = RunExec(task);
  // The estimator learns from ordered media of known size that went through. The time is measured
  // from enqueueAt, so waiting in the queue counts as part of it.
  if (task.lane == kMediaLane && task.mediaSize > 0 && result && task.ordered) {
    estimator_.Update(task.mediaSize, clock_->Now() - task.enqueueAt);
  }
  if (!result) {
    // An error that IsUpCancel accepts still reaches the callback, but the stored copy is not
    // marked failed here.
    if (!errcode::IsUpCancel(result.error())) engine->MarkSendingFailedIfPresent(task.ctx, task.msg.get());
    report([&] { notifySendError(task.ctx, result.error()); });
    return;
  }
  report([&] { notifySendSuccess(task.ctx, *result); });
}

// The slot is found by thread id, so on a thread that is no worker nothing is marked and `fn`
// simply runs. The lock is released before `fn`, since a callback that closes the sender needs
// `mu_` itself.
void messageSender::report(const std::function<void()>& fn) {
  const auto self = std::this_thread::get_id();
  auto mark = [&](bool in) {
    {
      std::lock_guard lock(mu_);
      for (auto& w : workers_) {
        if (w.id == self) w.inCallback = in;
      }
    }
    workerCv_.notify_all();
  };
  mark(true);
  try {
    fn();
  } catch (...) {
    // The mark is cleared before rethrowing; left set, endWorkers would take this worker for one
    // still in its callback and could let it go after the time limit.
    mark(false);
    throw;
  }
  mark(false);
}

// Two kinds of refusal: `*closed` is set when the sender takes no more tasks, and left alone when
// the queue is merely full, which tells submit to try again.
bool messageSender::tryPush(const sendTaskPtr& task, bool* closed) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || stopping_) {
      *closed = true;
      return false;
    }
    if (queue_.size() >= kSendQueueCapacity) return false;
    queue_.push_back(task);
  }
  cv_.notify_one();
  return true;
}

sendTaskPtr messageSender::pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closed_ || stopping_ || !queue_.empty(); });
  // The stop flags win over a queue that still holds tasks: with ten waiting, none is taken, and
  // close collects all ten.
  if (closed_ || stopping_) return nullptr;
  auto task = std::move(queue_.front());
  queue_.pop_front();
  return task;
}

void messageSender::worker(size_t slot, int n) {
  common::NameCurrentThread(tag_, "send" + std::to_string(n));
  while (auto task = pop()) {
    // RunExec already turns exceptions from the task's work into errors; this outer guard catches
    // the rest, such as one thrown by the host callback, which would otherwise terminate the
    // process.
    try {
      runTask(*task);
    } catch (const std::exception& e) {
      vylog::Error(task->ctx.get(), "send worker task panic", errs::NewWrapped(e.what()));
    } catch (...) {
      vylog::Error(task->ctx.get(), "send worker task panic", errs::NewWrapped("unknown exception"));
    }
  }
  {
    std::lock_guard lock(mu_);
    workers_[slot].ended = true;
  }
  workerCv_.notify_all();
}

void messageSender::startOutcome(std::function<void()> fn) {
  auto run = [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      vylog::Error(nullptr, "send outcome panic", errs::NewWrapped(e.what()));
    } catch (...) {
      vylog::Error(nullptr, "send outcome panic", errs::NewWrapped("unknown exception"));
    }
  };
  std::lock_guard lock(outcomeMu_);
  // Checked under `outcomeMu_`, and close sets `closed_` before it takes that lock to collect the
  // threads. So a thread started here is in the list when close collects it, and a later outcome
  // sees the flag and runs inline.
  if (Closed()) {
    run();
    return;
  }
  reapOutcomes();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([tag = tag_, run = std::move(run), finished] {
    common::NameCurrentThread(tag, "sendok");
    run();
    // `run` swallows exceptions, so the flag is set even when `fn` throws. It comes last so that
    // reapOutcomes joins a thread with nothing left to wait for.
    finished->store(true);
  });
  outcomes_.emplace_back(std::move(t), std::move(finished));
}

// Under outcomeMu_: joins the outcome threads that have finished, so they do not pile up.
void messageSender::reapOutcomes() {
  for (auto it = outcomes_.begin(); it != outcomes_.end();) {
    if (it->second->load()) {
      it->first.join();
      it = outcomes_.erase(it);
    } else {
      ++it;
    }
  }
}

void messageSender::StopWhenDone(const ccontext::ContextPtr& ctx) {
  if (!ctx) return;
  // The callback holds a bare `this`, so its registration must not outlive the sender. It sets
  // `stopping_`, not `closed_`, so that a later Close still does its full work.
  stopOnDone_ = ctx->OnDone([this] {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
  });
}

bool messageSender::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// The temporary shared pointer lives until the call returns, which keeps the engine alive
// throughout. If the engine is already gone, null is passed and waiting tasks are reported without
// marking their copies.
void messageSender::Close() { close(engine_.lock().get()); }

void messageSender::CloseFromEngine(Conversation& engine) { close(&engine); }

void messageSender::close(Conversation* engine) {
  std::deque<sendTaskPtr> waiting;
  {
    std::lock_guard lock(mu_);
    // The first caller does the work; a later or concurrent one returns at once, without waiting
    // for the first to finish.
    if (closed_) return;
    closed_ = true;
    waiting.swap(queue_);
  }
  cv_.notify_all();
  endWorkers();
  const auto self = std::this_thread::get_id();
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> outcomes;
  {
    std::lock_guard lock(outcomeMu_);
    outcomes.swap(outcomes_);
  }
  for (auto& [t, finished] : outcomes) {
    // An outcome whose callback closes the sender is running on this very thread, and a thread
    // cannot join itself.
    if (t.get_id() == self) t.detach();
    else if (t.joinable()) t.join();
  }
  for (const auto& task : waiting) {
    if (engine) engine->MarkSendingFailedIfPresent(task->ctx, task->msg.get());
    notifySendError(task->ctx, sdkerrs::ErrLoginOut());
  }
  stopOnDone_ = {};
}

// Waits for every worker to end, except the calling one and, after kCallbackCloseWait of waiting
// on nothing else, those inside a host callback; the ones not waited for are let go. They own the
// sender and hold the engine for their task, and take no further task.
void messageSender::endWorkers() {
  const auto self = std::this_thread::get_id();
  std::vector<std::thread> ended;
  std::vector<std::thread> letGo;
  size_t inCallbacks = 0;
  {
    std::unique_lock lock(mu_);
    std::optional<std::chrono::steady_clock::time_point> until;
    for (;;) {
      bool running = false;
      bool onlyCallbacks = true;
      for (const auto& w : workers_) {
        if (w.ended || w.id == self) continue;
        running = true;
        onlyCallbacks = onlyCallbacks && w.inCallback;
      }
      if (!running) break;
      // A worker busy outside a callback is waited for without limit, and the countdown is
      // dropped. If one worker sits in a callback while another sends for 10 s, the 2 s begin only
      // when the second has ended.
      if (!onlyCallbacks) {
        until.reset();
        workerCv_.wait(lock);
        continue;
      }
      if (!until) until = std::chrono::steady_clock::now() + kCallbackCloseWait.Get();
      if (workerCv_.wait_until(lock, *until) == std::cv_status::timeout) break;
    }
    // Handles are sorted under the lock but joined after it. The calling thread is detached even
    // if it is marked ended, as when the last worker runs the destructor.
    for (auto& w : workers_) {
      if (!w.thread.joinable()) continue;
      if (!w.ended && w.id != self) ++inCallbacks;
      (w.ended && w.id != self ? ended : letGo).push_back(std::move(w.thread));
    }
  }
  if (inCallbacks > 0) {
    vylog::Warn(nullptr, "send workers still in the host callback, left to end after it", nullptr,
                {"workers", static_cast<int64_t>(inCallbacks), "limitMs",
                 std::chrono::duration_cast<std::chrono::milliseconds>(kCallbackCloseWait.Get()).count()});
  }
  for (auto& t : ended) t.join();
  for (auto& t : letGo) t.detach();
}

std::shared_ptr<messageSender> newMessageSender(Conversation& engine) {
  MessageSenderOptions options;
  options.clock = engine.Clock();
  options.threadTag = engine.ThreadTag();
  auto sender = std::make_shared<messageSender>(engine, std::move(options));
  sender->Start();
  sender->StopWhenDone(engine.SignInContext());
  // The hook holds the sender weakly, so registering it does not extend the sender's life.
  engine.AddTeardownHook("message sender", [weak = std::weak_ptr<messageSender>(sender)] {
    if (auto s = weak.lock()) s->Close();
  });
  return sender;
}

void notifySendSuccess(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg) {
  auto callback = ccontext::GetSendMessageCallback<omb_rix_sdk_callback::SendMsgCallBack>(ctx.get());
  if (!callback) return;
  std::string json;
  try {
    json = jsonx::Write(msg);
  } catch (const std::exception& e) {
    callback->OnError(10005, e.what());
    return;
  }
  // Kept outside the try block: an exception thrown by OnSuccess must not lead to a second report
  // through OnError.
  callback->OnSuccess(json);
}

void notifySendError(const ccontext::ContextPtr& ctx, const errs::Error& err) {
  auto callback = ccontext::GetSendMessageCallback<omb_rix_sdk_callback::SendMsgCallBack>(ctx.get());
  if (!callback) return;
  errs::Error link = err;
  // A stack decoration adds no text of its own: the coded error under it is still the error.
  while (auto stacked = std::dynamic_pointer_cast<const errs::StackError>(link)) link = stacked->Cause();
  if (auto coded = std::dynamic_pointer_cast<const errs::CodeError>(link)) {
    callback->OnError(static_cast<int32_t>(coded->Code()), coded->Msg());
    return;
  }
  callback->OnError(10005, errs::Text(err));
}

}  // namespace pc::conversation_msg
