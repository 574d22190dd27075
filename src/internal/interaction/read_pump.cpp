// The read pump and its heartbeat: starting them once, the read loop with its reconnects, the
// pings, and the control-frame handlers that keep the read deadline moving.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "internal/interaction/long_conn_mgr.h"
#include "internal/interaction/pump_guard.h"
#include "compat/platform/query.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/thread_name.h"
#include "pkg/utils/ids.h"
#include "tools/errs/text_without_stacks.h"
#include "vylog/vylog.h"

namespace pc::interaction {
namespace {

void LogPumpPanic(std::string_view what, const std::string& failure) {
  std::string info = "panic: " + failure + "\n" + errs::StackText(errs::callers(1));
  vylog::Warn(nullptr, what, nullptr, {"panic info", info});
}

// Runs `body`, logging a failure that escapes it as "<name> panic" instead of ending the process.
template <class Body>
void Guarded(std::string_view panicName, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    LogPumpPanic(panicName, e.what());
  } catch (...) {
    LogPumpPanic(panicName, "unknown exception");
  }
}

std::string ThreadIdText() {
  return std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

}  // namespace

// ---- starting --------------------------------------------------------------------------------------

void LongConnMgr::startPumpsOnLock(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx,
                                   bool withWritePump) {
  std::lock_guard lock(pumpMu_);
  if (pumpsStarted_) {
    vylog::Info(ctx.get(), "LongConnMgr Run skip, pumps already started", {"longConnMgrPtr", ptrText()});
    return;
  }
  startReadPumpLocked(ctx, fgCtx);
  if (withWritePump) startWritePumpLocked(ctx);
}

void LongConnMgr::Run(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx) {
  startPumpsOnLock(ctx, fgCtx, true);
}

void LongConnMgr::ResumeForegroundTasks(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx) {
  startPumpsOnLock(ctx, fgCtx, false);
}

void LongConnMgr::EnsureReadPumpOnLock(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx) {
  std::lock_guard lock(pumpMu_);
  if (!pumpsStarted_) startReadPumpLocked(ctx, fgCtx);
}

bool LongConnMgr::PumpsStartedOnLock() {
  std::lock_guard lock(pumpMu_);
  return pumpsStarted_;
}

void LongConnMgr::StopRetry() { stopRetry_.store(true); }

void LongConnMgr::ClearStopRetry() { stopRetry_.store(false); }

void LongConnMgr::startReadPumpLocked(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx) {
  const ccontext::ContextPtr signIn = ctx ? ctx : ccontext::Context::Background();
  const ccontext::ContextPtr foreground = fgCtx ? fgCtx : ccontext::Context::Background();
  pumpsStarted_ = true;
  reapPumpThreadsLocked();
  // The heartbeat belongs to its read pump: it ends when the pump ends, so a later start never
  // leaves two heartbeats running.
  auto [pairCtx, endPair] = ccontext::WithCancel(signIn);
  auto self = shared_from_this();
  launchLocked("rpump", [self, signIn, foreground, endPair] { self->readPump(signIn, foreground, endPair); });
  launchLocked("hbeat", [self, signIn, foreground, pairCtx] { self->heartbeat(signIn, foreground, pairCtx); });
}

void LongConnMgr::launchLocked(std::string_view role, std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([tag = threadTag_, role = std::string(role), body = std::move(body), done,
                 signal = pumpEnded_]() mutable {
    common::NameCurrentThread(tag, role);
    body();
    body = nullptr;  // drops the manager before the thread counts as done
    std::lock_guard lock(signal->mu);
    done->store(true);
    signal->ended.notify_all();
  });
  // Named from here as well: the name is in place as soon as the pump counts as started.
  (void)::pthread_setname_np(t.native_handle(), common::ThreadName(threadTag_, role).c_str());
  threads_.push_back({std::move(t), std::move(done)});
  ++pumpJoins_.started;
}

void LongConnMgr::reapPumpThreadsLocked() {
  std::erase_if(threads_, [this](PumpThread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    ++pumpJoins_.joined;
    return true;
  });
}

void LongConnMgr::JoinPumps() {
  std::vector<PumpThread> threads;
  {
    std::lock_guard lock(pumpMu_);
    threads.swap(threads_);
  }
  size_t joined = 0;
  for (auto& t : threads) {
    if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id()) {
      t.thread.join();
      ++joined;
    }
  }
  std::lock_guard lock(pumpMu_);
  pumpJoins_.joined += joined;
}

