// The send pipeline up to the server: the entry points that queue a message, the conversation it
// belongs to, the local copy kept as sending, and the wire record sent as request 1001.
#include <utility>

#include "compat/pki/deploy_settings.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/wire_message.h"
#include "internal/interaction/request_sender.h"
#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/dispatch.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/msgcontent/msgcontent.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "protocol/msg/msg.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// For these types checkID takes the conversation id from the session type and not from the
// receiver.
bool IsSpecialSessionType(int32_t t) {
  return t == constant::MemosChatType || t == constant::NotificationChatType ||
         t == constant::SharedBroadcastChatType || t == constant::SelfCmdSyncChatType;
}

// Session types whose content sendMessageToServer encrypts. A type left out of this list goes out
// with its content as built.
bool IsEncryptedSessionType(int32_t t) {
  return t == constant::SingleChatType || t == constant::GroupChatType || t == constant::MemosChatType;
}

}  // namespace

protocol::sdkws::MsgData BuildMsgData(const sdk_struct::MsgStruct& msg, const std::map<std::string, bool>* options,
                                      const protocol::sdkws::OfflinePushInfo* offlinePush) {
  protocol::sdkws::MsgData body;
  body.SendID = msg.SendID;
  body.RecvID = msg.RecvID;
  body.GroupID = msg.GroupID;
  body.ClientMsgID = msg.ClientMsgID;
  body.ServerMsgID = msg.ServerMsgID;
  body.SenderPlatformID = msg.SenderPlatformID;
  body.SenderNickname = msg.SenderNickname;
  body.ProviderId = msg.ProviderId;
  body.ObjectKey = msg.ObjectKey;
  body.MsgKind = msg.MsgKind;
  body.SessionType = msg.SessionType;
  body.MsgFrom = msg.MsgFrom;
  body.ContentType = msg.ContentType;
  body.UiSeq = msg.UiSeq;
  body.Status = msg.Status;
  body.IsRead = msg.IsRead;
  body.Ex = msg.Ex;
  body.SpaceId = msg.SpaceId;
  // A missing attached info is sent as the JSON text null, not as an empty string.
  body.AttachedInfo = msg.AttachedInfoElem ? jsonx::Write(*msg.AttachedInfoElem) : std::string("null");
  body.Content = msg.Content;
  // The send time and TSeq go out as zero, whatever the local message holds. The time of a sent
  // message is taken from the server's answer in sendMsg.
  body.SendTime = 0;
  body.CreateTime = msg.CreateTime;
  body.TSeq = 0;
  if (options) body.Options = *options;
  if (offlinePush) body.OfflinePushInfo = *offlinePush;
  if (msg.AtTextElem && !msg.AtTextElem->AtUserList.empty()) body.AtUserIDList = msg.AtTextElem->AtUserList;
  // The record leaves here unencrypted; sendMessageToServer encrypts it afterwards where the
  // session type calls for it.
  body.Crypt = 0;
  return body;
}

// ---- entry points ------------------------------------------------------------------------------

// The task works on the message it carries, so a failure marking after the pipeline sees the
// conversation the pipeline resolved.
errs::Error Conversation::submitSend(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg,
                                     SendPipeline pipeline, const std::string& recvID, const std::string& groupID,
                                     const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly) {
  auto task = std::make_shared<sendTask>();
  // A null context is replaced by the background one, so the pipeline has a context to work with.
  task->ctx = ctx ? ctx : ccontext::Context::Background();
  task->msg = std::make_shared<sdk_struct::MsgStruct>(msg);
  // The push info arrives as a pointer that may be gone by the time the task runs, so its value is
  // copied into the closure.
  std::optional<protocol::sdkws::OfflinePushInfo> push;
  if (offlinePush) push = *offlinePush;
  // The closure shares ownership of the task's message and keeps its own copies of both ids. It
  // also holds a bare this, so the conversation object must outlive the queued task.
  task->exec = [this, pipeline, m = task->msg, recvID, groupID, push = std::move(push),
                onlineOnly](const ccontext::ContextPtr& taskCtx) {
    return (this->*pipeline)(taskCtx, m.get(), recvID, groupID, push ? &*push : nullptr, onlineOnly);
  };
  auto sender = getSender();
  if (!sender) return sdkerrs::ErrInternal()->WrapMsg("message sender missing");
  // The returned error tells whether the task was accepted. What the pipeline itself produces
  // comes through the task, not through this return value.
  return sender->submit(task);
}

