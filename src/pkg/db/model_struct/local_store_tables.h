// The models of the account database's tables, one record per table row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/db/model_struct/avatar_ref.h"
#include "pkg/db/model_struct/string_array.h"
#include "pkg/db/sqlite/model.h"

namespace pc::model_struct {

// Plain value structs carry rows between the local SQLite database and the code that works on
// them. Each struct pairs its fields with a defaulted equality, a TableName and a Meta function
// that returns its sqlite::Model. Generic code such as LogFormOf walks that model's field list and
// not the struct itself, so a field the model does not describe goes unseen there, while equality
// picks it up at once. Numbers start at 0, flags at false and strings empty, so a
// default-constructed record has no indeterminate values.
struct LocalAppSDKVersion {
  std::string Version;
  bool Installed = false;

  bool operator==(const LocalAppSDKVersion&) const = default;
  static constexpr const char* TableName() { return "local_app_sdk_version"; }
  static const sqlite::Model<LocalAppSDKVersion>& Meta();
};

// The clear, read, delete and join positions are kept in separate columns, some as a UiSeq and
// TSeq pair, and UnreadNum works from such columns on each call. No unread count is stored in this
// row, so changing a sequence field can change the result of the next UnreadNum call.
struct LocalConversation {
  std::string SpaceId;
  std::string ConvId;
  int32_t ConvType = 0;
  std::string ShowName;
  std::string OriginName;
  std::string Avatar;
  std::string HashShare;
  int64_t MaxUiSeq = 0;
  std::string LastMsgId;
  int64_t LastMsgSendTime = 0;
  std::string LastMessage;
  int64_t MaxTSeq = 0;
  int64_t SysClearUiSeq = 0;
  int64_t SysClearTSeq = 0;
  int64_t SelfClearUiSeq = 0;
  int64_t SelfClearTSeq = 0;
  int64_t ReadUiSeq = 0;
  int64_t DelUiSeq = 0;
  int64_t JoinUiSeq = 0;
  int64_t JoinTSeq = 0;
  int32_t IsPinned = 0;
  int64_t HideTime = 0;
  int32_t RecvOpt = 0;
  int32_t Status = 0;
  int32_t Screenshot = 0;
  int64_t AtUserSeq = 0;
  int64_t AtAllSeq = 0;
  bool MarkUnread = false;
  int64_t BaselineVersion = 0;
  int64_t OrderVersion = 0;
  std::string ExtProp;
  int64_t LocalJoinTime = 0;
  std::string LocalDraftText;
  int64_t LocalDraftTextTime = 0;
  std::string LocalEx;

  // "space|type|conv_id" with the space trimmed.
  std::string Key() const;
  // Unread count from the sequence columns, in [0, 2147483647]; memos and the command
  // conversation never have unread.
  int32_t UnreadNum() const;
  // True when lookupId is the row's Key or its unique conversation identifier for userId.
  bool MatchesLookupId(std::string_view lookupId, std::string_view userId) const;
  // Tests for exactly 2, while IsWaitDisband tests for exactly 4, so the two can never both be
  // true. With the default Status of 0 both are false.
  bool IsWaitDelete() const { return Status == 2; }
  bool IsWaitDisband() const { return Status == 4; }

  // Compares the whole row, not its identity. Two copies of one conversation that differ only in
  // LocalDraftTextTime are unequal, so use Key or MatchesLookupId to ask whether two rows mean the
  // same conversation.
  bool operator==(const LocalConversation&) const = default;
  // The suffix is part of the table's name, so editing this literal points the model at a
  // different table and leaves the rows in this one behind.
  static constexpr const char* TableName() { return "local_conversations_v2"; }
  static const sqlite::Model<LocalConversation>& Meta();
};

struct LocalVersionSync {
  std::string Table;
  std::string EntityID;
  std::string VersionID;
  // Unsigned here, while SQLite integers are signed 64-bit, so 9223372036854775807 is the largest
  // value that fits as a positive SQLite integer.
  uint64_t Version = 0;
  int64_t CreateTime = 0;
  StringArray UIDList;

  bool operator==(const LocalVersionSync&) const = default;
  static constexpr const char* TableName() { return "local_sync_version"; }
  static const sqlite::Model<LocalVersionSync>& Meta();
};

// Names a message by its conversation and client id only; the message content is not held in this
// record.
struct LocalSendingMessages {
  std::string ConversationID;
  std::string ClientMsgID;
  std::string Ex;

  bool operator==(const LocalSendingMessages&) const = default;
  static constexpr const char* TableName() { return "local_sending_messages"; }
  static const sqlite::Model<LocalSendingMessages>& Meta();
};

struct LocalMsgSpecialStatus {
  std::string SpaceId;
  int32_t ConvType = 0;
  std::string ConvId;
  std::string MsgId;
  // Text, unlike the integer Status of LocalConversation, so the two cannot be compared or copied
  // into each other directly.
  std::string Status;
  int64_t SrcSeq = 0;

  bool operator==(const LocalMsgSpecialStatus&) const = default;
  static constexpr const char* TableName() { return "local_msg_special_status"; }
  static const sqlite::Model<LocalMsgSpecialStatus>& Meta();
};

struct LocalBatchSendTask {
  std::string TaskId;
  std::string SpaceId;
  std::string NodeId;
  // Held as one string that this struct does not interpret; whoever writes a task and whoever
  // reads it must agree on its layout.
  std::string TaskData;
  int64_t CreateTime = 0;

