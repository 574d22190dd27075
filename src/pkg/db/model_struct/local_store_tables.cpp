/*
 * Maps record types of the account store to their tables: which member goes to which column, under
 * which JSON key, and which columns are indexed. Each Meta() lists its fields and hands them with
 * the table name to Finish, which derives the rest of the model. Queries, the JSON helpers and the
 * list in ModelTables() then share that one object. A true after the column type marks a primary
 * key column, and several of them form one composite key. Field order is also the order of the
 * columns and of the JSON keys written.
 */
#include "pkg/db/model_struct/local_store_tables.h"

#include "pkg/db/model_struct/field.h"

namespace pc::model_struct {

// Every table model below is built on first use and never destroyed: engine threads still store
// rows while the process exits.

template <class T>
static sqlite::Model<T> Finish(sqlite::Model<T> m, std::string table, std::vector<sqlite::IndexDef> idx = {}) {
  m.def.name = std::move(table);
  // Columns are appended, so the model must come in with an empty definition; one already filled
  // would end up with each column twice.
  for (const auto& f : m.fields) m.def.columns.push_back(f.col);
  // Index columns are plain text and may carry a direction, such as "is_pinned DESC".
  m.def.indexes = std::move(idx);
  m.columnList = m.ColumnList();  // every select names these columns: made once, not per statement
  return m;
}

// The version text itself is the key, so rows for two versions can stand side by side.
const sqlite::Model<LocalAppSDKVersion>& LocalAppSDKVersion::Meta() {
  using T = LocalAppSDKVersion;
  // The first, empty braces are the table definition, which Finish fills in from the fields listed
  // in the second. The models below follow the same pattern.
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"version", "varchar(255)", true}, &T::Version, "version"),
      F<T>({"installed", "numeric", false}, &T::Installed, "installed"),
  }}, T::TableName(), {}));
  return *m;
}

// The key is space, conversation id and type together, the same three parts that Key() joins. A
// condition on conv_id alone can therefore match several rows. No column holds the unread number:
// UnreadNum() takes MaxUiSeq less the largest of the read, self-clear, join and system-clear
// sequences. With a maximum of 120, read at 100, joined at 110 and the others 0, it gives 10.
const sqlite::Model<LocalConversation>& LocalConversation::Meta() {
  using T = LocalConversation;
  // SQLite does not enforce the declared lengths, so a ShowName of 300 characters is kept whole in
  // varchar(255). The non-key columns declare no default, so an insert that leaves one out stores
  // NULL.
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, "spaceId"),
      F<T>({"conv_id", "char(128)", true}, &T::ConvId, "convId"),
      F<T>({"conv_type", "integer", true}, &T::ConvType, "convType"),
      F<T>({"show_name", "varchar(255)", false}, &T::ShowName, "showName"),
      F<T>({"origin_name", "varchar(255)", false}, &T::OriginName, "originName"),
      F<T>({"avatar", "varchar(1024)", false}, &T::Avatar, "avatar"),
      F<T>({"hash_share", "varchar(128)", false}, &T::HashShare, "hashShare"),
      F<T>({"max_ui_seq", "integer", false}, &T::MaxUiSeq, "maxUiSeq"),
      F<T>({"last_msg_id", "varchar(128)", false}, &T::LastMsgId, "lastMsgId"),
      F<T>({"last_msg_send_time", "integer", false}, &T::LastMsgSendTime, "lastMsgSendTime"),
      F<T>({"last_message", "text", false}, &T::LastMessage, "lastMessage"),
      F<T>({"max_t_seq", "integer", false}, &T::MaxTSeq, "maxTSeq"),
      F<T>({"sys_clear_ui_seq", "integer", false}, &T::SysClearUiSeq, "sysClearUiSeq"),
      F<T>({"sys_clear_t_seq", "integer", false}, &T::SysClearTSeq, "sysClearTSeq"),
      F<T>({"self_clear_ui_seq", "integer", false}, &T::SelfClearUiSeq, "selfClearUiSeq"),
      F<T>({"self_clear_t_seq", "integer", false}, &T::SelfClearTSeq, "selfClearTSeq"),
      F<T>({"read_ui_seq", "integer", false}, &T::ReadUiSeq, "readUiSeq"),
      F<T>({"del_ui_seq", "integer", false}, &T::DelUiSeq, "delUiSeq"),
      F<T>({"join_ui_seq", "integer", false}, &T::JoinUiSeq, "joinUiSeq"),
      F<T>({"join_t_seq", "integer", false}, &T::JoinTSeq, "joinTSeq"),
      F<T>({"is_pinned", "integer", false}, &T::IsPinned, "isPinned"),
      F<T>({"hide_time", "integer", false}, &T::HideTime, "hideTime"),
      F<T>({"recv_opt", "integer", false}, &T::RecvOpt, "recvOpt"),
      F<T>({"status", "integer", false}, &T::Status, "status"),
      F<T>({"screenshot", "integer", false}, &T::Screenshot, "screenshot"),
      F<T>({"at_user_seq", "integer", false}, &T::AtUserSeq, "atUserSeq"),
      F<T>({"at_all_seq", "integer", false}, &T::AtAllSeq, "atAllSeq"),
      F<T>({"mark_unread", "numeric", false}, &T::MarkUnread, "markUnread"),
      F<T>({"baseline_version", "integer", false}, &T::BaselineVersion, "baselineVersion"),
      F<T>({"order_version", "integer", false}, &T::OrderVersion, "orderVersion"),
      F<T>({"ext_prop", "text", false}, &T::ExtProp, "extProp"),
      F<T>({"local_join_time", "integer", false}, &T::LocalJoinTime, "localJoinTime"),
      F<T>({"local_draft_text", "text", false}, &T::LocalDraftText, "localDraftText"),
      F<T>({"local_draft_text_time", "integer", false}, &T::LocalDraftTextTime, "localDraftTextTime"),
      F<T>({"local_ex", "varchar(1024)", false}, &T::LocalEx, "localEx"),
  }}, T::TableName(), {{"idx_v2_last_msg_send_time", {"last_msg_send_time"}}}));
  return *m;
}