errs::Error Conversation::SendMessage(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg,
                                      const std::string& recvID, const std::string& groupID,
                                      const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly) {
  return submitSend(ctx, msg, &Conversation::sendMessage, recvID, groupID, offlinePush, onlineOnly);
}

errs::Error Conversation::SendMessageNotOss(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg,
                                            const std::string& recvID, const std::string& groupID,
                                            const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly) {
  return submitSend(ctx, msg, &Conversation::sendMessageNotOss, recvID, groupID, offlinePush, onlineOnly);
}

// Does the local half of a send by itself: it resolves the conversation and stores the copy as
// sending, with no callback required and nothing sent to the server. A later send with the same
// client message id finds that copy in ensureLocalSending and rewrites it.
errs::Error Conversation::EnsureLocalSendingMessage(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                                                    const std::string& recvID, const std::string& groupID) {
  if (!msg) return sdkerrs::ErrArgs()->Wrap();
  LocalConversation conv;
  if (auto err = checkID(ctx, msg, recvID, groupID, &conv)) return err;
  msg->Seq = 0;
  msg->UiSeq = 0;
  return ensureLocalSending(ctx, msg, &conv);
}

// ---- the pipeline ------------------------------------------------------------------------------

// The start both send paths share: receiver checked, sequences cleared, the send callback present.
errs::Error Conversation::beginSend(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                                    const std::string& recvID, const std::string& groupID, LocalConversation* conv) {
  if (auto err = checkID(ctx, msg, recvID, groupID, conv)) return err;
  msg->Seq = 0;
  msg->UiSeq = 0;
  // Checked before the local copy is stored, so a call without a callback leaves no message behind
  // at the sending state.
  if (!ccontext::GetSendMessageCallback<omb_rix_sdk_callback::SendMsgCallBack>(ctx.get())) {
    return sdkerrs::ErrInternal()->WithDetail("context not found SendMsgCallBack");
  }
  return nullptr;
}

// Stores the local copy first, then runs the content gate, then refreshes the stored content and
// sends. The gate has to follow the store, because on a missing upload it marks that stored copy
// as failed.
std::expected<sdk_struct::MsgStruct, errs::Error> Conversation::sendMessage(
    const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, const std::string& recvID, const std::string& groupID,
    const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly) {
  SendOptions options;
  LocalConversation conv;
  if (auto err = beginSend(ctx, msg, recvID, groupID, &conv)) return std::unexpected(err);
  if (pki::IsDevelopmentBuild()) vylog::Debug(ctx.get(), "before insert message is", {"message", jsonx::Write(*msg)});
  // An online-only send leaves no copy in the local store on this path, so the later status
  // updates are skipped for it too.
  if (!onlineOnly) {
    if (auto err = ensureLocalSending(ctx, msg, &conv)) return std::unexpected(err);
  }
  if (auto err = sendContentGate(ctx, msg, conv, onlineOnly)) return std::unexpected(err);
  msg->Content = msgcontent::MediaElemJSONForStorage(msg);
  // ensureLocalSending wrote the row before Content was rebuilt from the media element, so for
  // media types 102 to 105 the row is written again with the final content.
  if (msg->ContentType >= 102 && msg->ContentType <= 105 && !onlineOnly) {
    if (auto err = updateMessageKeepLocalEx(ctx, *msg, conv)) return std::unexpected(err);
  }
  return sendMessageToServer(ctx, msg, std::move(conv), std::move(options), offlinePush, onlineOnly);
}

