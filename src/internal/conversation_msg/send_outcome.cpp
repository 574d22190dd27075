// The end of one send attempt: the stored status of the copy, its sending-table row and the
// conversation preview, and the marking of a copy left sending by a failure.
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/dispatch.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// The outcome of a send is stored even when the send's own context has ended (the caller gave up,
// or the sign-in is ending): a copy left at "sending" would stay so until the next sign-in.
ccontext::ContextPtr OutcomeContext(const ccontext::ContextPtr& ctx) {
  // A context that is still live, or null, is used as it is. An ended one is replaced by a fresh
  // background context that carries over the configuration, operation id and bound space, so the
  // storage calls keep the same space and the logs the same operation id.
  if (!ctx || !ctx->Done()) return ctx;
  auto out = ccontext::WithInfo(ccontext::Context::Background(), ccontext::GetGlobalConfig(ctx.get()));
  out = ccontext::WithOperationID(out, ccontext::OperationID(ctx.get()));
  return ccontext::WithBoundSpaceId(out, ccontext::BoundSpaceId(ctx.get()));
}

}  // namespace

// Writes the outcome to the message first and then to its row, so the caller's message shows the
// new status even if the store fails. The failure is logged, not returned. The row also receives
// the Seq and UiSeq the message carries, so these must be right before the call.
void Conversation::writeSendStatus(const ccontext::ContextPtr& sendCtx, const std::string& clientMsgID,
                                   const std::string& serverMsgID, int64_t sendTime, int32_t status,
                                   sdk_struct::MsgStruct* msg, const LocalConversation& conv) {
  const auto ctx = OutcomeContext(sendCtx);
  msg->SendTime = sendTime;
  msg->Status = status;
  msg->ServerMsgID = serverMsgID;
  if (constant::TrimSpace(msg->SpaceId).empty()) msg->SpaceId = conv.SpaceId;
  errs::Error err = db_ ? db_->UpdateMessageTimeAndStatus(ctx.get(), conv.ConvType, conv.ConvId, clientMsgID,
                                                          serverMsgID, sendTime, status, msg->Seq, msg->UiSeq)
                        : ErrDatabaseNotReady();
  if (err) {
    vylog::Error(ctx.get(), "send message update message status error", err,
                 {"sendTime", sendTime, "status", status, "clientMsgID", clientMsgID, "serverMsgID", serverMsgID});
  }
}

// Second half of an outcome: it drops the sending record, then publishes the preview. It runs
// after writeSendStatus, whose values it reads from the message. The steps don't depend on each
// other, so a failed delete still lets the preview go out.
void Conversation::finishSendOutcome(const ccontext::ContextPtr& sendCtx, const sdk_struct::MsgStruct& msg,
                                     LocalConversation conv) {
  const auto ctx = OutcomeContext(sendCtx);
  const std::string conversationID = conversationIDOf(&conv);
  if (!db_) {
    vylog::Warn(ctx.get(), "send message delete sending message error", ErrDatabaseNotReady());
  } else if (auto err = db_->DeleteSendingMessage(ctx.get(), conversationID, msg.ClientMsgID)) {
    vylog::Warn(ctx.get(), "send message delete sending message error", err,
                {"conversationID", conversationID, "clientMsgID", msg.ClientMsgID});
  }
  conv.LastMessage = jsonx::Write(msg);
  conv.LastMsgSendTime = msg.SendTime;
  conv.MaxTSeq = msg.Seq;
  conv.MaxUiSeq = msg.UiSeq;
  // The own message counts as read, but the mark doesn't move back: with 12 stored, a message at
  // 15 raises it to 15 and one at 9 leaves 12. A fresh send whose UiSeq is still 0 changes
  // nothing.
  if (conv.ReadUiSeq < msg.UiSeq) conv.ReadUiSeq = msg.UiSeq;
  if (auto err = common::DispatchUpdateConversation(ctx, conversationID, ConvActLatestMsg, conv,
                                                     conversationEventQueue_)) {
    vylog::Warn(ctx.get(), "dispatch send outcome preview failed", err, {"clientMsgID", msg.ClientMsgID});
  }
}

// Runs both halves of the outcome inline, status before sending record, so the record goes only
// after the status write has been tried. An online-only send returns at once and leaves even the
// message's status unchanged.
void Conversation::updateMsgStatusAndTriggerConversation(const ccontext::ContextPtr& ctx,
                                                         const std::string& clientMsgID,
                                                         const std::string& serverMsgID, int64_t sendTime,
                                                         int32_t status, sdk_struct::MsgStruct* msg,
                                                         LocalConversation conv, bool onlineOnly) {
  if (onlineOnly) return;
  stampLocalConvSpace(&conv, {msg->SpaceId});
  writeSendStatus(ctx, clientMsgID, serverMsgID, sendTime, status, msg, conv);
  finishSendOutcome(ctx, *msg, std::move(conv));
}

// Turns a copy left at sending into a failed one. A copy in another state is not touched, so a
// send that has already been stored as sent or failed keeps its outcome and repeated calls do no
// harm. True means such a copy was found and the marking was run; store errors along the way are
// just logged.
bool Conversation::MarkSendingFailedIfPresent(const ccontext::ContextPtr& sendCtx, const sdk_struct::MsgStruct* msg) {
  if (!db_ || !msg || msg->ClientMsgID.empty()) return false;
  const auto ctx = OutcomeContext(sendCtx);
  auto [convType, convId] = convRefFromMsg(msg, loginUserID_);
  if (convId.empty()) return false;
  auto stored = db_->GetMessage(ctx.get(), convType, convId, msg->ClientMsgID);
  if (!stored || stored->Status != constant::MsgStatusSending) return false;
  // The first time that isn't zero is used, in the order stored send time, creation time, message
  // send time. Stored 0 with creation time 1700 gives 1700.
  int64_t sendTime = stored->SendTime;
  if (sendTime == 0) sendTime = msg->CreateTime;
  if (sendTime == 0) sendTime = msg->SendTime;
  sdk_struct::MsgStruct failed = *msg;
  failed.Status = constant::MsgStatusSendFailed;
  failed.SendTime = sendTime;
  // The stored sequences replace those of the passed message because writeSendStatus writes them
  // back to the row; a caller's older values would otherwise overwrite them.
  failed.Seq = stored->Seq;
  failed.UiSeq = stored->UiSeq;
  LocalConversation conv = newLocalFromMsg(&failed);
  // The server id from the stored row is passed on, so marking the copy failed doesn't blank an id
  // it already has.
  updateMsgStatusAndTriggerConversation(ctx, failed.ClientMsgID, stored->ServerMsgID, sendTime,
                                        constant::MsgStatusSendFailed, &failed, std::move(conv), false);
  return true;
}

}  // namespace pc::conversation_msg
