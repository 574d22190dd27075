// Revokes applied to stored messages: revoke commands from the server, revoke notices, the revoked
// status with its time, and the conversation preview rebuilt afterwards (reported in the space the
// rows were read in).
#include <algorithm>

#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "protocol/sdkws/notification.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// This content type marks a revoke notice only together with the system as the message's origin.
constexpr int32_t kRevokeNoticeContentType = 2101;

// A command message, or a revoke notice sent by the system: never shown, never revoked itself.
template <class Msg>
bool isRevokeCommandLike(const Msg& m) {
  // The template serves both the wire message and the stored row, which share these field names.
  // The command kind is enough alone, while the notice type also needs the system origin, so a
  // user's message of that content type does not match.
  return m.MsgKind == constant::MsgKindCommand ||
         (m.ContentType == kRevokeNoticeContentType && m.MsgFrom == constant::SysMsgType);
}

// Blankness is judged on the trimmed text, but the string comes back untrimmed. The result refers
// to one of the arguments, so it has to be copied while both are alive, as the payload assignments
// below do.
const std::string& firstNonBlank(const std::string& a, const std::string& b) {
  return constant::TrimSpace(a).empty() ? b : a;
}
template <class N>
N firstNonZero(N a, N b) {
  return a != 0 ? a : b;
}

}  // namespace

// Tries the client message id first and the server sequence second. A failed read counts as not
// found, so a command whose id is unknown here but whose Seq is 57 still finds the row numbered
// 57.
std::optional<LocalChatLog> Conversation::findRevokedLocal(const ccontext::ContextPtr& ctx, int32_t convType,
                                                           const std::string& convId,
                                                           const revokeCommandDetail& detail) {
  if (!db_) return std::nullopt;
  if (std::string id = constant::TrimSpace(detail.ClientMsgID); !id.empty()) {
    if (auto row = db_->GetMessage(ctx.get(), convType, convId, id)) return *row;
  }
  // A sequence of 0 means the command carries none, so it is not looked up.
  if (detail.Seq > 0) {
    if (auto row = db_->GetMessageBySeq(ctx.get(), convType, convId, detail.Seq)) return *row;
  }
  return std::nullopt;
}

// A command that cannot be located, or whose message is not stored here, ends without an error and
// without a report to the host. Only a failed status write is returned to the caller.
errs::Error Conversation::applyRevokeCommand(const ccontext::ContextPtr& ctx, int32_t convType,
                                             const std::string& convId, const protocol::sdkws::MsgData& msg) {
  const std::string conversationID = opaqueConvID(convType, convId);
  auto parsed = parseRevokeCommandDetail(msg);
  if (!parsed) {
    vylog::Warn(ctx.get(), "revoke command missing locate fields", nullptr, {"conversationID", conversationID});
    return nullptr;
  }
  const revokeCommandDetail& d = parsed->detail;
  auto stored = findRevokedLocal(ctx, convType, convId, d);
  if (!stored) {
    vylog::Debug(ctx.get(), "revoke command original not local yet",
                 {"conversationID", conversationID, "clientMsgID", d.ClientMsgID, "seq", d.Seq});
    return nullptr;
  }
  // The located row may itself be a command or a system notice; those keep their status.
  if (isRevokeCommandLike(*stored)) return nullptr;
  const std::string revoker = d.revokerAccountId();
  if (auto err = applyRevokeStatus(ctx, convType, convId, &*stored, revoker, d.RevokeTime)) {
    vylog::Error(ctx.get(), "apply revoke command update failed", err,
                 {"conversationID", conversationID, "seq", stored->Seq});
    return err;
  }
  sdk_struct::MessageRevoked payload;
  payload.SpaceId = stored->SpaceId;
  payload.RevokerID = revoker;
  payload.RevokerRole = d.RevokerRole;
  payload.RevokerNickname = d.RevokerNickname;
  payload.RevokeTime = d.RevokeTime;
  payload.IsAdminRevoke = d.IsAdminRevoke;
  // The command's own fields win and the stored row fills the gaps: a command without Seq for a
  // row numbered 88 reports 88, while a command that names 57 reports 57.
  payload.ClientMsgID = firstNonBlank(d.ClientMsgID, stored->ClientMsgID);
  payload.SourceMessageSendID = firstNonBlank(d.SourceMessageSendID, stored->SendID);
  payload.SourceMessageSenderNickname = firstNonBlank(d.SourceMessageSenderNickname, stored->SenderNickname);
  payload.ServerMsgId = firstNonBlank(d.ServerMsgId, stored->ServerMsgID);
  payload.Ex = firstNonBlank(d.Ex, stored->Ex);
  payload.SourceMessageSendTime = firstNonZero(d.SourceMessageSendTime, stored->SendTime);
  payload.SessionType = firstNonZero(d.SessionType, stored->SessionType);
  payload.Seq = firstNonZero(d.Seq, stored->Seq);
  payload.UiSeq = firstNonZero(d.UiSeq, stored->UiSeq);
  payload.ConvType = convType;
  payload.ConvId = convId;
  // The host hears of the revoke only after the status has been written, since a failed write
  // returned above.
  if (auto listener = MsgListener()) listener->OnNewRecvMessageRevoked(jsonx::Write(payload));
  return nullptr;
}