bool LongConnMgr::JoinPumpsWithin(std::chrono::milliseconds limit) {
  std::vector<PumpThread> threads;
  {
    std::lock_guard lock(pumpMu_);
    threads.swap(threads_);
  }
  const auto self = std::this_thread::get_id();
  bool allEnded = false;
  {
    std::unique_lock lock(pumpEnded_->mu);
    allEnded = pumpEnded_->ended.wait_for(lock, limit, [&] {
      return std::ranges::all_of(threads, [&](const PumpThread& t) {
        return t.done->load() || !t.thread.joinable() || t.thread.get_id() == self;
      });
    });
  }
  size_t joined = 0;
  for (auto& t : threads) {
    if (!t.thread.joinable()) continue;
    if (t.done->load() && t.thread.get_id() != self) {
      t.thread.join();
      ++joined;
    } else {
      t.thread.detach();
    }
  }
  {
    std::lock_guard lock(pumpMu_);
    pumpJoins_.joined += joined;
  }
  return allEnded;
}

common::JoinCount LongConnMgr::PumpJoins() {
  std::lock_guard lock(pumpMu_);
  return pumpJoins_;
}

// ---- the read pump ---------------------------------------------------------------------------------

void LongConnMgr::readPump(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx,
                           const ccontext::CancelFunc& endPair) {
  // Every wait of the pump also ends with the foreground: a hang-up must not wait out a dial or a
  // back-off.
  auto [loopCtx, cancelLoop] = ccontext::WithCancelCause(ctx);
  auto foregroundWatch = fgCtx->OnDone([cancel = cancelLoop, fgCtx] { cancel(fgCtx->Cause()); });
  // A read blocked on the socket ends with the pump's context too, not only at its deadline: a
  // sign-out or a hang-up must never wait out a silent server.
  auto readWatch = loopCtx->OnDone([conn = conn_] { (void)conn->Close(); });

  Guarded("readPump panic", [&] { readPumpLoop(ctx, fgCtx, loopCtx); });
  Guarded("readPump panic", [&] {
    (void)closeOnLock();
    // Signed out: the batcher hands over what it holds and its delivery worker ends. A hang-up
    // keeps it for the read pump that the return to the foreground starts.
    if (ctx->Done()) mb_->Close();
    {
      std::lock_guard lock(pumpMu_);
      pumpsStarted_ = false;
    }
    endPair();
    vylog::Warn(managerCtx().get(), "readPump closed", closedErr());
  });
}

void LongConnMgr::readPumpLoop(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx,
                               const ccontext::ContextPtr& loopCtx) {
  const auto info = ccontext::Info(ctx);
  vylog::Info(ctx.get(), "readPump start",
              {"longConnMgrPtr", ptrText(), "sendID", info.UserID(), "platformID", info.PlatformID(), "wsAddr",
               platform::MaskURLSecrets(info.WsAddr()), "generation", connGeneration_.load(), "goroutine",
               ThreadIdText()});
  int64_t connNum = 0;
  // A failed connect or a frame that cannot be read waits out the back-off before the next dial.
  auto backOff = [&](const errs::Error& err) {
    bumpReconnFailStreakOnLock(errs::TextWithoutStacks(err));
    (void)loopCtx->Sleep(reconnectStrategy_->GetSleepInterval(), clock_);
  };

  // One turn: a connect when needed, then one message read and handled. False: the pump ends.
  auto turn = [&]() -> bool {
    if (fgCtx->Done()) {
      setClosedErr(fgCtx->Cause());
      vylog::Info(ctx.get(), "readPump done, app went to background");
      return false;
    }
    if (ctx->Done()) {
      setClosedErr(ctx->Err());
      vylog::Info(ctx.get(), "readPump done, sdk logout.....");
      return false;
    }
    const auto turnCtx = ccontext::WithOperationID(loopCtx, utils::OperationIDGenerator());
    auto [goOn, err] = reConnOnLock(turnCtx, connNum);
    if (!goOn) {
      setClosedErr(err);
      vylog::Info(turnCtx.get(), "readPump stop retry",
                  {"longConnMgrPtr", ptrText(), "sendID", info.UserID(), "generation", connGeneration_.load(),
                   "operationID", ccontext::OperationID(turnCtx.get()), "err",
                   platform::MaskURLSecrets(errs::TextWithoutStacks(err))});
      return false;
    }
    if (err) {
      vylog::Warn(turnCtx.get(), "reConn", errs::New(platform::MaskURLSecrets(errs::TextWithoutStacks(err))));
      backOff(err);
      return true;
    }

    // A connection that came up just as the context ended is closed at the top of the loop.
    if (loopCtx->Done()) return true;
    conn_->SetReadLimit(kMaxMessageSize);
    (void)conn_->SetReadDeadline(kPongWait.Get());
    ReadResult read = conn_->ReadMessage();
    if (read.err) {
      vylog::Error(turnCtx.get(), "readMessage err", read.err);
      setClosedErr(read.err);
      (void)closeOnLock();
      bumpReconnFailStreakOnLock(errs::TextWithoutStacks(read.err));
      return true;
    }
    errs::Error frameErr;
    FrameOutcome outcome = FrameOutcome::Handled;
    if (read.kind == TextMessage) {
      frameErr = errs::New("not support message protocol");
      outcome = FrameOutcome::BadFrame;
    } else if (read.kind == BinaryMessage) {
      outcome = handleMessage(read.data, frameErr);
    }
    if (outcome == FrameOutcome::EndPump) {
      setClosedErr(frameErr);
      return false;
    }
    if (outcome == FrameOutcome::BadFrame) {
      // A frame this client cannot read says the stream is broken, not the session: start over on
      // a fresh connection rather than go silent.
      vylog::Warn(turnCtx.get(), "bad frame, reconnecting", frameErr);
      setClosedErr(frameErr);
      (void)closeOnLock();
      backOff(frameErr);
    }
    return true;
  };

  while (!stopRetry_.load()) {
    bool goOn = true;
    // A failure that escapes a turn (memory running out while a frame is handled, a broken step)
    // must not end receiving for the rest of the sign-in: it is logged and met as a frame that
    // cannot be read, with a re-dial after the back-off.
    if (!RunCatchingPanic("readPump panic", [&] { goOn = turn(); })) {
      const errs::Error failed = errs::New("readPump turn failed");
      setClosedErr(failed);
      (void)closeOnLock();
      backOff(failed);
      continue;
    }
    if (!goOn) return;
  }
  setClosedErr(errs::New("client actively close the connection"));
  vylog::Info(ctx.get(), "readPump stop retry",
              {"longConnMgrPtr", ptrText(), "sendID", info.UserID(), "generation", connGeneration_.load(), "err",
               errs::TextWithoutStacks(closedErr())});
}