// Same course as sendMessage but without the upload gate: just the content type is checked, and
// media elements are taken as the caller filled them.
std::expected<sdk_struct::MsgStruct, errs::Error> Conversation::sendMessageNotOss(
    const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, const std::string& recvID, const std::string& groupID,
    const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly) {
  SendOptions options;
  LocalConversation conv;
  if (auto err = beginSend(ctx, msg, recvID, groupID, &conv)) return std::unexpected(err);
  if (!onlineOnly) {
    if (auto err = ensureLocalSending(ctx, msg, &conv)) return std::unexpected(err);
  }
  const int32_t t = msg->ContentType;
  // Accepts the same types as sendContentGate: 110, 115 and 117 pass, while 111 and 116 are
  // refused. The two lists must be kept in step by hand.
  if (!((t >= 101 && t <= 110) || t == 115 || t == 117)) {
    return std::unexpected(sdkerrs::ErrMsgContentTypeNotSupport()->Wrap());
  }
  msg->Content = msgcontent::MediaElemJSONForStorage(msg);
  if (onlineOnly) {
    conv.LastMessage = jsonx::Write(*msg);
    if (t >= 102 && t <= 105) {
      if (!db_) return std::unexpected(ErrDatabaseNotReady());
      auto row = converter::MsgStructToLocalChatLog(*msg);
      row.ConvType = conv.ConvType;
      row.ConvId = conv.ConvId;
      if (auto err = db_->UpdateMessage(ctx.get(), conv.ConvType, conv.ConvId, row)) return std::unexpected(err);
    }
  }
  return sendMessageToServer(ctx, msg, std::move(conv), std::move(options), offlinePush, onlineOnly);
}

// Settles who the message goes to and fills both the message and a fresh conversation from that.
// The session type is overwritten with single or group unless a receiver is given together with
// one of the special types. When both ids are given the receiver wins and the group id argument is
// ignored.
errs::Error Conversation::checkID(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                                  const std::string& recvID, const std::string& groupID, LocalConversation* conv) {
  if (recvID.empty() && groupID.empty()) return sdkerrs::ErrArgs()->Wrap();
  msg->SendID = loginUserID_;
  msg->SenderPlatformID = platform_;
  *conv = LocalConversation{};
  // The creation time stands in as the preview time until the outcome replaces it with the send
  // time.
  conv->LastMsgSendTime = msg->CreateTime;
  std::string secondSpace;
  // Takes over just these fields from the stored row; the rest of the conversation stays at its
  // defaults. The row's space is kept aside as a candidate for the stamping at the end.
  auto takeRow = [&](const LocalConversation& row) {
    conv->ShowName = row.ShowName;
    conv->Avatar = row.Avatar;
    conv->MaxTSeq = row.MaxTSeq;
    conv->MaxUiSeq = row.MaxUiSeq;
    conv->HashShare = row.HashShare;
    secondSpace = row.SpaceId;
  };
  if (!recvID.empty() && IsSpecialSessionType(msg->SessionType)) {
    std::string recv = constant::TrimSpace(recvID);
    // A receiver made of blanks passes the empty check above, and after trimming it means the
    // account itself.
    msg->RecvID = recv.empty() ? loginUserID_ : recv;
    conv->ConvType = msg->SessionType;
    conv->ConvId = std::string(fixedConvIdOf(msg->SessionType));
    // A special conversation is looked up but not created. Without a row the send goes on with
    // default name, avatar and sequences, whereas the single and group branches return an error if
    // their row can't be ensured.
    if (db_) {
      if (auto row = db_->GetConversation(ctx.get(), conv->ConvId, conv->ConvType)) takeRow(*row);
    }
  } else if (!recvID.empty()) {
    msg->SessionType = constant::SingleChatType;
    msg->RecvID = recvID;
    auto row = EnsureLocalConversation(ctx, constant::SingleChatType, recvID);
    if (!row) return row.error();
    conv->ConvType = constant::SingleChatType;
    conv->ConvId = recvID;
    takeRow(*row);
  } else {
    msg->SessionType = constant::GroupChatType;
    msg->GroupID = groupID;
    auto row = EnsureLocalConversation(ctx, constant::GroupChatType, groupID);
    if (!row) return row.error();
    conv->ConvType = constant::GroupChatType;
    conv->ConvId = groupID;
    takeRow(*row);
  }
  stampLocalConvSpace(conv, {msg->SpaceId, secondSpace});
  // A space already set on the message is kept. A blank one is filled from the conversation, after
  // that has been stamped, so the two agree.
  if (constant::TrimSpace(msg->SpaceId).empty()) msg->SpaceId = conv->SpaceId;
  return nullptr;
}

