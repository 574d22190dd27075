// Messages the engine makes itself: the basic fields of an outgoing message, and a single-chat
// message written straight into the local store.
#include "internal/conversation_msg/conversation.h"
#include "internal/user/user.h"
#include "pkg/common/dispatch.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "pkg/timeutil/server_clock.h"
#include "pkg/utils/ids.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

constexpr int32_t kBasicInfoStatusSending = 1;
constexpr int32_t kSingleInsertStatusSent = 2;

}  // namespace

// Overwrites identity, times and status of the message in place and returns success on each path,
// including a null message.
errs::Error Conversation::initBasicInfo(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, int32_t msgFrom,
                                        int32_t contentType) const {
  if (!msg) return nullptr;
  // One reading of the server-adjusted clock serves both times, so CreateTime and SendTime are
  // equal on a new message.
  const int64_t now = timeutil::ProcessServerClock().AdjustedNowUnixMilli(*clock_);
  msg->CreateTime = now;
  msg->SendTime = now;
  msg->IsRead = false;
  msg->Status = kBasicInfoStatusSending;
  msg->SendID = loginUserID_;
  // A user module that does not know the own record yet answers one without a nickname: that
  // leaves the message's nickname as it is, like a failed lookup.
  if (user_) {
    if (auto self = user_->GetSelfUserInfo(ctx); self && !self->Nickname.empty()) msg->SenderNickname = self->Nickname;
  }
  SelfSenderAvatar avatar = GetSelfSenderAvatar();
  msg->ProviderId = std::move(avatar.ProviderId);
  msg->ObjectKey = std::move(avatar.ObjectKey);
  // The id is generated from SendID, so the sender must be set before this line.
  msg->ClientMsgID = utils::GetMsgID(msg->SendID);
  msg->MsgFrom = msgFrom;
  msg->ContentType = contentType;
  msg->SenderPlatformID = platform_;
  return nullptr;
}

// Stores the message first and then posts the conversation change. The caller's sender, receiver,
// id, time, session type and status are replaced, and the returned message carries the values that
// were stored.
Result<sdk_struct::MsgStruct> Conversation::InsertSingleMessageToLocalStorage(const ccontext::ContextPtr& ctx,
                                                                              sdk_struct::MsgStruct msg,
                                                                              const std::string& recvID,
                                                                              const std::string& sendID) {
  if (recvID.empty() || sendID.empty()) return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("recvID or sendID empty"));
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  // The conversation is named after the other party: with this account as sender it is recvID,
  // otherwise sendID.
  const std::string convId = sendID == loginUserID_ ? recvID : sendID;
  LocalConversation lc;
  fillLocalFromSession(&lc, constant::SingleChatType, convId);

  // These fields must be final before the conversion below, because the stored row and the
  // conversation's LastMessage are both made from msg.
  msg.SendID = sendID;
  msg.RecvID = recvID;
  msg.ClientMsgID = utils::GetMsgID(sendID);
  msg.SendTime = timeutil::ProcessServerClock().AdjustedNowUnixMilli(*clock_);
  msg.SessionType = constant::SingleChatType;
  msg.Status = kSingleInsertStatusSent;
  model_struct::LocalChatLog row = converter::MsgStructToLocalChatLog(msg);
  // A failed insert returns here, so no conversation is made to show a last message that the store
  // does not hold.
  if (auto err = db_->InsertMessage(ctx.get(), constant::SingleChatType, convId, row)) return std::unexpected(err);

  lc.LastMessage = jsonx::Write(msg);
  lc.LastMsgSendTime = msg.SendTime;
  // The identifier is worked out before the dispatch because lc is moved into that call.
  std::string conID = opaqueConvID(lc.ConvType, lc.ConvId);
  // The message is already stored at this point, so a failed post is only logged and the call
  // still succeeds.
  if (auto err = common::DispatchUpdateConversation(ctx, std::move(conID), ConvActLatestMsg, std::move(lc),
                                                    conversationEventQueue_)) {
    vylog::Warn(ctx.get(), "InsertSingleMessageToLocalStorage post failed", err, {"convId", convId});
  }
  return msg;
}

}  // namespace pc::conversation_msg