// ---- the heartbeat ---------------------------------------------------------------------------------

void LongConnMgr::heartbeat(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx,
                            const ccontext::ContextPtr& pairCtx) {
  Guarded("heartbeat panic", [&] {
    vylog::Debug(ctx.get(), "heartbeat start", {"goroutine", ThreadIdText()});
    auto [beatCtx, cancelBeat] = ccontext::WithCancel(pairCtx);
    auto foregroundWatch = fgCtx->OnDone([cancel = cancelBeat] { cancel(); });
    // A ticker: the beats keep their 24 s rhythm whatever a ping costs.
    timer::TimePoint next = clock_->Now();
    for (;;) {
      const timer::Duration period = kPingPeriod.Get();
      next += period;
      const timer::TimePoint now = clock_->Now();
      if (next < now) next = now + period - (now - next) % period;  // missed beats are dropped
      if (beatCtx->Sleep(next - now, clock_)) break;
      vylog::Info(ctx.get(), "sendPingMessage", {"goroutine", ThreadIdText()});
      sendPingMessageOnLock();
    }
    if (fgCtx->Done()) {
      setClosedErr(fgCtx->Cause());
      vylog::Info(ctx.get(), "heartbeat done, app went to background");
    } else if (ctx->Done()) {
      vylog::Info(ctx.get(), "heartbeat done sdk logout.....");
    } else {
      vylog::Info(ctx.get(), "heartbeat done, read pump ended");
    }
    vylog::Warn(ctx.get(), "heartbeat closed", nullptr, {"heartbeat", "heartbeat done sdk logout....."});
  });
}

void LongConnMgr::sendPingMessageOnLock() {
  std::lock_guard write(connWrite_);
  const std::string opid = utils::OperationIDGenerator();
  const auto ctx = ccontext::WithOperationID(managerCtx(), opid);
  vylog::Debug(ctx.get(), "ping Message Started", {"goroutine", ThreadIdText()});
  const int32_t status = GetConnectionStatusOnLock();
  if (status != ConnStatusConnected) {
    vylog::Debug(ctx.get(), "ping Message failed, connection", {"connStatus", status, "opid", opid});
    return;
  }
  vylog::Debug(ctx.get(), "ping Message Started isConnected");
  (void)conn_->SetWriteDeadline(kWriteWait.Get());
  if (auto err = conn_->WriteMessage(PingMessage, opid)) vylog::Warn(ctx.get(), "ping Message failed", err);
}

void LongConnMgr::installControlHandlers() {
  std::weak_ptr<LongConnMgr> weak = weak_from_this();
  conn_->SetPongHandler([weak](std::string_view appData) -> errs::Error {
    auto self = weak.lock();
    if (!self) return nullptr;
    vylog::Debug(self->managerCtx().get(), "server Pong Message Received", {"appData", std::string(appData)});
    return self->conn_->SetReadDeadline(kPongWait.Get());
  });
  // The connection answers every ping with a pong echoing its data, as RFC 6455 asks; the server's
  // ping only has to keep the read alive.
  conn_->SetPingHandler([weak](std::string_view) -> errs::Error {
    auto self = weak.lock();
    if (!self) return nullptr;
    return self->conn_->SetReadDeadline(kPongWait.Get());
  });
}

}  // namespace pc::interaction