// One row for each pair of table and entity. The member is called Table because a member named
// TableName would clash with the static function that returns this table's own name. The JSON key
// uidList also differs from its column, id_list, so neither can be derived from the other.
const sqlite::Model<LocalVersionSync>& LocalVersionSync::Meta() {
  using T = LocalVersionSync;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"table_name", "varchar(255)", true}, &T::Table, "tableName"),
      F<T>({"entity_id", "varchar(255)", true}, &T::EntityID, "entityID"),
      F<T>({"version_id", "text", false}, &T::VersionID, "versionID"),
      F<T>({"version", "integer", false}, &T::Version, "version"),
      F<T>({"create_time", "integer", false}, &T::CreateTime, "createTime"),
      F<T>({"id_list", "text", false}, &T::UIDList, "uidList"),
  }}, T::TableName(), {}));
  return *m;
}

// Both ids form the key, so a message is found and removed within its conversation; the same
// client id under another conversation is a separate row.
const sqlite::Model<LocalSendingMessages>& LocalSendingMessages::Meta() {
  using T = LocalSendingMessages;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"conversation_id", "char(128)", true}, &T::ConversationID, "conversationID"),
      F<T>({"client_msg_id", "char(64)", true}, &T::ClientMsgID, "clientMsgID"),
      F<T>({"ex", "varchar(1024)", false}, &T::Ex, "ex"),
  }}, T::TableName(), {}));
  return *m;
}

// The four key columns are the ones KeyWhere in message_states.cpp compares. If the key changes
// here, that condition has to change too, or a raise could touch more than one message.
const sqlite::Model<LocalMsgSpecialStatus>& LocalMsgSpecialStatus::Meta() {
  using T = LocalMsgSpecialStatus;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, "spaceId"),
      F<T>({"conv_type", "integer", true}, &T::ConvType, "convType"),
      F<T>({"conv_id", "varchar(128)", true}, &T::ConvId, "convId"),
      F<T>({"msg_id", "char(64)", true}, &T::MsgId, "msgId"),
      F<T>({"status", "varchar(16)", false}, &T::Status, "status"),
      F<T>({"src_seq", "integer", false}, &T::SrcSeq, "srcSeq"),
  }}, T::TableName(), {}));
  return *m;
}

// Only task_id is the key, so one id cannot be used in two spaces at once. Space, node and
// creation time each have an index of their own for lookups that do not start from the task id.
const sqlite::Model<LocalBatchSendTask>& LocalBatchSendTask::Meta() {
  using T = LocalBatchSendTask;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"task_id", "varchar(64)", true}, &T::TaskId, "taskId"),
      F<T>({"space_id", "varchar(64)", false}, &T::SpaceId, "spaceId"),
      F<T>({"node_id", "varchar(64)", false}, &T::NodeId, "nodeId"),
      F<T>({"task_data", "text", false}, &T::TaskData, "taskData"),
      F<T>({"create_time", "integer", false}, &T::CreateTime, "createTime"),
  }}, T::TableName(), {{"idx_local_batch_send_task_space_id", {"space_id"}}, {"idx_local_batch_send_task_node_id", {"node_id"}}, {"idx_local_batch_send_task_create_time", {"create_time"}}}));
  return *m;
}