// The common write of all revokes, whether they come as a command, as a notice or from the user.
// Status and revoke time go into the row in one mutation, and the preview is rebuilt afterwards.
errs::Error Conversation::applyRevokeStatus(const ccontext::ContextPtr& ctx, int32_t convType,
                                            const std::string& convId, const LocalChatLog* row,
                                            std::string_view revoker, int64_t revokeTime) {
  if (!row) return nullptr;
  if (!db_) return ErrDatabaseNotReady();
  // The time merges into the stored local extension as it is at the write, not as `row` read it.
  auto written = db_->MutateMessageLocalEx(
      ctx.get(), convType, convId, row->ClientMsgID,
      [revokeTime](const LocalChatLog& stored) -> std::optional<std::string> {
        return mergeLocalExRevokeTime(stored.LocalEx, revokeTime);
      },
      {{"status", revokeMsgStatus(revoker, row->SendID)}});
  // The rebuild looks up the latest active message in the store, so the new status has to be
  // written before it.
  if (!written) return written.error();
  rewriteLastMsgIfRevoked(ctx, convType, convId, row);
  return nullptr;
}

// The preview is taken afresh from the latest active message, not derived from the revoked one,
// which is only checked for null. If there is no active message or the lookup fails, the
// conversation row stays as it is and nothing is reported.
void Conversation::rewriteLastMsgIfRevoked(const ccontext::ContextPtr& ctx, int32_t convType,
                                           const std::string& convId, const LocalChatLog* revoked) {
  if (!revoked) return;
  auto latest = LatestActiveMsgStructByConv(ctx, convType, convId);
  if (!latest || !*latest) return;
  const sdk_struct::MsgStruct& m = **latest;
  ColumnMap cols{{"last_message", jsonx::Write(m)}, {"last_msg_send_time", m.SendTime}, {"last_msg_id", m.ClientMsgID}};
  // The maxima never go down. With 30 and 20 stored and a latest message at 28 and 22, the row
  // gets max_t_seq 30 and max_ui_seq 22. If the conversation cannot be read, only this raise is
  // dropped and the preview is still written.
  if (auto conv = dbGetConversationByKey(ctx, convType, convId)) {
    if (m.Seq > conv->MaxTSeq || m.UiSeq > conv->MaxUiSeq) {
      cols["max_t_seq"] = std::max(conv->MaxTSeq, m.Seq);
      cols["max_ui_seq"] = std::max(conv->MaxUiSeq, m.UiSeq);
    }
  }
  if (auto err = dbUpdateConvColsByKey(ctx, convType, convId, cols)) {
    vylog::Error(ctx.get(), "rewrite lastMsg after revoke failed", err,
                 {"conversationID", opaqueConvID(convType, convId)});
    return;
  }
  // Reached only after a successful write, so the report does not announce a preview that was not
  // stored.
  reportConversationChanged(msgConvKey{convType, convId}, ctx);
}

// Sorts an incoming revoke into one of two paths: commands and system notices go to
// applyRevokeCommand, the rest is decoded as tips for revokeMessage. A message without a valid
// conversation key is logged and dropped without an error.
errs::Error Conversation::doRevokeMsg(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) {
  const msgConvKey key = msgConvKeyFromMsgData(&msg, loginUserID_);
  if (!key.Valid()) {
    vylog::Warn(ctx.get(), "revoke conv key missing", nullptr, {"sessionType", msg.SessionType});
    return nullptr;
  }
  if (isRevokeCommandLike(msg)) return applyRevokeCommand(ctx, key.ConvType, key.ConvId, msg);
  protocol::sdkws::RevokeMsgTips tips;
  if (auto err = protocol::sdkws::UnmarshalNotificationElem(msg.GetContent(), tips)) {
    vylog::Warn(ctx.get(), "unmarshal failed", err, {"msg", msg.ClientMsgID});
    return err;
  }
  vylog::Debug(ctx.get(), "do revokeMessage", {"tips", tips.String()});
  // The Notice origin makes revokeMessage check whether the revoker is entitled before it changes
  // the row.
  return revokeMessage(ctx, key.ConvType, key.ConvId, tips, RevokeOrigin::Notice);
}

}  // namespace pc::conversation_msg
