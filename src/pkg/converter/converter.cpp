/*
 * Carries a message between its wire form, the engine record and the stored row. A shared template
 * copies the fields whose names agree, and each conversion then sets those that differ, such as
 * the server sequence and the receiver of a group message. Wire messages are decrypted in place
 * before anything is copied from them. A record built from the wire keeps its content as text,
 * while one built from a stored row has it decoded at once. The pointer overloads answer null with
 * an empty optional.
 */
#include "pkg/converter/converter.h"

#include <utility>

#include "pkg/constant/constant.h"
#include "pkg/msgcontent/msgcontent.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "vylog/vylog.h"

namespace pc::converter {

namespace {

// Content may be absent on the wire; the conversions treat that as empty text.
std::string ContentText(const protocol::sdkws::MsgData& msg) { return msg.Content ? *msg.Content : std::string(); }

// A failed decryption never stops a conversion: the message goes on with empty content.
void DecryptIncoming(protocol::sdkws::MsgData& msg, std::string_view override, Ctx ctx) {
  if (auto err = msgcrypt::DecryptMsgData(&msg, override)) {
    vylog::Error(ctx, "decrypt incoming msg failed", err, {"clientMsgID", msg.ClientMsgID, "crypt", msg.Crypt});
    // Without this the conversions would copy whatever the failed call left in Content.
    msg.Content = std::string();
  }
}

// The fields named alike in every message form, copied as they stand (taken over from an rvalue).
template <class From, class To>
void CopySharedFields(From&& from, To& to) {
  // Forwarding the same object on each line works because a member access moves that one member
  // only. Members not named here, such as RecvID, are still whole for the caller to take
  // afterwards.
  to.ClientMsgID = std::forward<From>(from).ClientMsgID;
  to.ServerMsgID = std::forward<From>(from).ServerMsgID;
  to.SendID = std::forward<From>(from).SendID;
  to.SenderPlatformID = from.SenderPlatformID;
  to.SenderNickname = std::forward<From>(from).SenderNickname;
  to.ProviderId = std::forward<From>(from).ProviderId;
  to.ObjectKey = std::forward<From>(from).ObjectKey;
  to.MsgKind = from.MsgKind;
  to.SessionType = from.SessionType;
  to.MsgFrom = from.MsgFrom;
  to.ContentType = from.ContentType;
  to.SendTime = from.SendTime;
  to.CreateTime = from.CreateTime;
  to.UiSeq = from.UiSeq;
  to.Ex = std::forward<From>(from).Ex;
}

// Row deduces to a const reference for a row to copy and to a plain type for a row to take over,
// so one body serves both overloads.
template <class Row>
sdk_struct::MsgStruct StoredRowToMsgStruct(Row&& row, Ctx ctx) {
  sdk_struct::MsgStruct m;
  const bool group = row.SessionType == constant::GroupChatType;
  CopySharedFields(std::forward<Row>(row), m);
  m.SpaceId = std::forward<Row>(row).SpaceId;
  m.RecvID = std::forward<Row>(row).RecvID;
  m.Seq = row.Seq;
  m.IsRead = row.ReadReceipt;
  m.Status = row.Status;
  m.LocalEx = std::forward<Row>(row).LocalEx;
  m.AttachedInfo = std::forward<Row>(row).AttachedInfo;
  // Decoded straight from the row: the record keeps no content text.
  if (auto err = PopulateMsgStructFromContent(m, row.Content, ctx)) {
    // The record is still returned. Content was never moved out of the row, so the full text is
    // available for the log.
    vylog::Warn(ctx, "Parsing data error", err, {"messageContent", row.Content});
  }
  // Undoes the storage rule that puts the group's id in RecvID. It reads the record, because the
  // row's own RecvID may have been moved away.
  if (group) m.GroupID = m.RecvID;
  return m;
}

}  // namespace

model_struct::LocalChatLog MsgStructToLocalChatLog(const sdk_struct::MsgStruct& msg) {
  model_struct::LocalChatLog row;
  CopySharedFields(msg, row);
  row.RecvID = msg.SessionType == constant::GroupChatType ? msg.GroupID : msg.RecvID;
  // Built from the record rather than copied from msg.Content, which is empty once a populate call
  // has decoded it.
  row.Content = msgcontent::MediaElemJSONForStorage(&msg);
  row.ReadReceipt = msg.IsRead;
  row.Status = msg.Status;
  row.Seq = msg.Seq;
  // The element is the source here, not the AttachedInfo text. PopulateMsgStructFromContent skips
  // the text "null" when the row is read back.
  row.AttachedInfo = msg.AttachedInfoElem ? jsonx::Write(*msg.AttachedInfoElem) : std::string("null");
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
  CopySharedFields(msg, m);
  m.SpaceId = msg.SpaceId;
  m.RecvID = msg.RecvID;
  m.GroupID = msg.GroupID;
  m.Content = ContentText(msg);
  // Seq in the record and in the row is the server's TSeq; the display sequence is copied
  // separately as UiSeq.
  m.Seq = msg.TSeq;
  m.IsRead = msg.IsRead;
  m.Status = msg.Status;
  if (const auto* push = msg.OfflinePushInfo.get()) m.OfflinePush = *push;
  m.AttachedInfo = msg.AttachedInfo;
  // The mention list is attached before any decoding. For at-text content a later populate call
  // replaces this element with the one read from Content.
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
  CopySharedFields(msg, row);
  row.RecvID = msg.SessionType == constant::GroupChatType ? msg.GroupID : msg.RecvID;
  row.Content = ContentText(msg);
  row.ReadReceipt = msg.IsRead;
  // A received status of 1 becomes send success, while deleted and higher values are kept.
  // MsgDataToMsgStruct, by contrast, keeps the status as received.
  row.Status = msg.Status < constant::MsgStatusHasDeleted ? constant::MsgStatusSendSuccess : msg.Status;
  row.Seq = msg.TSeq;
  row.AttachedInfo = msg.AttachedInfo;
  return row;
}

std::optional<model_struct::LocalChatLog> MsgDataToLocalChatLog(protocol::sdkws::MsgData* msg,
                                                                std::string_view override, Ctx ctx) {
  if (!msg) return std::nullopt;
  return MsgDataToLocalChatLog(*msg, override, ctx);
}

sdk_struct::MsgStruct LocalChatLogToMsgStruct(const model_struct::LocalChatLog& row, Ctx ctx) {
  return StoredRowToMsgStruct(row, ctx);
}

sdk_struct::MsgStruct LocalChatLogToMsgStruct(model_struct::LocalChatLog&& row, Ctx ctx) {
  // A named rvalue parameter is an lvalue, so without std::move the texts would be copied. The
  // caller must not rely on the row's texts afterwards.
  return StoredRowToMsgStruct(std::move(row), ctx);
}

std::optional<sdk_struct::MsgStruct> LocalChatLogToMsgStruct(const model_struct::LocalChatLog* row, Ctx ctx) {
  if (!row) return std::nullopt;
  return LocalChatLogToMsgStruct(*row, ctx);
}

}  // namespace pc::converter