// The send time is outside the key, so one message has at most one row in a conversation whatever
// time it carries. No index covers send_time, so selecting by time within a conversation has to
// look through that conversation's rows.
const sqlite::Model<LocalConversationUnreadMessage>& LocalConversationUnreadMessage::Meta() {
  using T = LocalConversationUnreadMessage;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"conversation_id", "char(128)", true}, &T::ConversationID, "conversationID"),
      F<T>({"client_msg_id", "char(64)", true}, &T::ClientMsgID, "clientMsgID"),
      F<T>({"send_time", "integer", false}, &T::SendTime, "sendTime"),
      F<T>({"ex", "varchar(1024)", false}, &T::Ex, "ex"),
  }}, T::TableName(), {}));
  return *m;
}

// There is no space column: a key has one value for the whole database, and code that wants a
// value per space must put the space into the key text. Trimming is done by the DataBase methods,
// not by this model, so a row saved directly with " a " would not be found by GetKvStoreValue.
const sqlite::Model<LocalKvStoreInfo>& LocalKvStoreInfo::Meta() {
  using T = LocalKvStoreInfo;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"cfg_key", "varchar(128)", true}, &T::CfgKey, "cfgKey"),
      F<T>({"cfg_value", "text", false}, &T::CfgValue, "cfgValue"),
  }}, T::TableName(), {}));
  return *m;
}

// The avatar is kept as provider and object key, the two texts AvatarRefOf takes. No column holds
// an object identifier, so one does not survive storage.
const sqlite::Model<LocalRelationAccount>& LocalRelationAccount::Meta() {
  using T = LocalRelationAccount;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, "spaceId"),
      F<T>({"account_id", "varchar(64)", true}, &T::AccountId, "accountId"),
      F<T>({"remark", "varchar(255)", false}, &T::Remark, "remark"),
      F<T>({"account_nick", "varchar(255)", false}, &T::AccountNick, "accountNick"),
      F<T>({"avatar_provider_id", "varchar(64)", false}, &T::AvatarProviderId, "avatarProviderId"),
      F<T>({"avatar_object_key", "varchar(255)", false}, &T::AvatarObjectKey, "avatarObjectKey"),
  }}, T::TableName(), {}));
  return *m;
}

// The empty JSON key on space_id keeps the space out of ToJson and WriteJson, and FromJson skips
// it as well. Code that reads an entry from JSON must set SpaceId itself before storing, since it
// is part of the key.
const sqlite::Model<LocalTermEntry>& LocalTermEntry::Meta() {
  using T = LocalTermEntry;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, ""),
      F<T>({"entry_id", "varchar(64)", true}, &T::EntryId, "entryId"),
      F<T>({"body", "varchar(1024)", false}, &T::Body, "body"),
      F<T>({"sort", "integer", false}, &T::Sort, "sort"),
  }}, T::TableName(), {}));
  return *m;
}

// One row per space. Neither field has a JSON key, so ToJson gives {} for each row and FromJson
// changes nothing; the record travels only through the database.
const sqlite::Model<LocalTermEntryConfig>& LocalTermEntryConfig::Meta() {
  using T = LocalTermEntryConfig;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, ""),
      F<T>({"role_ids", "text", false}, &T::RoleIds, ""),
  }}, T::TableName(), {}));
  return *m;
}

// Because row_key is part of the key, a space can hold several rows, and a lookup by space alone
// does not pin down one of them.
const sqlite::Model<LocalConvFolderPref>& LocalConvFolderPref::Meta() {
  using T = LocalConvFolderPref;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, "spaceId"),
      F<T>({"row_key", "varchar(16)", true}, &T::RowKey, "rowKey"),
      F<T>({"show_bar", "numeric", false}, &T::ShowBar, "showBar"),
      F<T>({"unread_enabled", "numeric", false}, &T::UnreadEnabled, "unreadEnabled"),
      F<T>({"version", "integer", false}, &T::Version, "version"),
  }}, T::TableName(), {}));
  return *m;
}

