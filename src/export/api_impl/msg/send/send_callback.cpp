/*
 * Turns the engine's report on one send into a changed-message event for the host. Success parses
 * the engine's JSON record and maps it back to a host message; failure goes through
 * emitSendFailed, which the send road also calls directly for sends that fail before a worker can
 * report. The sink holds its instance weakly, so a report that arrives after the instance is gone
 * is dropped.
 */
#include "export/api_impl/msg/send/send_callback.h"

#include <utility>

#include "export/api_impl/auth/token_session/token_session.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/msg/prompt/stored_prompt.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "export/api_impl/msg/send/message_events.h"
#include "export/api_impl/msg/upload/upload_cancel.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_send {
namespace {

// Both bounds are inclusive: 1501 and 1507 reach the token session, 1500 and 1508 do not.
constexpr int32_t kTokenCodeFirst = 1501;
constexpr int32_t kTokenCodeLast = 1507;

// A non-zero elemType is enough even when no element is set, so the stored copy is consulted only
// for a message with type 0 and no element.
bool carriesContent(const vymodel::Message& m) {
  return m.elemType != 0 || m.textElem || m.fileElem || m.folderElem || m.imageElem || m.soundElem || m.videoElem ||
         m.locationElem || m.customElem;
}

void markFailed(vymodel::Message& m) {
  m.status = kHostStatusFailed;
  m.isSelf = true;
}

}  // namespace

vymodel::Message failedChangedMessage(core::CoreInstance& inst, const vymodel::Message& msg) {
  vymodel::Message copy = msg;
  markFailed(copy);
  if (carriesContent(copy)) return copy;
  auto stored = engine_runtime::lookupLocalMessage(inst, text::Trimmed(msg.nodeId), msg.convType, msg.convId, msg.msgId);
  // The stored message replaces the copy whole; nothing is merged, so it has to be marked failed
  // itself.
  if (stored && carriesContent(*stored)) {
    markFailed(*stored);
    return std::move(*stored);
  }
  return copy;
}

vySendMsgCallback::vySendMsgCallback(std::weak_ptr<core::CoreInstance> inst,
                                     std::shared_ptr<const vymodel::Message> origin)
    : inst_(std::move(inst)), origin_(std::move(origin)) {}

void vySendMsgCallback::OnProgress(int) {}

void vySendMsgCallback::OnSuccess(const std::string& message) {
  auto inst = inst_.lock();
  if (!inst || !origin_) return;
  sdk_struct::MsgStruct sent;
  // Read returns an error, so a payload that does not parse ends here without an event.
  if (jsonx::Read(message, sent)) return;
  auto host = msgStructToVYMessageWithRemind(inst.get(), text::Trimmed(origin_->nodeId), origin_->convType,
                                             origin_->convId, &sent, nullptr);
  if (host) emitVYMessageChanged(*inst, *host);
}

void emitSendFailed(core::CoreInstance& inst, const vymodel::Message& msg, int32_t code, const std::string& message) {
  vymodel::Message failed = failedChangedMessage(inst, msg);
  if (failed.sender.empty()) failed.sender = inst.loginUserID();
  msg_prompt::attachSendFailPrompt(&inst, failed, code, message);
  emitVYMessageChanged(inst, failed);
}

void vySendMsgCallback::OnError(int32_t code, const std::string& message) {
  auto inst = inst_.lock();
  if (!inst || !origin_) return;
  // The user cancelled this message: its failure is no news to them.
  if (msg_upload::isUploadCancelled(origin_->msgId)) return;
  inst->LogW("", "", "MsgSend OnError code=%d err=%s msgId=%s convId=%s", code, message, origin_->msgId,
             origin_->convId);
  // Token handling comes in addition to the failure event below, not instead of it.
  if (code >= kTokenCodeFirst && code <= kTokenCodeLast) {
    token_session::handleOmbrixTokenError(core_platform_host::hostOf(inst).get(), errs::NewCodeError(code, message));
  }
  emitSendFailed(*inst, *origin_, code, message);
}

}  // namespace pc::api_impl::msg_send
