#include "export/api_impl/msg/send/send_road.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/token_session/token_session.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/core/startup/ids.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/msg/prompt/stored_prompt.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "export/api_impl/msg/send/send_build.h"
#include "export/api_impl/msg/send/send_callback.h"
#include "export/api_impl/msg/send/send_limits.h"
#include "export/api_impl/msg/text/long_text.h"
#include "export/api_impl/msg/upload/media_seams.h"
#include "export/api_impl/msg/upload/pre_upload.h"
#include "export/api_impl/msg/upload/upload_cancel.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/errs/structured_http_error.h"

namespace pc::api_impl::msg_send {
namespace {

constexpr int32_t kConvMemos = 200;
constexpr std::string_view kMainSpace = "main";
// How long a refused send waits for its failure event to reach the host before answering.
constexpr auto kFailEventDeliveryLimit = std::chrono::seconds(5);

// The send's request context: the instance's call context with the sink under "callback".
ccontext::ContextPtr sendContext(core::CoreInstance& inst, std::string_view tId,
                                 const std::shared_ptr<vymodel::Message>& msg) {
  std::shared_ptr<omb_rix_sdk_callback::SendMsgCallBack> sink =
      std::make_shared<vySendMsgCallback>(inst.weak_from_this(), msg);
  return ccontext::WithSendMessageCallback(guard::instCtx(&inst, tId), std::move(sink));
}

// A road error, other than an upload cancel, may be a token error of the engine.
void handleRoadError(core::CoreInstance& inst, const errs::Error& err) {
  if (!err || errcode::IsUpCancel(err)) return;
  token_session::handleOmbrixTokenError(core_platform_host::hostOf(inst.shared_from_this()).get(), err);
}

errs::Error upCancel() { return errcode::New(errcode::kUpCancel); }

// A failure without a code of its own (the engine's "send task queue full") is answered as an
// unknown error that names it.
errs::Error withReason(const errs::Error& err) {
  errcode::CompatErrorPtr compat;
  if (!err || errcode::AsCompatError(err, &compat) || errs::AsCodeError(err)) return err;
  if (errs::As<errs::StructuredHTTPError>(err)) return err;
  if (errs::Is(err, errs::Canceled()) || errs::Is(err, errs::DeadlineExceeded())) return err;
  return errcode::NewRaw(errcode::kCoreUnknown, "err_core_unknown", errs::Text(err));
}

// The stored copy has just turned failed: the host hears it once, before the call's answer.
void reportStoredFailure(core::CoreInstance& inst, const vymodel::Message& msg, const errs::Error& err) {
  const errcode::CallbackResult answer = errcode::CallbackError(err);
  emitSendFailed(inst, msg, answer.code, answer.msg);
  listener::waitInstanceEventsDelivered(inst, kFailEventDeliveryLimit);
}

errs::Error queueMessage(core::CoreInstance& inst, std::string_view tId, const std::shared_ptr<vymodel::Message>& msg,
                         const msg_upload::CancelSignalPtr& cancel) {
  const auto ctx = sendContext(inst, tId, msg);
  if (auto err = msg_text::convertLongTextToFileIfNeeded(*msg)) return err;
  if (auto err = rejectOversizedResource(ctx, inst, *msg)) {
    listener::waitInstanceEventsDelivered(inst, kFailEventDeliveryLimit);
    return err;
  }
  if (auto err = msg_upload::importMessageMediaToCAS(&inst, *msg)) return err;
  auto conv = engine_runtime::conversationOf(inst);
  auto first = buildSendMsgStruct(ctx, &inst, msg.get());
  if (!first) return first.error();
  if (!conv) return errcode::New(errcode::kCoreNotReady);
  const msg_map::Routing routing = resolveRouting(&inst, msg->convType, msg->convId);
  if (auto err = conv->EnsureLocalSendingMessage(ctx, &*first, routing.recvId, routing.groupId)) return err;
  // From here the stored copy says "sending": a road that ends in error leaves it failed, and the
  // host told so, unless the user cancelled it (the cancel decides what becomes of the copy).
  auto failStored = [&](const errs::Error& cause) {
    errs::Error err = withReason(cause);
    if (!errcode::IsUpCancel(err) && conv->MarkSendingFailedIfPresent(ctx, &*first)) {
      reportStoredFailure(inst, *msg, err);
    }
    return err;
  };
  const std::string tIdText(tId);
  msg_upload::persistImportedMediaPaths(inst, tIdText, *msg);
  if (auto err = msg_upload::preUploadMessageMedia(ctx, &inst, tId, msg, cancel)) {
    if (errcode::IsUpCancel(err) || msg_upload::isUploadCancelled(msg->msgId)) return upCancel();
    return failStored(err);
  }
  // A cancel that came in while the last upload finished.
  if (msg_upload::isUploadCancelled(msg->msgId)) return upCancel();
  msg_upload::persistImportedMediaPaths(inst, tIdText, *msg);
  auto rec = buildSendMsgStruct(ctx, &inst, msg.get());
  if (!rec) return failStored(rec.error());
  // The last moment a cancel can stop this send: once the registration is gone, a cancel finds
  // nothing running and leaves the queued copy alone.
  if (msg_upload::releaseUploadCancel(msg->msgId, cancel)) return upCancel();
  // The engine reports on its own workers while the caller may still change the road's message
  // (a collect sets its status): the sink reports from a copy of the message as it was sent.
  const auto sendCtx = sendContext(inst, tId, std::make_shared<vymodel::Message>(*msg));
  if (auto err = conv->SendMessage(sendCtx, *rec, routing.recvId, routing.groupId, nullptr, false)) {
    return failStored(err);
  }
  return nullptr;
}

}  // namespace

guard::CallSpaceBinding bindMemosSendSpace(vymodel::Message& msg) {
  if (msg.convType != kConvMemos) return {};
  msg.spaceId = std::string(kMainSpace);
  if (ccontext::NotifySpaceOfG() == kMainSpace) return {};
  return guard::CallSpaceBinding(kMainSpace);
}

void failSendNotConnected(core::Core* c, std::string_view tId, const std::shared_ptr<vymodel::Message>& msg) {
  core::CoreInstance* inst = core::InstOf(c);
  if (!inst || !msg) return;
  auto memos = bindMemosSendSpace(*msg);
  const auto ctx = sendContext(*inst, tId, msg);
  persistLocalSendFail(ctx, *inst, *msg);
  if (auto sink = ccontext::GetSendMessageCallback<omb_rix_sdk_callback::SendMsgCallBack>(ctx.get())) {
    sink->OnError(errcode::kCoreNotReady, "err_core_not_ready");
  }
}

errs::Error sendVYMessage(core::Core* c, std::string_view tId, const std::shared_ptr<vymodel::Message>& msg) {
  core::CoreInstance* inst = core::InstOf(c);
  if (!inst || !msg) return errcode::New(errcode::kCoreNotReady);
  // Every sent message has an id the host can match later events with.
  const bool freshId = msg->msgId.empty();
  if (freshId) msg->msgId = startup::newCompatMsgID();
  if (!engine_runtime::isLongConnConnected(inst)) {
    failSendNotConnected(c, tId, msg);
    // The host learns of the failed message before the refusal of its call.
    listener::waitInstanceEventsDelivered(*inst, kFailEventDeliveryLimit);
    return errcode::New(errcode::kCoreNotReady);
  }
  if (freshId) {
    // An id made just now has no stored copy whose prompt could be cleared: no store write for it.
    msg->prompt.reset();
  } else {
    msg_prompt::clearMessagePrompt(inst, tId, *msg);
  }
  auto memos = bindMemosSendSpace(*msg);
  // A new send of the id forgets a cancel meant for an earlier one.
  const msg_upload::CancelSignalPtr cancel = msg_upload::registerUploadCancel(msg->msgId);
  errs::Error err = queueMessage(*inst, tId, msg, cancel);
  msg_upload::removeUploadCancel(msg->msgId, cancel);
  if (!err) msg_upload::clearUploadCancelled(msg->msgId);
  handleRoadError(*inst, err);
  return err;
}

void MsgSend(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "MsgSend", tId, cb)) return;
  auto space = guard::enterRequiredCallSpace(params, tId, cb);
  if (!space) return;
  auto decoded = export_api_impl_params::parseJSONParam<vymodel::Message>(params);
  if (!decoded) {
    return api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure("MsgSend", decoded.error()));
  }
  auto msg = std::make_shared<vymodel::Message>(std::move(*decoded));
  if (auto err = sendVYMessage(&c, tId, msg)) {
    engine_runtime::logOmbrixError(core::InstOf(&c), tId, "MsgSend", err);
    return api_model::DealRltCallback(tId, cb, err);
  }
  api_model::DealRltCallback(tId, cb, nlohmann::json{{"msgId", msg->msgId}}, nullptr);
}

}  // namespace pc::api_impl::msg_send
