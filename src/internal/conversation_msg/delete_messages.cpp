// Deleting single messages: on the server when it knows them, then locally (status 4, the row
// kept); delete notices from the user's other devices; and the saved path of a downloaded file.
#include "internal/conversation_msg/conversation.h"
#include "pkg/api/routes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "protocol/sdkws/notification.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {

errs::Error Conversation::DeleteMessage(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                                        const std::string& clientMsgID) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return deleteMessage(ctx, key.ConvType, key.ConvId, clientMsgID);
}

errs::Error Conversation::deleteMessage(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                        const std::string& clientMsgID) {
  if (!db_) return ErrDatabaseNotReady();
  auto msg = db_->GetMessage(ctx.get(), convType, convId, clientMsgID);
  if (!msg) return msg.error();
  if (msg->Seq != 0 && msg->Status != constant::MsgStatusSendFailed) {
    if (auto err = deleteMessagesFromServer(ctx, convType, convId, {msg->Seq})) return err;
  } else {
    vylog::Info(ctx.get(), "delete msg seq is 0 or status is send failed, only delete in local",
                {"msg", clientMsgID});
  }
  return deleteMessageFromLocal(ctx, convType, convId, clientMsgID);
}

errs::Error Conversation::DeleteMessageFromLocalStorage(const ccontext::ContextPtr& ctx, int32_t convType,
                                                        std::string_view convId, const std::string& clientMsgID) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return deleteMessageFromLocal(ctx, key.ConvType, key.ConvId, clientMsgID);
}

errs::Error Conversation::deleteMessagesFromServer(const ccontext::ContextPtr& ctx, int32_t convType,
                                                   const std::string& convId, const std::vector<int64_t>& seqs) {
  api::DeleteMsgsHTTPReq req;
  req.spaceId = ccontext::BoundSpaceId(ctx.get());
  req.convId = convId;
  req.convType = convType;
  req.seqs = seqs;
  return api::DeleteMsgs.Execute(ctx, req);
}

errs::Error Conversation::doDeleteMsgs(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) {
  protocol::sdkws::DeleteMsgsTips tips;
  // A notice that does not decode deletes nothing; it stays a success for the dispatcher, but is
  // not lost without a trace.
  if (auto err = protocol::sdkws::UnmarshalNotificationElem(msg.GetContent(), tips)) {
    vylog::Warn(ctx.get(), "delete msgs notice undecodable", err, {"clientMsgID", msg.ClientMsgID});
  }
  const std::vector<int64_t> seqs = tips.Seqs ? *tips.Seqs : std::vector<int64_t>{};
  // A delete is its user's own; the notice carries it to that user's other devices. A notice
  // naming nobody is taken as the user's, since some servers leave the name out.
  const std::string owner = constant::TrimSpace(tips.UserID);
  if (!owner.empty() && owner != constant::TrimSpace(loginUserID_)) {
    vylog::Warn(ctx.get(), "delete msgs notice refused: another user's", nullptr,
                {"userID", owner, "clientMsgID", msg.ClientMsgID, "seqs", seqs});
    return nullptr;
  }
  const msgConvKey key = msgConvKeyFromMsgData(&msg, loginUserID_);
  if (!key.Valid()) {
    vylog::Warn(ctx.get(), "delete msgs conv key missing", nullptr, {"seqs", seqs});
    return nullptr;
  }
  vylog::Debug(ctx.get(), "doDeleteMsgs", {"seqs", seqs, "convId", key.ConvId});
  if (!db_) return ErrDatabaseNotReady();
  for (int64_t seq : seqs) {
    auto stored = db_->GetMessageBySeq(ctx.get(), key.ConvType, key.ConvId, seq);
    if (!stored) {
      vylog::Warn(ctx.get(), "GetMessageBySeq err", stored.error(), {"convId", key.ConvId, "seq", seq});
      continue;
    }
    if (auto err = deleteMessageFromLocal(ctx, key.ConvType, key.ConvId, stored->ClientMsgID)) {
      vylog::Warn(ctx.get(), "deleteMessageFromLocal err", err, {"convId", key.ConvId, "seq", seq});
      return err;
    }
  }
  return nullptr;
}

errs::Error Conversation::UpdateDownloadedFilePath(const ccontext::ContextPtr& ctx, int32_t convType,
                                                   std::string_view convId, const std::string& clientMsgID,
                                                   const std::string& localPath) {
  const std::string path = constant::TrimSpace(localPath);
  const msgConvKey key = msgConvKeyOf(convType, convId);
  if (!key.Valid() || clientMsgID.empty() || path.empty()) return nullptr;
  if (!db_) return ErrDatabaseNotReady();
  auto stored = db_->GetMessage(ctx.get(), key.ConvType, key.ConvId, clientMsgID);
  if (!stored) return stored.error();
  sdk_struct::MsgStruct msg = converter::LocalChatLogToMsgStruct(*stored, ctx.get());
  if (msg.ContentType != sdk_struct::content_type::File || !msg.FileElem) return nullptr;
  msg.FileElem->FilePath = path;
  LocalChatLog row = converter::MsgStructToLocalChatLog(msg);
  row.ClientMsgID = clientMsgID;
  // The stored form of a message's content leaves local paths out, which would drop the very path
  // recorded here: the content is the element as it now stands.
  row.Content = jsonx::Write(*msg.FileElem);
  return db_->UpdateMessage(ctx.get(), key.ConvType, key.ConvId, row);
}

}  // namespace pc::conversation_msg
