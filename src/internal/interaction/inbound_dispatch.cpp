// Inbound frames by request identifier: answers to the waiting requests, pushes through the push
// batcher to the message syncer, the kick and sign-out answers that end the read pump, and the
// server notices handed to their handlers.
#include <atomic>
#include <exception>
#include <thread>

#include "internal/interaction/long_conn_mgr.h"
#include "internal/interaction/ws_frame.h"
#include "omb_rix_sdk_callback/api_err_callback.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/dispatch.h"
#include "pkg/common/thread_name.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "pkg/utils/ids.h"
#include "protocol/runtime/codec.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::interaction {
namespace {

// The envelope's fields for log lines; the payload by its size only.
nlohmann::json Described(const GeneralWsResp& r) {
  return nlohmann::json{{"reqIdentifier", r.ReqIdentifier}, {"errCode", r.ErrCode},    {"errMsg", r.ErrMsg},
                        {"msgIncr", r.MsgIncr},             {"operationID", r.OperationID}, {"spaceId", r.SpaceId},
                        {"dataBytes", r.Data.size()}};
}

// Arrivals of sync watermarks. Process-wide, so a new sign-in's frames still come after every
// frame an instance has seen; each manager takes its frames on its one read pump, in read order.
std::atomic<uint64_t> gInboundWatermarkArrivals{0};

size_t PullCount(const std::map<std::string, protocol::sdkws::PullMsgs>& m) { return m.size(); }

// "Batch_" and every non-empty operation identifier followed by "$", less the last character.
std::string BatchOperationID(const std::vector<ccontext::ContextPtr>& contexts) {
  std::string id = "Batch_";
  for (const auto& c : contexts) {
    std::string op = ccontext::OperationID(c.get());
    if (!op.empty()) id += op + "$";
  }
  id.pop_back();
  return id;
}

}  // namespace

LongConnMgr::FrameOutcome LongConnMgr::handleMessage(std::string_view frame, errs::Error& err) {
  auto decoded = DecodeResponseFrame(frame);
  if (!decoded) {
    err = decoded.error();
    auto coded = errs::AsCodeError(err);
    const bool inflation = coded && coded->Code() == sdkerrs::ErrMsgDecompression()->Code();
    vylog::Error(managerCtx().get(), inflation ? "DeCompress failed" : "decodeBinaryWs err", err,
                 {"messageBytes", frame.size()});
    return FrameOutcome::BadFrame;
  }
  const GeneralWsResp& resp = *decoded;
  const auto ctx = ccontext::WithOperationID(managerCtx(), resp.OperationID);
  vylog::Debug(ctx.get(), "recv msg",
               {"errCode", resp.ErrCode, "errMsg", resp.ErrMsg, "reqIdentifier", resp.ReqIdentifier});

  switch (resp.ReqIdentifier) {
    case ReqIdSendMsg:
    case ReqIdPullMsg:
    case ReqIdMarkRead:
    case ReqIdSetBackground:
      if (auto e = Syncer_.NotifyResp(ctx, resp)) {
        vylog::Error(ctx.get(), "notifyResp failed", e,
                     {"reqIdentifier", resp.ReqIdentifier, "errCode", resp.ErrCode, "errMsg", resp.ErrMsg, "msgIncr",
                      resp.MsgIncr, "operationID", resp.OperationID});
      }
      return FrameOutcome::Handled;
    case ReqIdPushMsg:
      if (auto e = doPushMsg(ctx, resp, frame.size())) {
        if (errs::Is(e, protocol::ErrListBoundExceeded())) {
          // Refused before it could unfold: handled as any frame this client cannot read.
          err = StreamDecodeFailure(e);
          vylog::Error(ctx.get(), "decodeBinaryWs err", err, {"messageBytes", frame.size(), "wsResp", Described(resp)});
          return FrameOutcome::BadFrame;
        }
        vylog::Error(ctx.get(), "doWSPushMsg failed", e, {"wsResp", Described(resp)});
      }
      return FrameOutcome::Handled;
    case ReqIdKicked:
      err = doKicked(ctx, resp);
      return FrameOutcome::EndPump;
    case ReqIdLogout:
      if (auto e = Syncer_.NotifyResp(ctx, resp)) {
        vylog::Error(ctx.get(), "notifyResp failed", e, {"wsResp", Described(resp)});
      }
      mb_->Close();
      err = sdkerrs::ErrLoginOut()->Wrap();
      return FrameOutcome::EndPump;
    case ReqIdPlatformNotify:
      doPlatformNotify(ctx, resp);
      return FrameOutcome::Handled;
    case ReqIdSyncWatermark:
      doSyncWatermark(resp);
      return FrameOutcome::Handled;
    default:
      err = sdkerrs::ErrMsgBinaryTypeNotSupport()->WrapMsg("reqIdentifier", {"id", resp.ReqIdentifier});
      return FrameOutcome::BadFrame;
  }
}