  bool operator==(const LocalBatchSendTask&) const = default;
  static constexpr const char* TableName() { return "local_batch_send_task"; }
  static const sqlite::Model<LocalBatchSendTask>& Meta();
};

struct LocalConversationUnreadMessage {
  std::string ConversationID;
  std::string ClientMsgID;
  int64_t SendTime = 0;
  std::string Ex;

  bool operator==(const LocalConversationUnreadMessage&) const = default;
  static constexpr const char* TableName() { return "local_conversation_unread_messages"; }
  static const sqlite::Model<LocalConversationUnreadMessage>& Meta();
};

struct LocalKvStoreInfo {
  std::string CfgKey;
  std::string CfgValue;

  bool operator==(const LocalKvStoreInfo&) const = default;
  // The one table name in this header without the local_ prefix, so a search or rule that goes by
  // that prefix misses it.
  static constexpr const char* TableName() { return "kv_store_info"; }
  static const sqlite::Model<LocalKvStoreInfo>& Meta();
};

// The avatar is stored as two strings, and AvatarRef() builds a new reference from them on each
// call, so changing the returned value does not change the row. Its return type is fully qualified
// because the method has the same name as the type.
struct LocalRelationAccount {
  std::string SpaceId;
  std::string AccountId;
  std::string Remark;
  std::string AccountNick;
  std::string AvatarProviderId;
  std::string AvatarObjectKey;

  ::pc::model_struct::AvatarRef AvatarRef() const { return AvatarRefOf(AvatarProviderId, AvatarObjectKey); }

  bool operator==(const LocalRelationAccount&) const = default;
  static constexpr const char* TableName() { return "local_relation_accounts"; }
  static const sqlite::Model<LocalRelationAccount>& Meta();
};

struct LocalTermEntry {
  std::string SpaceId;
  std::string EntryId;
  std::string Body;
  int64_t Sort = 0;

  bool operator==(const LocalTermEntry&) const = default;
  static constexpr const char* TableName() { return "local_term_entry"; }
  static const sqlite::Model<LocalTermEntry>& Meta();
};

struct LocalTermEntryConfig {
  std::string SpaceId;
  StringArray RoleIds;

  bool operator==(const LocalTermEntryConfig&) const = default;
  static constexpr const char* TableName() { return "local_term_entry_config"; }
  static const sqlite::Model<LocalTermEntryConfig>& Meta();
};

struct LocalConvFolderPref {
  std::string SpaceId;
  std::string RowKey;
  // Both flags start as false, so a preference record that was never filled reads as switched off.
  bool ShowBar = false;
  bool UnreadEnabled = false;
  int64_t Version = 0;

  bool operator==(const LocalConvFolderPref&) const = default;
  static constexpr const char* TableName() { return "local_conv_folder_pref"; }
  static const sqlite::Model<LocalConvFolderPref>& Meta();
};

struct LocalConvFolder {
  std::string SpaceId;
  std::string FolderId;
  std::string Name;
  bool Enabled = false;
  int32_t Sort = 0;

  bool operator==(const LocalConvFolder&) const = default;
  static constexpr const char* TableName() { return "local_conv_folder"; }
  static const sqlite::Model<LocalConvFolder>& Meta();
};

// SpaceId and FolderId point to the folder, ConvId and ConvType to the conversation. IsPinned
// belongs to this pairing and is separate from LocalConversation::IsPinned, so one conversation
// can be pinned in one folder and not in another.
struct LocalConvFolderMember {
  std::string SpaceId;
  std::string FolderId;
  std::string ConvId;
  int32_t ConvType = 0;
  int32_t IsPinned = 0;

  bool operator==(const LocalConvFolderMember&) const = default;
  static constexpr const char* TableName() { return "local_conv_folder_member"; }
  static const sqlite::Model<LocalConvFolderMember>& Meta();
};

struct LocalFolderConvPageState {
  std::string SpaceId;
  std::string FolderId;
  int64_t Baseline = 0;
  std::string Cursor;
  // False by default, so this flag alone cannot tell a listing that was never started from one
  // that reached its end.
  bool HasMore = false;

  bool operator==(const LocalFolderConvPageState&) const = default;
  static constexpr const char* TableName() { return "local_folder_conv_page_state"; }
  static const sqlite::Model<LocalFolderConvPageState>& Meta();
};

struct LocalFolderVisibleConvEntry {
  std::string SpaceId;
  std::string FolderId;
  std::string ConvId;
  int32_t ConvType = 0;
  // Narrower than the 32-bit IsPinned of LocalConversation and LocalConvFolderMember. Small flag
  // values copy over unchanged, but only -32768 to 32767 fits; 65536 would become 0.
  int16_t IsPinned = 0;
  int64_t OrderKey = 0;
  // Has the same type as the result of LocalConversation::UnreadNum, so such a count fits without
  // narrowing.
  int32_t CalcUnreadCount = 0;
  int32_t RecvOpt = 0;

  bool operator==(const LocalFolderVisibleConvEntry&) const = default;
  static constexpr const char* TableName() { return "local_folder_visible_conv"; }
  static const sqlite::Model<LocalFolderVisibleConvEntry>& Meta();
};

}  // namespace pc::model_struct
