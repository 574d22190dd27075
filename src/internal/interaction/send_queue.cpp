#include "internal/interaction/send_queue.h"

#include <algorithm>
#include <iterator>

#include "vylog/vylog.h"

namespace pc::interaction {

std::shared_ptr<SendQueue> SendQueue::Make(size_t capacity) {
  return std::shared_ptr<SendQueue>(new SendQueue(capacity));
}

SendQueue::SendQueue(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

std::function<void()> SendQueue::Waker() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->Wake();
  };
}

SendQueue::SendOutcome SendQueue::Send(Message m, const ccontext::Context* caller) {
  // The wake-up is set up before the lock: a caller that has already ended runs it at once.
  ccontext::Context::DoneCallback onCallerDone;
  if (caller) {
    onCallerDone = caller->OnDone(Waker());
  }
  std::unique_lock lock(mu_);
  auto ready = [&] { return closed_ || items_.size() < capacity_ || (caller && caller->Done()); };
  if (!ready()) {
    // Every caller behind this one waits as well: worth a line when requests pile up.
    lock.unlock();
    vylog::Debug(
        caller, "send channel full, waiting for room",
        {"capacity", capacity_, "reqIdentifier", m.Message.ReqIdentifier, "operationID", m.Message.OperationID});
    lock.lock();
    changed_.wait(lock, ready);
  }
  if (closed_) return SendOutcome::Closed;
  // Room and an ended caller at once: the caller has given up, so nothing is queued.
  if (caller && caller->Done()) return SendOutcome::CallerGone;
  items_.push_back(std::move(m));
  lock.unlock();
  changed_.notify_all();
  return SendOutcome::Queued;
}

SendQueue::Received SendQueue::Receive(const ccontext::Context& ctx, const std::function<bool()>& interrupted) {
  auto onDone = ctx.OnDone(Waker());
  std::unique_lock lock(mu_);
  Received r;
  changed_.wait(lock, [&] {
    if (ctx.Done()) {
      r.event = Event::Done;
    } else if (interrupted && interrupted()) {
      r.event = Event::Interrupted;
    } else if (!items_.empty()) {
      r.event = Event::Entry;
    } else if (closed_) {
      r.event = Event::Closed;
    } else {
      return false;
    }
    return true;
  });
  if (r.event == Event::Entry) {
    r.entry = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    changed_.notify_all();  // room for a waiting sender
  }
  return r;
}

void SendQueue::Wake() {
  { std::lock_guard lock(mu_); }
  changed_.notify_all();
}

void SendQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool SendQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::vector<Message> SendQueue::TakeAll() {
  std::vector<Message> out;
  {
    std::lock_guard lock(mu_);
    out.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
  }
  changed_.notify_all();
  return out;
}

size_t SendQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace pc::interaction
