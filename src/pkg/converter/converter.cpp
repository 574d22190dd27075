#include "pkg/converter/converter.h"

#include "pkg/constant/constant.h"
#include "pkg/msgcontent/msgcontent.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "vylog/vylog.h"

namespace pc::converter {

namespace {

std::string ContentText(const protocol::sdkws::MsgData& msg) { return msg.Content ? *msg.Content : std::string(); }

// A failed decryption never stops a conversion: the message goes on with empty content.
void DecryptIncoming(protocol::sdkws::MsgData& msg, std::string_view override, Ctx ctx) {
  if (auto err = msgcrypt::DecryptMsgData(&msg, override)) {
    vylog::Error(ctx, "decrypt incoming msg failed", err, {"clientMsgID", msg.ClientMsgID, "crypt", msg.Crypt});
    msg.Content = std::string();
  }
}

}  // namespace

model_struct::LocalChatLog MsgStructToLocalChatLog(const sdk_struct::MsgStruct& msg) {
  model_struct::LocalChatLog row;
  row.ClientMsgID = msg.ClientMsgID;
  row.ServerMsgID = msg.ServerMsgID;
  row.SendID = msg.SendID;
  row.RecvID = msg.SessionType == constant::GroupChatType ? msg.GroupID : msg.RecvID;
  row.SenderPlatformID = msg.SenderPlatformID;
  row.SenderNickname = msg.SenderNickname;
  row.ProviderId = msg.ProviderId;
  row.ObjectKey = msg.ObjectKey;
  row.MsgKind = msg.MsgKind;
  row.SessionType = msg.SessionType;
  row.MsgFrom = msg.MsgFrom;
  row.ContentType = msg.ContentType;
  row.Content = msgcontent::MediaElemJSONForStorage(&msg);
  row.ReadReceipt = msg.IsRead;
  row.Status = msg.Status;
  row.Seq = msg.Seq;
  row.UiSeq = msg.UiSeq;
  row.SendTime = msg.SendTime;
  row.CreateTime = msg.CreateTime;
  row.AttachedInfo = msg.AttachedInfoElem ? jsonx::Write(*msg.AttachedInfoElem) : std::string("null");
  row.Ex = msg.Ex;
  row.LocalEx = msg.LocalEx;
  return row;
}

std::optional<model_struct::LocalChatLog> MsgStructToLocalChatLog(const sdk_struct::MsgStruct* msg) {
  if (!msg) return std::nullopt;
  return MsgStructToLocalChatLog(*msg);
}

sdk_struct::MsgStruct MsgDataToMsgStruct(protocol::sdkws::MsgData& msg, std::string_view override, Ctx ctx) {
  DecryptIncoming(msg, override, ctx);
  sdk_struct::MsgStruct m;
  m.ClientMsgID = msg.ClientMsgID;
  m.ServerMsgID = msg.ServerMsgID;
  m.CreateTime = msg.CreateTime;
  m.SendTime = msg.SendTime;
  m.SessionType = msg.SessionType;
  m.SpaceId = msg.SpaceId;
  m.SendID = msg.SendID;
  m.RecvID = msg.RecvID;
  m.GroupID = msg.GroupID;
  m.MsgFrom = msg.MsgFrom;
  m.ContentType = msg.ContentType;
  m.SenderPlatformID = msg.SenderPlatformID;
  m.SenderNickname = msg.SenderNickname;
  m.ProviderId = msg.ProviderId;
  m.ObjectKey = msg.ObjectKey;
  m.MsgKind = msg.MsgKind;
  m.Content = ContentText(msg);
  m.Seq = msg.TSeq;
  m.UiSeq = msg.UiSeq;
  m.IsRead = msg.IsRead;
  m.Status = msg.Status;
  if (const auto* push = msg.OfflinePushInfo.get()) m.OfflinePush = *push;
  m.AttachedInfo = msg.AttachedInfo;
  m.Ex = msg.Ex;
  if (msg.AtUserIDList && !msg.AtUserIDList->empty()) m.AtTextElem.emplace().AtUserList = *msg.AtUserIDList;
  return m;
}

std::optional<sdk_struct::MsgStruct> MsgDataToMsgStruct(protocol::sdkws::MsgData* msg, std::string_view override,
                                                        Ctx ctx) {
  if (!msg) return std::nullopt;
  return MsgDataToMsgStruct(*msg, override, ctx);
}

model_struct::LocalChatLog MsgDataToLocalChatLog(protocol::sdkws::MsgData& msg, std::string_view override, Ctx ctx) {
  DecryptIncoming(msg, override, ctx);
  model_struct::LocalChatLog row;
  row.ClientMsgID = msg.ClientMsgID;
  row.ServerMsgID = msg.ServerMsgID;
  row.SendID = msg.SendID;
  row.RecvID = msg.SessionType == constant::GroupChatType ? msg.GroupID : msg.RecvID;
  row.SenderPlatformID = msg.SenderPlatformID;
  row.SenderNickname = msg.SenderNickname;
  row.ProviderId = msg.ProviderId;
  row.ObjectKey = msg.ObjectKey;
  row.MsgKind = msg.MsgKind;
  row.SessionType = msg.SessionType;
  row.MsgFrom = msg.MsgFrom;
  row.ContentType = msg.ContentType;
  row.Content = ContentText(msg);
  row.ReadReceipt = msg.IsRead;
  row.Status = msg.Status < constant::MsgStatusHasDeleted ? constant::MsgStatusSendSuccess : msg.Status;
  row.Seq = msg.TSeq;
  row.UiSeq = msg.UiSeq;
  row.SendTime = msg.SendTime;
  row.CreateTime = msg.CreateTime;
  row.AttachedInfo = msg.AttachedInfo;
  row.Ex = msg.Ex;
  return row;
}

std::optional<model_struct::LocalChatLog> MsgDataToLocalChatLog(protocol::sdkws::MsgData* msg,
                                                                std::string_view override, Ctx ctx) {
  if (!msg) return std::nullopt;
  return MsgDataToLocalChatLog(*msg, override, ctx);
}

sdk_struct::MsgStruct LocalChatLogToMsgStruct(const model_struct::LocalChatLog& row, Ctx ctx) {
  sdk_struct::MsgStruct m;
  m.ClientMsgID = row.ClientMsgID;
  m.ServerMsgID = row.ServerMsgID;
  m.CreateTime = row.CreateTime;
  m.SendTime = row.SendTime;
  m.SessionType = row.SessionType;
  m.SpaceId = row.SpaceId;
  m.SendID = row.SendID;
  m.RecvID = row.RecvID;
  m.MsgFrom = row.MsgFrom;
  m.ContentType = row.ContentType;
  m.SenderPlatformID = row.SenderPlatformID;
  m.SenderNickname = row.SenderNickname;
  m.ProviderId = row.ProviderId;
  m.ObjectKey = row.ObjectKey;
  m.MsgKind = row.MsgKind;
  m.Content = row.Content;
  m.Seq = row.Seq;
  m.UiSeq = row.UiSeq;
  m.IsRead = row.ReadReceipt;
  m.Status = row.Status;
  m.Ex = row.Ex;
  m.LocalEx = row.LocalEx;
  m.AttachedInfo = row.AttachedInfo;
  if (auto err = PopulateMsgStructByContentType(m, ctx)) {
    vylog::Warn(ctx, "Parsing data error", err, {"messageContent", row.Content});
  }
  if (row.SessionType == constant::GroupChatType) m.GroupID = row.RecvID;
  return m;
}

std::optional<sdk_struct::MsgStruct> LocalChatLogToMsgStruct(const model_struct::LocalChatLog* row, Ctx ctx) {
  if (!row) return std::nullopt;
  return LocalChatLogToMsgStruct(*row, ctx);
}

}  // namespace pc::converter
