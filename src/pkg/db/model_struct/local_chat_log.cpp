/*
 * Maps a stored message to its columns and JSON keys, and names the table it belongs in. The model
 * describes columns only and leaves the table name empty, so code that uses it has to supply the
 * name from ChatLogTableName.
 */
#include "pkg/db/model_struct/local_chat_log.h"

#include "pkg/db/model_struct/field.h"

namespace pc::model_struct {

// Both columns are overwritten even when the reference is empty, which clears an earlier avatar.
void LocalChatLog::SetSenderAvatarRef(const AvatarRef& ref) {
  ProviderId = TrimSpace(ref.ProviderId);
  ObjectKey = TrimSpace(ref.ObjectKey);
}

std::string ChatLogTableName(int32_t convType) { return "msg_conv_type_" + std::to_string(convType); }

// Never destroyed: engine threads still store messages while the process exits.
const sqlite::Model<LocalChatLog>& LocalChatLog::Meta() {
  using T = LocalChatLog;
  // The lambda runs once, on the first call; the language makes other threads wait until the model
  // is complete.
  static const auto* m = new sqlite::Model<T>([] {
    sqlite::Model<T> m;
    // Each entry ties a column, a member and a JSON key, and the three may differ: Seq is column
    // t_seq and key tSeq. Only client_msg_id is marked primary, so that id is unique within one
    // conversation type's table, not across them.
    m.fields = {
        F<T>({"client_msg_id", "CHAR(64)", true}, &T::ClientMsgID, "clientMsgID"),
        F<T>({"server_msg_id", "CHAR(64)"}, &T::ServerMsgID, "serverMsgID"),
        F<T>({"space_id", "VARCHAR(64)"}, &T::SpaceId, "spaceId"),
        F<T>({"conv_id", "CHAR(128)"}, &T::ConvId, "convId"),
        F<T>({"conv_type", "INTEGER"}, &T::ConvType, "convType"),
        F<T>({"send_id", "CHAR(64)"}, &T::SendID, "sendID"),
        F<T>({"recv_id", "CHAR(64)"}, &T::RecvID, "recvID"),
        F<T>({"sender_platform_id", "INTEGER"}, &T::SenderPlatformID, "senderPlatformID"),
        F<T>({"sender_nick_name", "VARCHAR(255)"}, &T::SenderNickname, "senderNickname"),
        F<T>({"provider_id", "VARCHAR(128)"}, &T::ProviderId, "providerId"),
        F<T>({"object_key", "VARCHAR(512)"}, &T::ObjectKey, "objectKey"),
        F<T>({"msg_kind", "INTEGER", false, "0"}, &T::MsgKind, "msgKind"),
        F<T>({"session_type", "INTEGER"}, &T::SessionType, "sessionType"),
        F<T>({"msg_from", "INTEGER"}, &T::MsgFrom, "msgFrom"),
        F<T>({"content_type", "INTEGER"}, &T::ContentType, "contentType"),
        F<T>({"content", "VARCHAR(1000)"}, &T::Content, "content"),
        F<T>({"read_receipt", "NUMERIC"}, &T::ReadReceipt, "readReceipt"),
        F<T>({"status", "INTEGER"}, &T::Status, "status"),
        F<T>({"t_seq", "INTEGER", false, "0"}, &T::Seq, "tSeq"),
        F<T>({"ui_seq", "INTEGER", false, "0"}, &T::UiSeq, "uiSeq"),
        F<T>({"send_time", "INTEGER"}, &T::SendTime, "sendTime"),
        F<T>({"create_time", "INTEGER"}, &T::CreateTime, "createTime"),
        F<T>({"attached_info", "VARCHAR(1024)"}, &T::AttachedInfo, "attachedInfo"),
        F<T>({"ex", "VARCHAR(1024)"}, &T::Ex, "ex"),
        F<T>({"local_ex", "TEXT"}, &T::LocalEx, "localEx"),
    };
    // The column definitions are copied from the fields, so the two lists keep the same order and
    // a new field needs no second entry.
    for (const auto& f : m.fields) m.def.columns.push_back(f.col);
    return m;
  }());
  return *m;
}

}  // namespace pc::model_struct