// A folder id is unique only within its space, so lookups and joins need both columns. The sort
// column has no index; ordering folders by it is a sort at query time.
const sqlite::Model<LocalConvFolder>& LocalConvFolder::Meta() {
  using T = LocalConvFolder;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, "spaceId"),
      F<T>({"folder_id", "varchar(64)", true}, &T::FolderId, "folderId"),
      F<T>({"name", "varchar(128)", false}, &T::Name, "name"),
      F<T>({"enabled", "numeric", false}, &T::Enabled, "enabled"),
      F<T>({"sort", "integer", false}, &T::Sort, "sort"),
  }}, T::TableName(), {}));
  return *m;
}

// The key spans folder and conversation, so one conversation can be in several folders with a row
// in each. The pin belongs to that membership: it can be 1 in one folder and 0 in another, apart
// from the is_pinned column of the conversation itself.
const sqlite::Model<LocalConvFolderMember>& LocalConvFolderMember::Meta() {
  using T = LocalConvFolderMember;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, "spaceId"),
      F<T>({"folder_id", "varchar(64)", true}, &T::FolderId, "folderId"),
      F<T>({"conv_id", "char(128)", true}, &T::ConvId, "convId"),
      F<T>({"conv_type", "integer", true}, &T::ConvType, "convType"),
      F<T>({"is_pinned", "integer", false}, &T::IsPinned, "isPinned"),
  }}, T::TableName(), {}));
  return *m;
}

// Baseline, cursor and has_more share the folder's single row, so writing the row whole keeps the
// three in step.
const sqlite::Model<LocalFolderConvPageState>& LocalFolderConvPageState::Meta() {
  using T = LocalFolderConvPageState;
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, "spaceId"),
      F<T>({"folder_id", "varchar(64)", true}, &T::FolderId, "folderId"),
      F<T>({"baseline", "integer", false}, &T::Baseline, "baseline"),
      F<T>({"cursor", "text", false}, &T::Cursor, "cursor"),
      F<T>({"has_more", "numeric", false}, &T::HasMore, "hasMore"),
  }}, T::TableName(), {}));
  return *m;
}

// Each row repeats, for one conversation in one folder, the values that paging and unread counts
// need, so both can be answered from this table without a join. The copies do not follow the
// conversation row by themselves; whoever changes the source must write here too.
const sqlite::Model<LocalFolderVisibleConvEntry>& LocalFolderVisibleConvEntry::Meta() {
  using T = LocalFolderVisibleConvEntry;
  // The page indexes list pin, order key, conversation id and type, all descending, so a query
  // sorted the same way can walk the index without a sort. Pinned with order key 5 comes before
  // unpinned with 9, and equal order keys are settled by id, then type. The space variants put
  // space_id first for queries limited to one space. The index led by recv_opt names no folder, so
  // a conversation in two folders has two entries there, and a total over it counts both unless
  // the query removes duplicates.
  static const auto* m = new sqlite::Model<T>(Finish(sqlite::Model<T>{{}, {
      F<T>({"space_id", "varchar(64)", true}, &T::SpaceId, "spaceId"),
      F<T>({"folder_id", "varchar(64)", true}, &T::FolderId, "folderId"),
      F<T>({"conv_id", "char(128)", true}, &T::ConvId, "convId"),
      F<T>({"conv_type", "integer", true}, &T::ConvType, "convType"),
      F<T>({"is_pinned", "integer", false}, &T::IsPinned, "isPinned"),
      F<T>({"order_key", "integer", false}, &T::OrderKey, "orderKey"),
      F<T>({"calc_unread_count", "integer", false}, &T::CalcUnreadCount, "calcUnreadCount"),
      F<T>({"recv_opt", "integer", false}, &T::RecvOpt, "recvOpt"),
  }}, T::TableName(), {{"idx_folder_relation_page", {"folder_id", "is_pinned DESC", "order_key DESC", "conv_id DESC", "conv_type DESC"}}, {"idx_folder_relation_unread", {"folder_id", "calc_unread_count"}}, {"idx_folder_relation_all_unread", {"recv_opt", "calc_unread_count"}}, {"idx_folder_relation_space_page", {"space_id", "folder_id", "is_pinned DESC", "order_key DESC", "conv_id DESC", "conv_type DESC"}}, {"idx_folder_relation_space_unread", {"space_id", "folder_id", "calc_unread_count"}}}));
  return *m;
}

}  // namespace pc::model_struct