// Brings the stored copy to the sending state, depending on what is there. No copy: insert it with
// a sending record. A copy already sent: refuse as repeated. A copy still sending: rewrite the row
// and leave its record. A copy in another state, such as failed: replace the record and rewrite
// the row. That last case is how a failed message is sent again under the same client message id.
errs::Error Conversation::ensureLocalSending(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                                             LocalConversation* conv) {
  if (!msg || !conv) return sdkerrs::ErrArgs()->Wrap();
  if (!db_) return ErrDatabaseNotReady();
  // Set before the row and the preview are built, since both are made from this message.
  msg->Status = constant::MsgStatusSending;
  stampLocalConvSpace(conv, {msg->SpaceId});
  if (constant::TrimSpace(msg->SpaceId).empty()) msg->SpaceId = conv->SpaceId;
  const std::string conversationID = conversationIDOf(conv);
  const model_struct::LocalSendingMessages sending{conversationID, msg->ClientMsgID, {}};

  auto stored = db_->GetMessage(ctx.get(), conv->ConvType, conv->ConvId, msg->ClientMsgID);
  bool rewrite = false;
  if (!stored) {
    auto row = converter::MsgStructToLocalChatLog(*msg);
    row.ConvType = conv->ConvType;
    row.ConvId = conv->ConvId;
    if (row.SpaceId.empty()) row.SpaceId = conv->SpaceId;
    // A failed insert is logged and the send continues, but a failed sending record right after it
    // ends the send.
    if (auto err = db_->InsertMessage(ctx.get(), conv->ConvType, conv->ConvId, row)) {
      vylog::Error(ctx.get(), "InsertMessage failed, continue send", err,
                   {"clientMsgID", msg->ClientMsgID, "seq", msg->Seq, "uiSeq", msg->UiSeq});
    }
    if (auto err = db_->InsertSendingMessage(ctx.get(), sending)) return err;
  } else if (stored->Status == constant::MsgStatusSendSuccess) {
    return sdkerrs::ErrMsgRepeated()->Wrap();
  } else {
    if (stored->Status != constant::MsgStatusSending) {
      // A send that ended without an outcome (its upload cancelled by the user, the copy deleted)
      // leaves its record behind; the new send takes its place.
      (void)db_->DeleteSendingMessage(ctx.get(), conversationID, msg->ClientMsgID);
      if (auto err = db_->InsertSendingMessage(ctx.get(), sending)) return err;
    }
    rewrite = true;
  }
  if (rewrite) {
    // The stored local extension is carried into the message before the row is built, otherwise
    // the full update below would replace it with the caller's value.
    if (!stored->LocalEx.empty()) msg->LocalEx = stored->LocalEx;
    auto row = converter::MsgStructToLocalChatLog(*msg);
    row.ConvType = conv->ConvType;
    row.ConvId = conv->ConvId;
    if (row.SpaceId.empty()) row.SpaceId = conv->SpaceId;
    if (auto err = db_->UpdateMessage(ctx.get(), conv->ConvType, conv->ConvId, row)) return err;
  }
  // Written after the local extension has been restored, so the preview shows the same message as
  // the row.
  conv->LastMessage = jsonx::Write(*msg);
  // The preview is secondary: if it can't be dispatched the copy is already stored, so the failure
  // is logged and the send goes on.
  if (auto err = common::DispatchUpdateConversation(ctx, conversationID, ConvActLatestMsg, *conv,
                                                     conversationEventQueue_)) {
    vylog::Warn(ctx.get(), "dispatch sending preview failed", err, {"clientMsgID", msg->ClientMsgID});
  }
  return nullptr;
}