errs::Error LongConnMgr::doPushMsg(const ccontext::ContextPtr& frameCtx, const GeneralWsResp& resp,
                                   size_t frameBytes) {
  const std::string_view space = text::TrimSpace(resp.SpaceId);
  if (space.empty()) {
    vylog::Warn(frameCtx.get(), "2001 missing spaceId", nullptr, {"operationID", resp.OperationID});
    return nullptr;
  }
  // The calls a push leads to (the detail of a conversation not stored yet) refuse to run without an
  // operation id; a push that carries none gets one of its own, so its messages are not left
  // without their conversation.
  const auto opCtx = text::TrimSpace(resp.OperationID).empty()
                         ? ccontext::WithOperationID(frameCtx, utils::OperationIDGenerator())
                         : frameCtx;
  const auto ctx = ccontext::WithBoundSpaceId(opCtx, space);
  protocol::sdkws::PushMessages push;
  if (auto err = protocol::Unmarshal(resp.Data, push, {.listBytes = DecodedListBound(frameBytes)})) return err;
  vylog::Debug(ctx.get(), "recv push msg",
               {"msgNum", PullCount(push.Msgs), "notificationNum", PullCount(push.NotificationMsgs)});
  mb_->Enqueue(ctx, std::move(push));
  return nullptr;
}

void LongConnMgr::doBatch(std::vector<ccontext::ContextPtr> contexts, protocol::sdkws::PushMessages push) {
  // Batches arrive on the batcher's delivery worker, which takes the engine's name at its first one.
  thread_local bool named = false;
  if (!named) {
    common::NameCurrentThread(threadTag_, "batch");
    named = true;
  }
  if (contexts.empty()) return;
  ccontext::ContextPtr ctx = contexts.front();
  if (contexts.size() > 1) ctx = ccontext::WithOperationID(ctx, BatchOperationID(contexts));
  if (auto err = common::DispatchPushMsg(ctx, std::move(push), pushMsgAndMaxSeqCh_)) {
    vylog::Error(ctx.get(), "doBatch DispatchPushMsg", err, {"msg", "push batch dropped"});
  }
}

errs::Error LongConnMgr::doKicked(const ccontext::ContextPtr& ctx, const GeneralWsResp& resp) {
  vylog::Debug(ctx.get(), "socket receive client kicked offline");
  // What the batcher holds still goes on; nothing more comes after the kick.
  mb_->Close();
  errs::Error err = errs::WithStack(std::make_shared<const errs::CodeError>(
      omb_rix_sdk_callback::kCodeKickedOffline, text::Trimmed(resp.ErrMsg)));
  ccontext::GetApiErrCodeCallback(ctx.get())->OnError(ctx, err);
  return err;
}

void LongConnMgr::doPlatformNotify(const ccontext::ContextPtr& ctx, const GeneralWsResp& resp) {
  PayloadHandler handler;
  {
    std::shared_lock lock(platformNotifyMu_);
    handler = platformNotifyHandler_;
  }
  vylog::Info(ctx.get(), "accountExtProp WS2006 frame received",
              {"tag", "accountExtProp", "phase", "ws2006_frame", "payloadBytes", resp.Data.size(), "handlerRegistered",
               static_cast<bool>(handler)});
  if (!handler) {
    vylog::Warn(ctx.get(), "accountExtProp WS2006 handler not registered", nullptr,
                {"tag", "accountExtProp", "phase", "ws2006_frame"});
    return;
  }
  if (resp.Data.empty()) return;
  runPayloadTask("ntf", std::move(handler), resp.Data);
}

void LongConnMgr::doSyncWatermark(const GeneralWsResp& resp) {
  WatermarkHandler handler;
  {
    std::shared_lock lock(syncWatermarkMu_);
    handler = syncWatermarkHandler_;
  }
  if (!handler || resp.Data.empty()) return;
  // Taken here, on the read pump: once the frame is on a task of its own, its order is lost.
  const uint64_t arrival = gInboundWatermarkArrivals.fetch_add(1, std::memory_order_relaxed) + 1;
  runPayloadTask(
      "wmark", [handler = std::move(handler), arrival](std::string payload) { handler(std::move(payload), arrival); },
      resp.Data);
}

void LongConnMgr::runPayloadTask(std::string_view role, PayloadHandler handler, std::string payload) {
  // A slow handler must never hold up reading; each task owns its copy of the payload.
  const size_t bytes = payload.size();
  auto body = [handler = std::move(handler), payload = std::move(payload)]() mutable { handler(std::move(payload)); };
  if (payloadTasks_) {
    if (!payloadTasks_(role, std::move(body))) {
      vylog::Info(nullptr, "server frame dropped, sign-in ending", {"role", std::string(role), "payloadBytes", bytes});
    }
    return;
  }
  std::thread([tag = threadTag_, role = std::string(role), body = std::move(body)]() mutable {
    common::NameCurrentThread(tag, role);
    try {
      body();
    } catch (const std::exception& e) {
      vylog::Warn(nullptr, "payload handler panic", nullptr,
                  {"panic info", "panic: " + std::string(e.what()) + "\n" + errs::StackText(errs::callers(1))});
    } catch (...) {
      vylog::Warn(nullptr, "payload handler panic", nullptr,
                  {"panic info", "panic: unknown exception\n" + errs::StackText(errs::callers(1))});
    }
  }).detach();
}

}  // namespace pc::interaction
