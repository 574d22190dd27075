// The write pump: the one task that writes requests to the socket. It takes requests from the send
// queue, restores the order of ordered message sends, writes one request at a time with retries
// across reconnects, waits for its answer and hands the answer to the caller.
#include "internal/interaction/write_pump.h"

#include "internal/interaction/gzip_compressor.h"
#include "internal/interaction/long_conn_mgr.h"
#include "internal/interaction/ordered_lanes.h"
#include "internal/interaction/pump_guard.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "tools/errs/text_without_stacks.h"
#include "vylog/vylog.h"

namespace pc::interaction {
namespace {

// A request for log lines: the envelope without its payload, which may hold message content.
nlohmann::json RequestFields(const GeneralWsReq& r) {
  return nlohmann::json{{"reqIdentifier", r.ReqIdentifier},
                        {"sendID", r.SendID},
                        {"operationID", r.OperationID},
                        {"msgIncr", r.MsgIncr},
                        {"spaceId", r.SpaceId},
                        {"dataBytes", r.Data.size()}};
}

nlohmann::json AnswerFields(const GeneralWsResp& r) {
  return nlohmann::json{
      {"reqIdentifier", r.ReqIdentifier}, {"errCode", r.ErrCode},      {"errMsg", r.ErrMsg}, {"msgIncr", r.MsgIncr},
      {"operationID", r.OperationID},     {"dataBytes", r.Data.size()}};
}

// The coded error nearest to the cause of a failure, or none.
errs::CodeErrorPtr InnermostCodeError(const errs::Error& err) {
  errs::CodeErrorPtr found;
  for (errs::Error link = err; link; link = link->Unwrap()) {
    if (auto coded = std::dynamic_pointer_cast<const errs::CodeError>(link)) found = coded;
  }
  return found;
}

}  // namespace

const errs::Error& ErrSendChanClosed() {
  static const auto* e = new errs::Error(errs::New("send channel closed"));
  return *e;
}

const errs::Error& ErrResponseChanClosed() {
  static const auto* e = new errs::Error(errs::New("response channel closed"));
  return *e;
}

SendQueue::SendOutcome LongConnMgr::trySend(const ccontext::ContextPtr& caller, GeneralWsReq req, RespChanPtr resp,
                                            ccontext::SendOrderInfoPtr order) {
  return send_->Send(Message{std::move(req), std::move(resp), std::move(order), caller}, caller.get());
}

void LongConnMgr::startWritePumpLocked(const ccontext::ContextPtr& ctx) {
  const ccontext::ContextPtr signIn = ctx ? ctx : ccontext::Context::Background();
  // One writer per connection: a second pump would break the one-request-at-a-time rule and the
  // lane order, and after the end of the first one the queue stays closed for this sign-in.
  if (writePumpRunning_) {
    vylog::Info(signIn.get(), "writePump already running", {"longConnMgrPtr", ptrText()});
    return;
  }
  if (send_->Closed()) {
    vylog::Info(signIn.get(), "writePump not started, send channel closed", {"longConnMgrPtr", ptrText()});
    return;
  }
  writePumpRunning_ = true;
  auto self = shared_from_this();
  launchLocked("wpump", [self, signIn] { self->writePump(signIn); });
}

void LongConnMgr::writePump(const ccontext::ContextPtr& ctx) {
  RunCatchingPanic("writePump panic", [&] { writePumpLoop(ctx); });
  RunCatchingPanic("writePump panic", [&] {
    (void)closeOnLock();
    send_->Close();
    // Nobody will write what is still queued: its callers learn it now instead of waiting on.
    for (auto& m : send_->TakeAll()) {
      if (m.Resp) m.Resp->Close();
    }
    {
      std::lock_guard lock(pumpMu_);
      writePumpRunning_ = false;
    }
    vylog::Warn(ctx.get(), "writePump closed", closedErr());
  });
}

void LongConnMgr::writePumpLoop(const ccontext::ContextPtr& ctx) {
  vylog::Debug(ctx.get(), "writePump start", {"longConnMgrPtr", ptrText()});
  OrderedLanes lanes(clock_, [weak = std::weak_ptr<SendQueue>(send_)] {
    if (auto q = weak.lock()) q->Wake();
  });
  // Held entries are never written once the pump ends; their callers are released.
  struct ReleaseHeld {
    OrderedLanes& lanes;
    ~ReleaseHeld() {
      for (auto& m : lanes.TakeHeld()) {
        if (m.Resp) m.Resp->Close();
      }
    }
  } releaseHeld{lanes};

  // One failing request must not end the pump: its caller is released and the pump goes on.
  const OrderedLanes::Write write = [this, &ctx](Message m) {
    const RespChanPtr resp = m.Resp;
    if (!RunCatchingPanic("writePump panic", [&] { dispatchMessage(ctx, std::move(m)); }) && resp) resp->Close();
  };

  for (;;) {
    SendQueue::Received next = send_->Receive(*ctx, [&lanes] { return lanes.TimeoutPending(); });
    switch (next.event) {
      case SendQueue::Event::Interrupted:
        lanes.HandleTimeouts(write);
        break;
      case SendQueue::Event::Entry:
        lanes.Route(std::move(next.entry), write);
        break;
      case SendQueue::Event::Closed:
        writeCloseMessageOnLock(ctx);
        setClosedErr(ErrSendChanClosed());
        return;
      case SendQueue::Event::Done:
        setClosedErr(ctx->Err());
        vylog::Info(ctx.get(), "writePump done, sdk logout.....");
        return;
    }
  }
}

void LongConnMgr::writeCloseMessageOnLock(const ccontext::ContextPtr& ctx) {
  std::lock_guard write(connWrite_);
  (void)conn_->SetWriteDeadline(kWriteWait.Get());
  if (auto err = conn_->WriteMessage(CloseMessage, {})) vylog::Error(ctx.get(), "send close message error", err);
}

void LongConnMgr::dispatchMessage(const ccontext::ContextPtr& ctx, Message m) {
  const auto opCtx = ccontext::WithOperationID(ctx, m.Message.OperationID);
  if (m.Abandoned()) {
    // Its caller has already reported the request failed; writing it now would duplicate it.
    vylog::Info(opCtx.get(), "writePump skip message, its caller has given up", {"wsReq", RequestFields(m.Message)});
    return;
  }
  vylog::Debug(
      opCtx.get(), "writePump recv message",
      {"reqIdentifier", m.Message.ReqIdentifier, "operationID", m.Message.OperationID, "sendID", m.Message.SendID});

  GeneralWsRespPtr answer;
  if (auto got = sendAndWaitResp(ctx, m)) {
    answer = std::move(*got);
  } else {
    answer = std::make_shared<GeneralWsResp>();
    answer->ReqIdentifier = m.Message.ReqIdentifier;
    answer->OperationID = m.Message.OperationID;
    if (auto coded = InnermostCodeError(got.error())) {
      answer->ErrCode = coded->Code();
      answer->ErrMsg = coded->Msg();
    } else {
      answer->ErrCode = sdkerrs::ErrNetwork()->Code();
      answer->ErrMsg = errs::TextWithoutStacks(got.error());
    }
    vylog::Error(opCtx.get(), "writeBinaryMsgAndRetry failed", got.error(), {"wsReq", RequestFields(m.Message)});
    // A caller that has given up reports its own end; this failure is only its echo.
    if (m.Abandoned()) return;
  }
  if (!m.Resp) return;
  if (auto err = WsRespAsyn::notifyCh(*m.Resp, answer, kAnswerHandOverWait.Get())) {
    vylog::Error(opCtx.get(), "TriggerCmdNewMsgCome failed", err, {"wsResp", AnswerFields(*answer)});
  }
}

std::expected<GeneralWsRespPtr, errs::Error> LongConnMgr::sendAndWaitResp(const ccontext::ContextPtr& ctx, Message& m) {
  // The key is registered by the first step; it goes on every way out, a failure thrown included.
  struct DropKey {
    WsRespAsyn& table;
    const std::string& key;
    ~DropKey() { table.DelCh(key); }
  } dropKey{Syncer_, m.Message.MsgIncr};
  auto written = writeBinaryMsgAndRetry(ctx, m);
  if (!written) return std::unexpected(written.error());
  // The wait ends early with the pump itself (sign-out) and with the connection that took the
  // request: its answer can no longer come, and every later request would wait behind it. A caller
  // that gives up meanwhile still holds the next request back, as the server is answering this one.
  auto [waitCtx, stopWaiting] = ccontext::WithCancel(ctx);
  const auto connectionWatch = written->connection->OnDone(stopWaiting);
  RespChan::Received r = written->answers->Receive(waitCtx.get(), kRespWait.Get());
  stopWaiting();
  switch (r.outcome) {
    case RespChan::Outcome::Got:
      return std::move(r.resp);
    case RespChan::Outcome::TimedOut:
      return std::unexpected(sdkerrs::ErrNetworkTimeOut()->WrapMsg("no answer", {"msgIncr", m.Message.MsgIncr}));
    case RespChan::Outcome::Done:
      if (ctx->Done()) return std::unexpected(errs::WrapMsg(ctx->Err(), "waiting for the answer"));
      // Unanswered for good, as after the full wait: the caller's time-out handling applies (a
      // message the server filed anyway is recognised by the copy it pushes back).
      return std::unexpected(sdkerrs::ErrNetworkTimeOut()->WrapMsg("connection closed before the answer",
                                                                   {"msgIncr", m.Message.MsgIncr}));
    case RespChan::Outcome::Closed:
      break;
  }
  return std::unexpected(errs::WithStack(ErrResponseChanClosed()));
}

std::expected<LongConnMgr::Written, errs::Error> LongConnMgr::writeBinaryMsgAndRetry(const ccontext::ContextPtr& ctx,
                                                                                     Message& m) {
  GeneralWsReq& req = m.Message;
  auto [key, ch] = Syncer_.AddCh(req.SendID);
  req.MsgIncr = key;
  if (req.ReqIdentifier == ReqIdSendMsg && !IsConnectedOnLock()) {
    return std::unexpected(sdkerrs::ErrNetwork()->WrapMsg("connection closed,conning..."));
  }
  // The pauses between attempts end early when the pump ends or the caller gives up.
  auto [waitCtx, stopWaiting] = ccontext::WithCancel(ctx);
  struct Release {
    ccontext::CancelFunc cancel;
    ~Release() { cancel(); }
  } release{stopWaiting};
  ccontext::Context::DoneCallback callerGone;
  if (m.Caller) callerGone = m.Caller->OnDone(stopWaiting);

  const auto opCtx = ccontext::WithOperationID(ctx, req.OperationID);
  // The frame is the same for every attempt; it is built once, outside the write lock, so a ping or
  // close frame never waits for a request's encoding and compression.
  auto frame = encodeRequestFrame(req);
  if (!frame) return std::unexpected(frame.error());
  const int attempts = req.ReqIdentifier == ReqIdSendMsg ? kSendMsgWriteAttempts : kOtherWriteAttempts;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    ccontext::ContextPtr writtenOn;
    errs::Error err = writeBinaryMsgOnLock(*frame, writtenOn);
    if (!err) {
      vylog::Debug(opCtx.get(), "writePump message written, waiting for its answer",
                   {"reqIdentifier", req.ReqIdentifier, "msgIncr", req.MsgIncr, "attempt", attempt});
      return Written{ch, std::move(writtenOn)};
    }
    vylog::Error(opCtx.get(), "send binary message error", err,
                 {"message", RequestFields(req), "attempt", attempt, "attempts", attempts});
    setClosedErr(err);
    (void)closeOnLock();
    if (waitCtx->Sleep(kWriteRetryWait.Get(), clock_)) {
      vylog::Info(opCtx.get(),
                  m.Abandoned() ? "send binary message retry stopped, caller has given up"
                                : "send binary message retry stopped, writePump ending",
                  {"attempt", attempt});
      return std::unexpected(sdkerrs::ErrNetwork()->WrapMsg("send binary message error", {"stoppedAfter", attempt}));
    }
  }
  return std::unexpected(sdkerrs::ErrNetwork()->WrapMsg("send binary message error"));
}

std::expected<std::string, errs::Error> LongConnMgr::encodeRequestFrame(const GeneralWsReq& req) {
  return GzipCompressor().CompressWithPool(StreamEncoder().Encode(req));
}

errs::Error LongConnMgr::writeBinaryMsgOnLock(const std::string& frame, ccontext::ContextPtr& writtenOn) {
  std::lock_guard write(connWrite_);
  // Taken with the status: connects and this write both hold the write lock, so it is the life of
  // the connection the frame goes to.
  ccontext::ContextPtr alive;
  {
    std::lock_guard lock(w_);
    if (connStatus_ != ConnStatusConnected) return sdkerrs::ErrNetwork()->WrapMsg("connection closed,re conning...");
    alive = connAlive_;
  }
  (void)conn_->SetWriteDeadline(kWriteWait.Get());
  if (auto err = conn_->WriteMessage(BinaryMessage, frame)) return err;
  writtenOn = alive ? std::move(alive) : ccontext::Context::Background();
  return nullptr;
}

}  // namespace pc::interaction