// Unlike the rewrite in ensureLocalSending, which copies the stored extension into the message,
// this one leaves both the message and the stored extension untouched.
errs::Error Conversation::updateMessageKeepLocalEx(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg,
                                                   const LocalConversation& conv) {
  if (!db_) return ErrDatabaseNotReady();
  auto row = converter::MsgStructToLocalChatLog(msg);
  row.ConvType = conv.ConvType;
  row.ConvId = conv.ConvId;
  if (row.SpaceId.empty()) row.SpaceId = conv.SpaceId;
  // The stored local extension stays as it is: the column is left out of the update.
  row.LocalEx.clear();
  return db_->UpdateMessage(ctx.get(), conv.ConvType, conv.ConvId, row);
}

// ---- to the server -----------------------------------------------------------------------------

std::expected<sdk_struct::MsgStruct, errs::Error> Conversation::sendMessageToServer(
    const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, LocalConversation conv, SendOptions options,
    const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly) {
  if (onlineOnly) {
    // These switches have to be set before the wire record is built, because BuildMsgData copies
    // the options.
    for (const char* key : kOnlineOnlyOptions) options[key] = false;
  }
  protocol::sdkws::MsgData body = BuildMsgData(*msg, &options, offlinePush);
  // Messages of kind 1 and system messages go out as built, and so do the session types outside
  // single, group and memos. A group message of kind 0 that isn't a system message is encrypted.
  if (body.MsgKind != 1 && body.MsgFrom != constant::SysMsgType && IsEncryptedSessionType(body.SessionType)) {
    const std::string hashShare = resolveHashShare(ctx, &conv);
    // If encryption fails the send ends here, so the plain record doesn't reach the server in its
    // place.
    if (auto err = msgcrypt::EncryptMsgData(&body, hashShare)) return std::unexpected(err);
  }
  // The wire record already has its own content by now. Clearing earlier would send an empty
  // message.
  msg->Content.clear();

  protocol::msg::SendMsgResp resp;
  if (auto err = sendMsg(ctx, msg, body, &resp)) {
    // A time-out means the request was written: the answer may have been lost while the message
    // itself arrived, so the server is asked before the send is called failed.
    const bool timedOut = errs::Is(err, sdkerrs::ErrNetworkTimeOut());
    // Asking the server makes sense just for a send that keeps a local copy; an online-only
    // time-out goes straight to the failure path.
    if (timedOut && !onlineOnly && db_) {
      // There are three results: an error, which ends the send without marking the copy failed
      // here; an empty value, meaning the message was not found, which falls through to the
      // failure path; and a stored message, whose time and server id complete the send as if the
      // answer had arrived.
      auto sent = confirmLostAnswer(ctx, conv, msg->ClientMsgID);
      if (!sent) return std::unexpected(sent.error());
      if (const auto& stored = *sent) {
        msg->SendTime = stored->SendTime;
        msg->ServerMsgID = stored->ServerMsgID;
        msg->Status = constant::MsgStatusSendSuccess;
        // The status is written inline while conv is still intact; the closure below then takes
        // conv over, so conv must not be used after that.
        writeSendStatus(ctx, stored->ClientMsgID, stored->ServerMsgID, stored->SendTime,
                        constant::MsgStatusSendSuccess, msg, conv);
        auto copy = *msg;
        getSender()->startOutcome([this, ctx, copy = std::move(copy), conv = std::move(conv)]() mutable {
          finishSendOutcome(ctx, copy, std::move(conv));
        });
        return *msg;
      }
    }
    // Time-outs are left out of this error log. Both kinds of failure still mark the copy and
    // return the error.
    if (!timedOut) {
      vylog::Error(ctx.get(), "send msg to server failed", err,
                   {"clientMsgID", msg->ClientMsgID, "contentType", msg->ContentType, "sessionType",
                    msg->SessionType, "contentBytes", static_cast<int64_t>(body.Content ? body.Content->size() : 0)});
    }
    // A failed send has no server id or server time, so the id is blank and the creation time
    // serves as the send time. For an online-only send the call does nothing.
    updateMsgStatusAndTriggerConversation(ctx, msg->ClientMsgID, "", msg->CreateTime, constant::MsgStatusSendFailed,
                                          msg, std::move(conv), onlineOnly);
    return std::unexpected(err);
  }
  if (onlineOnly) return *msg;
  // Status 2 is stored before the success is reported, so a read right after it sees the sent
  // copy; the sending-table row and the preview follow on a task of their own.
  // The outcome works on its own copy: the report carries the message as the answer made it.
  auto copy = *msg;
  // Uses the ids and time from the answer, and has to come before the closure moves conv and copy
  // away.
  writeSendStatus(ctx, resp.ClientMsgID, resp.ServerMsgID, resp.SendTime, constant::MsgStatusSendSuccess, &copy, conv);
  getSender()->startOutcome([this, ctx, copy = std::move(copy), conv = std::move(conv)]() mutable {
    finishSendOutcome(ctx, copy, std::move(conv));
  });
  return *msg;
}

