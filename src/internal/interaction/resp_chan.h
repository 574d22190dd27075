// A closable queue that holds at most one answer of the long connection, with waits bounded by a
// clock and by a task context.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/interaction/ws_envelope.h"
#include "pkg/ccontext/context.h"
#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

using GeneralWsRespPtr = std::shared_ptr<GeneralWsResp>;

class RespChan : public std::enable_shared_from_this<RespChan> {
 public:
  static std::shared_ptr<RespChan> Make(std::shared_ptr<timer::Clock> clock) {
    return std::shared_ptr<RespChan>(new RespChan(std::move(clock)));
  }

  // Puts the answer when the slot is free and the queue open.
  bool TryPut(GeneralWsRespPtr resp);
  // Waits up to `timeout` for a free slot; "send cmd timeout" when none came, an error when closed.
  errs::Error Put(GeneralWsRespPtr resp, timer::Duration timeout);

  enum class Outcome { Got, Closed, TimedOut, Done };
  struct Received {
    Outcome outcome = Outcome::Closed;
    GeneralWsRespPtr resp;
  };
  // Waits for an answer (a held answer is still handed out after the close), the close, `timeout`
  // when given, or the end of `ctx` when given.
  Received Receive(const ccontext::Context* ctx, std::optional<timer::Duration> timeout);

  // Wakes every waiter; later puts fail.
  void Close();
  bool Closed() const;

 private:
  explicit RespChan(std::shared_ptr<timer::Clock> clock) : clock_(std::move(clock)) {}
  // Waits until `ready` holds, `timeout` passes or `ctx` ends; whether `ready` holds.
  template <class Pred>
  bool WaitLocked(std::unique_lock<std::mutex>& lock, const ccontext::Context* ctx,
                  std::optional<timer::Duration> timeout, Pred ready);

  const std::shared_ptr<timer::Clock> clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  GeneralWsRespPtr slot_;
  bool closed_ = false;
};
using RespChanPtr = std::shared_ptr<RespChan>;

}  // namespace pc::interaction
