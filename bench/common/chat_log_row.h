// The floors' reading of a stored message row: kChatLogColumns names the columns in the order
// ReadChatLogRow decodes them, so a floor selects exactly what the engine's record holds.
#pragma once

#include <sqlite3.h>

#include <string>

#include "common/raw_conn.h"
#include "pkg/db/model_struct/local_chat_log.h"

namespace pc_bench {

inline constexpr const char* kChatLogColumns =
    "client_msg_id, server_msg_id, space_id, conv_id, conv_type, send_id, recv_id, sender_platform_id, "
    "sender_nick_name, provider_id, object_key, msg_kind, session_type, msg_from, content_type, content, "
    "read_receipt, status, t_seq, ui_seq, send_time, create_time, attached_info, ex, local_ex";

// The row of kChatLogColumns at the statement's cursor.
inline pc::model_struct::LocalChatLog ReadChatLogRow(sqlite3_stmt* s) {
  pc::model_struct::LocalChatLog r;
  r.ClientMsgID = ColumnText(s, 0);
  r.ServerMsgID = ColumnText(s, 1);
  r.SpaceId = ColumnText(s, 2);
  r.ConvId = ColumnText(s, 3);
  r.ConvType = sqlite3_column_int(s, 4);
  r.SendID = ColumnText(s, 5);
  r.RecvID = ColumnText(s, 6);
  r.SenderPlatformID = sqlite3_column_int(s, 7);
  r.SenderNickname = ColumnText(s, 8);
  r.ProviderId = ColumnText(s, 9);
  r.ObjectKey = ColumnText(s, 10);
  r.MsgKind = sqlite3_column_int(s, 11);
  r.SessionType = sqlite3_column_int(s, 12);
  r.MsgFrom = sqlite3_column_int(s, 13);
  r.ContentType = sqlite3_column_int(s, 14);
  r.Content = ColumnText(s, 15);
  r.ReadReceipt = sqlite3_column_int(s, 16) != 0;
  r.Status = sqlite3_column_int(s, 17);
  r.Seq = sqlite3_column_int64(s, 18);
  r.UiSeq = sqlite3_column_int64(s, 19);
  r.SendTime = sqlite3_column_int64(s, 20);
  r.CreateTime = sqlite3_column_int64(s, 21);
  r.AttachedInfo = ColumnText(s, 22);
  r.Ex = ColumnText(s, 23);
  r.LocalEx = ColumnText(s, 24);
  return r;
}

}  // namespace pc_bench
