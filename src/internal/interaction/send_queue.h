// The send queue of the long connection: every request waits here, in arrival order, until the
// write pump takes it. Bounded, so callers wait while it is full; closable, so that once the write
// pump has ended every later request fails at once instead of waiting for an answer nobody writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/interaction/resp_chan.h"
#include "internal/interaction/ws_envelope.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::interaction {

// One queued request.
struct Message {
  GeneralWsReq Message;  // Token and MsgIncr empty while queued
  RespChanPtr Resp;      // where the caller waits for its answer (holds one)
  ccontext::SendOrderInfoPtr Order;
  // The caller's context. Once it has ended, or the caller closed `Resp`, nobody waits for the
  // answer: the entry must not be written, since the caller has already reported the request failed.
  ccontext::ContextPtr Caller;

  bool Abandoned() const { return (Resp && Resp->Closed()) || (Caller && Caller->Done()); }
};

class SendQueue : public std::enable_shared_from_this<SendQueue> {
 public:
  static constexpr size_t kCapacity = 10;
  // Context wake-ups hold the queue weakly, so it is always shared.
  static std::shared_ptr<SendQueue> Make(size_t capacity = kCapacity);

  enum class SendOutcome { Queued, Closed, CallerGone };
  // Queues `m`, waiting while the queue is full until there is room, the queue is closed or
  // `caller` (when given) has ended; nothing is queued in the last two cases.
  SendOutcome Send(Message m, const ccontext::Context* caller);

  enum class Event { Entry, Interrupted, Closed, Done };
  struct Received {
    Event event = Event::Closed;
    Message entry;
  };
  // Waits for the first of: `ctx` ended (Done), `interrupted()` holds (Interrupted), an entry
  // (Entry), the queue closed and empty (Closed). `interrupted` runs under the queue's lock; whoever
  // makes it true calls Wake afterwards.
  Received Receive(const ccontext::Context& ctx, const std::function<bool()>& interrupted);
  // Makes a waiting Receive look at its `interrupted` again.
  void Wake();

  // Later sends fail; senders waiting for room give up. Closing twice does nothing.
  void Close();
  bool Closed() const;
  // Removes and returns every entry still queued.
  std::vector<Message> TakeAll();
  size_t Size() const;

 private:
  explicit SendQueue(size_t capacity);
  // A callback for a context's end that wakes the waiters of this queue, if it still exists.
  std::function<void()> Waker();

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Message> items_;
  bool closed_ = false;
};
using SendQueuePtr = std::shared_ptr<SendQueue>;

}  // namespace pc::interaction