// Sends the record and folds the answer into the message. An ordinary answer supplies the time and
// server id; an answer carrying a modified message replaces the local one as a whole, in memory
// and in the store. On a request error the message is left as it was.
errs::Error Conversation::sendMsg(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                                  const protocol::sdkws::MsgData& body, protocol::msg::SendMsgResp* resp) {
  if (auto err = interaction::SendReqWaitResp(longConnMgr_, ctx, body, interaction::ReqIdSendMsg, *resp)) return err;
  if (resp->Modify) {
    if (pki::IsDevelopmentBuild()) {
      vylog::Debug(ctx.get(), "the sent message was modified by the server",
                   {"before", jsonx::Write(*msg), "after", resp->Modify->String()});
    }
    // Taken from the message as it was sent. The assignment below overwrites the message, so the
    // key must be worked out first for the row to stay in its own conversation.
    const msgConvKey key = msgConvKeyFromMsgStruct(msg, loginUserID_);
    const std::string hashShare = resolveHashShareByKey(ctx, key.ConvType, key.ConvId);
    protocol::sdkws::MsgData modified = *resp->Modify;
    auto row = converter::MsgDataToLocalChatLog(modified, hashShare, ctx.get());
    *msg = converter::LocalChatLogToMsgStruct(row, ctx.get());
    // The replaced message brings its own status, so success is set on both the message and the
    // row.
    msg->Status = constant::MsgStatusSendSuccess;
    row.Status = constant::MsgStatusSendSuccess;
    row.ConvType = key.ConvType;
    row.ConvId = key.ConvId;
    // The server has already accepted the message at this point, so a store that is missing or
    // fails is logged and the send still counts as a success.
    if (!db_) {
      vylog::Error(ctx.get(), "update modify message", ErrDatabaseNotReady(), {"convId", key.ConvId});
    } else if (auto err = db_->UpdateMessage(ctx.get(), key.ConvType, key.ConvId, row)) {
      vylog::Error(ctx.get(), "update modify message", err,
                   {"convId", key.ConvId, "clientMsgID", row.ClientMsgID, "contentType", row.ContentType,
                    "sessionType", row.SessionType, "contentBytes", static_cast<int64_t>(row.Content.size())});
    }
    return nullptr;
  }
  msg->SendTime = resp->SendTime;
  msg->Status = constant::MsgStatusSendSuccess;
  msg->ServerMsgID = resp->ServerMsgID;
  return nullptr;
}

}  // namespace pc::conversation_msg
