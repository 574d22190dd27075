// The store interface: every other part of the engine reaches the account database through this.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/db/model_struct/local_chat_log.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "pkg/db/model_struct/store_records.h"
#include "tools/errs/errs.h"

namespace pc::ccontext {
class Context;  // the engine's task context
}

namespace pc::db_interface {

using Ctx = const ccontext::Context*;
using Error = errs::Error;
template <class T>
using Result = std::expected<T, errs::Error>;
// Column name to new value; numbers, texts, booleans and null.
using ColumnMap = std::map<std::string, nlohmann::json>;

// What a change of one message's local extension found and left.
struct LocalExChangeOutcome {
  std::string before;
  std::string after;
  bool changed = false;         // the column was rewritten
  bool previewChanged = false;  // the conversation's latest-message preview carried it too
};
// Answers the new local extension of the stored row; none leaves it as it is.
using LocalExChange = std::function<std::optional<std::string>(const model_struct::LocalChatLog& stored)>;
// What a change of one conversation's "ext_prop" found and left.
struct ExtPropChangeOutcome {
  std::string before;
  std::string after;
  bool changed = false;  // the column was rewritten
};
// Answers the new "ext_prop" text from the stored one; none leaves it as it is.
using ExtPropChange = std::function<std::optional<std::string>(const std::string& stored)>;
// What one write of a folder merge stored: its entries, the error that kept every entry out, and
// the error of the last paging state that was not stored.
struct FolderMergeWritten {
  size_t entries = 0;
  Error entryError;
  Error stateError;
};

using model_struct::LocalAppSDKVersion;
using model_struct::LocalBatchSendTask;
using model_struct::LocalChatLog;
using model_struct::LocalConvFolder;
using model_struct::LocalConvFolderMember;
using model_struct::LocalConvFolderPref;
using model_struct::LocalConvKey;
using model_struct::LocalConversation;
using model_struct::LocalConversationUnreadMessage;
using model_struct::LocalFolderConvPageState;
using model_struct::LocalFolderVisibleConvEntry;
using model_struct::LocalMsgSpecialStatus;
using model_struct::LocalSendingMessages;
using model_struct::LocalTermEntry;
using model_struct::LocalTermEntryConfig;
using model_struct::LocalVersionSync;
using model_struct::SyncWatermark;

// A stored message where a history cursor may start.
struct HistoryCursorMessage {
  int64_t seq = 0;
  int64_t sendTime = 0;
  std::string clientMsgId;
  std::string attachedInfo;
};
// What a history page's cursor and path are decided on, from one statement: the conversation
// row's sequences (all zero without a row), the newest stored sequence, and the stored messages at
// the asked sequences and at the row's newest known one (one row of each, ascending).
struct HistoryCursorRows {
  bool convFound = false;
  int64_t maxTSeq = 0;
  int64_t lastSendTime = 0;
  int64_t joinTSeq = 0;
  int64_t selfClearTSeq = 0;
  int64_t sysClearTSeq = 0;
  int64_t localMax = 0;
  std::vector<HistoryCursorMessage> messages;
};

// One conversation's new message rows, for a write of several conversations at once.
struct MessageListInsert {
  int32_t convType = 0;
  std::string convId;
  std::vector<LocalChatLog>* rows = nullptr;
};

class DataBase {
 public:
  virtual ~DataBase() = default;

  virtual Error BatchInsertConversationList(Ctx ctx, std::vector<LocalConversation>& list) = 0;
  virtual Error BatchInsertConversationUnreadMessageList(Ctx ctx, const std::vector<LocalConversationUnreadMessage>& list) = 0;
  virtual Error BatchInsertMessageList(Ctx ctx, int32_t convType, const std::string& convId, std::vector<LocalChatLog>& list) = 0;
  // Each list as BatchInsertMessageList writes it (all of its rows or none), all in one
  // transaction; answers each list's error, in the order given (nullptr: stored).
  virtual std::vector<Error> BatchInsertMessageLists(Ctx ctx, const std::vector<MessageListInsert>& lists) = 0;
  virtual Error BatchUpdateConversationList(Ctx ctx, const std::vector<LocalConversation>& list) = 0;
  virtual Result<int64_t> CheckConversationNormalMsgSeq(Ctx ctx, int32_t convType, const std::string& convId) = 0;
  virtual Error ClearConversation(Ctx ctx, const std::string& convId, int32_t convType) = 0;
  virtual Error ClearTermEntryLocal(Ctx ctx, const std::string& spaceId) = 0;
  virtual Error Close(Ctx ctx) = 0;
  virtual Result<bool> ConversationIfExists(Ctx ctx, const std::string& convId, int32_t convType) = 0;
  virtual Result<int64_t> CountFolderConvRelationsLaterThanOnLock(Ctx ctx, const std::string& folderId, const LocalFolderVisibleConvEntry& anchor) = 0;
  virtual Result<int64_t> CountFolderConvRelationsOnLock(Ctx ctx, const std::string& folderId) = 0;
  virtual std::string CurrentSpace() const = 0;
  virtual Error DecrConversationUnreadCount(Ctx ctx, const std::string& convId, int32_t convType, int64_t count) = 0;
  virtual Error DeleteAllConversation(Ctx ctx) = 0;
  virtual Error DeleteBatchSendTask(Ctx ctx, const std::string& taskId) = 0;
  virtual Error DeleteConversation(Ctx ctx, const std::string& convId, int32_t convType) = 0;
  virtual Error DeleteConversationAllMessages(Ctx ctx, int32_t convType, const std::string& convId) = 0;
  virtual Error DeleteConversationMsgs(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<std::string>& clientMsgIds) = 0;
  virtual int64_t DeleteConversationUnreadMessageList(Ctx ctx, const std::string& convId, int64_t sendTime) = 0;
  virtual Error DeleteFolderConvRelationOnLock(Ctx ctx, const std::string& folderId, const std::string& convId, int32_t convType) = 0;
  virtual Error DeleteFolderConvRelationsByConvOnLock(Ctx ctx, const std::string& convId, int32_t convType) = 0;
  virtual Error DeleteKvStoreValue(Ctx ctx, const std::string& key) = 0;
  virtual Error DeleteSendingMessage(Ctx ctx, const std::string& conversationId, const std::string& clientMsgId) = 0;
  virtual Error DeleteVersionSync(Ctx ctx, const std::string& tableName, const std::string& entityId) = 0;
  virtual Result<std::vector<std::string>> FindAllUnreadConversationConversationID(Ctx ctx) = 0;
  virtual Result<std::optional<LocalFolderVisibleConvEntry>> FindFolderConvRelationOnLock(Ctx ctx, const std::string& folderId, const std::string& convId, int32_t convType) = 0;
  virtual Result<std::optional<LocalFolderVisibleConvEntry>> FindFolderConvRelationTailOnLock(Ctx ctx, const std::string& folderId) = 0;
  // The `limit` last entries of the folder's list, the last one first.
  virtual Result<std::vector<LocalFolderVisibleConvEntry>> ListFolderConvRelationTailOnLock(Ctx ctx, const std::string& folderId, int32_t limit) = 0;
  virtual Result<std::vector<std::string>> GetAllConversationIDList(Ctx ctx) = 0;
  virtual Result<std::vector<LocalConversation>> GetAllConversationListDB(Ctx ctx) = 0;
  // The rows of GetAllConversationListDB that `keep` accepts, in the same order. `keep` may see a
  // row holding only its space, id, type, show name and origin name; the rows kept are whole.
  using ConvRowFilter = std::function<bool(const LocalConversation&)>;
  virtual Result<std::vector<LocalConversation>> GetConversationListKept(Ctx ctx, const ConvRowFilter& keep) {
    auto rows = GetAllConversationListDB(ctx);
    if (rows) std::erase_if(*rows, [&keep](const LocalConversation& row) { return !keep(row); });
    return rows;
  }
  virtual Result<std::vector<LocalConversation>> GetAllConversations(Ctx ctx) = 0;
  virtual Result<std::vector<LocalSendingMessages>> GetAllSendingMessages(Ctx ctx) = 0;
  virtual Result<std::vector<std::string>> GetAllSingleConversationIDList(Ctx ctx) = 0;
  virtual Result<LocalAppSDKVersion> GetAppSDKVersion(Ctx ctx) = 0;
  virtual Result<LocalBatchSendTask> GetBatchSendTask(Ctx ctx, const std::string& taskId) = 0;
  virtual Result<LocalConvFolderMember> GetConvFolderMember(Ctx ctx, const std::string& folderId, const std::string& convId, int32_t convType) = 0;
  virtual Result<LocalConvFolderPref> GetConvFolderPref(Ctx ctx) = 0;
  virtual Result<LocalConversation> GetConversation(Ctx ctx, const std::string& convId, int32_t convType) = 0;
  virtual Result<LocalConversation> GetConversationByUniqueId(Ctx ctx, const std::string& uniqueId) = 0;
  virtual Result<LocalConversation> GetConversationByUserID(Ctx ctx, const std::string& userId) = 0;
  virtual Result<std::vector<LocalConversation>> GetConversationListSplitDB(Ctx ctx, int offset, int count) = 0;
  virtual Result<int64_t> GetConversationNormalMsgSeq(Ctx ctx, int32_t convType, const std::string& convId) = 0;
  virtual Result<int64_t> GetConversationNormalMsgUiSeq(Ctx ctx, int32_t convType, const std::string& convId) = 0;
  virtual Result<int64_t> GetConversationPeerNormalMsgSeq(Ctx ctx, int32_t convType, const std::string& convId) = 0;
  virtual Result<std::vector<LocalConversation>> GetConversationsByKeysOnLock(Ctx ctx, const std::vector<LocalConvKey>& keys) = 0;
  virtual Result<std::vector<std::string>> GetExistTables(Ctx ctx) = 0;
  virtual Result<std::optional<LocalFolderConvPageState>> GetFolderConvPageStateOnLock(Ctx ctx, const std::string& spaceId, const std::string& folderId) = 0;
  virtual Result<int32_t> GetFolderConvUnreadCountOnLock(Ctx ctx, const std::string& folderId) = 0;
  virtual Result<std::vector<LocalConversation>> GetHiddenConversationList(Ctx ctx) = 0;
  virtual Result<std::optional<std::string>> GetKvStoreValue(Ctx ctx, const std::string& key) = 0;
  virtual Result<std::vector<LocalChatLog>> GetLatestActiveMessage(Ctx ctx, int32_t convType, const std::string& convId, bool isAsc) = 0;
  // Of each conversation of the type, the newest message GetLatestActiveMessage reads first (not
  // deleted, not a command, not a revoke notice); conversations without one are left out.
  virtual Result<std::vector<LocalChatLog>> GetLatestActiveMessages(Ctx ctx, int32_t convType, const std::vector<std::string>& convIds) = 0;
  virtual Result<std::optional<LocalChatLog>> GetLatestValidServerMessage(Ctx ctx, int32_t convType, const std::string& convId, int64_t sendTime, bool earlier) = 0;
  virtual Result<LocalChatLog> GetMessage(Ctx ctx, int32_t convType, const std::string& convId, const std::string& clientMsgId) = 0;
  virtual Result<LocalChatLog> GetMessageBySeq(Ctx ctx, int32_t convType, const std::string& convId, int64_t seq) = 0;
  // Sequences of 0 or below ask for nothing; the newest known message is read when the row has one.
  virtual Result<HistoryCursorRows> GetHistoryCursorRows(Ctx ctx, int32_t convType, const std::string& convId, int64_t seq, int64_t belowSeq) = 0;
  // Up to `count` rows beyond the stored message `startClientMsgId` in GetMessageList's order, its
  // start point read in the same statement; none when that message is not stored.
  virtual Result<std::vector<LocalChatLog>> GetMessageListFromMessage(Ctx ctx, int32_t convType, const std::string& convId, int count, const std::string& startClientMsgId, bool isAsc) = 0;
  virtual Result<std::vector<LocalChatLog>> GetMessageList(Ctx ctx, int32_t convType, const std::string& convId, int count, int64_t startTime, int64_t startSeq, const std::string& startClientMsgId, bool isAsc) = 0;
  virtual Result<std::vector<LocalChatLog>> GetMessagesByClientMsgIDs(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<std::string>& clientMsgIds) = 0;
  virtual Result<std::vector<LocalChatLog>> GetMessagesBySeqs(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<int64_t>& seqs) = 0;
  virtual Result<LocalMsgSpecialStatus> GetMsgSpecialStatus(Ctx ctx, int32_t convType, const std::string& convId, const std::string& msgId) = 0;
  virtual Result<std::vector<LocalMsgSpecialStatus>> GetMsgSpecialStatusByMsgIds(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<std::string>& msgIds) = 0;
  virtual Result<std::vector<LocalConversation>> GetMultipleConversationDB(Ctx ctx, const std::vector<std::string>& uniqueIds) = 0;
  virtual Result<std::optional<SyncWatermark>> GetSyncWatermark(Ctx ctx) = 0;
  virtual Result<std::optional<LocalTermEntryConfig>> GetTermEntryConfig(Ctx ctx, const std::string& spaceId) = 0;
  virtual Result<int32_t> GetTotalUnreadMsgCountDB(Ctx ctx) = 0;
  virtual Result<int32_t> GetTotalUnreadMsgCountNewerDB(Ctx ctx) = 0;
  virtual Result<std::vector<LocalChatLog>> GetUnreadMessage(Ctx ctx, int32_t convType, const std::string& convId) = 0;
  virtual Result<LocalVersionSync> GetVersionSync(Ctx ctx, const std::string& tableName, const std::string& entityId) = 0;
  virtual Result<bool> HasFolderConvPageStoreOnLock(Ctx ctx, const std::string& spaceId, const std::string& folderId) = 0;
  virtual Error IncrConversationUnreadCount(Ctx ctx, const std::string& convId, int32_t convType) = 0;
  virtual Error InitDB(Ctx ctx, const std::string& userId, const std::string& dataDir) = 0;
  virtual Error InsertConversation(Ctx ctx, LocalConversation& conversation) = 0;
  virtual Error InsertMessage(Ctx ctx, int32_t convType, const std::string& convId, LocalChatLog& message) = 0;
  virtual Error InsertSendingMessage(Ctx ctx, const LocalSendingMessages& message) = 0;
  virtual Result<std::vector<LocalBatchSendTask>> ListBatchSendTasks(Ctx ctx, const std::string& spaceId, const std::string& nodeId) = 0;
  virtual Result<std::vector<LocalConvFolderMember>> ListConvFolderMembers(Ctx ctx, const std::string& folderId) = 0;
  virtual Result<std::vector<LocalConvFolder>> ListConvFolders(Ctx ctx) = 0;
  virtual Result<std::vector<LocalFolderVisibleConvEntry>> ListFolderConvRelationsLaterThanOnLock(Ctx ctx, const std::string& folderId, const LocalFolderVisibleConvEntry& anchor, int32_t limit) = 0;
  virtual Result<std::vector<LocalFolderVisibleConvEntry>> ListFolderConvRelationsOnLock(Ctx ctx, const std::string& folderId, int32_t limit) = 0;
  virtual Result<std::vector<LocalTermEntry>> ListTermEntries(Ctx ctx, const std::string& spaceId) = 0;
  virtual std::string LoginUserId() const = 0;
  virtual Result<int64_t> MarkConversationAllMessageAsRead(Ctx ctx, int32_t convType, const std::string& convId) = 0;
  virtual Result<int64_t> MarkConversationMessageAsReadDB(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<std::string>& clientMsgIds) = 0;
  virtual Error MarkDeleteConversationAllMessages(Ctx ctx, int32_t convType, const std::string& convId) = 0;
  virtual Error RemoveConversationDraft(Ctx ctx, const std::string& convId, int32_t convType, const std::string& draftText) = 0;
  virtual Error ReplaceConvFolderSnapshot(Ctx ctx, const LocalConvFolderPref& pref, const std::vector<LocalConvFolder>& folders, const std::vector<LocalConvFolderMember>& members) = 0;
  virtual Error ReplaceFolderConvRelationsOnLock(Ctx ctx, const std::string& folderId, const std::vector<LocalFolderVisibleConvEntry>& entries) = 0;
  virtual Error ReplaceTermEntrySnapshot(Ctx ctx, const std::string& spaceId, int64_t version, const std::vector<std::string>& roleIds, const std::vector<LocalTermEntry>& entries) = 0;
  virtual Error ResetAllConversation(Ctx ctx) = 0;
  virtual Error ResetConversation(Ctx ctx, const std::string& convId, int32_t convType) = 0;
  virtual Error SaveBatchSendTask(Ctx ctx, const LocalBatchSendTask& task) = 0;
  virtual Error SaveFolderConvPageStateOnLock(Ctx ctx, const LocalFolderConvPageState& state) = 0;
  virtual Result<std::vector<LocalChatLog>> SearchAllMessageByContentType(Ctx ctx, int32_t convType, const std::string& convId, int32_t contentType) = 0;
  virtual Result<std::vector<LocalConversation>> SearchConversations(Ctx ctx, const std::string& keyword) = 0;
  virtual Result<std::vector<LocalChatLog>> SearchMessageByContentType(Ctx ctx, const std::vector<int32_t>& contentTypes, const std::vector<std::string>& senderIds, int32_t convType, const std::string& convId, int64_t startTime, int64_t endTime, int offset, int count) = 0;
  virtual Result<std::vector<LocalChatLog>> SearchMessageByContentTypeAndKeyword(Ctx ctx, const std::vector<int32_t>& contentTypes, int32_t convType, const std::string& convId, const std::vector<std::string>& senderIds, const std::vector<std::string>& keywords, int32_t keywordMatchMode, int64_t startTime, int64_t endTime) = 0;
  virtual Result<std::vector<LocalChatLog>> SearchMessageByKeyword(Ctx ctx, const std::vector<int32_t>& contentTypes, const std::vector<std::string>& senderIds, const std::vector<std::string>& keywords, int32_t keywordMatchMode, int32_t convType, const std::string& convId, int64_t startTime, int64_t endTime, int offset, int count) = 0;
  virtual Error SetAppSDKVersion(Ctx ctx, const LocalAppSDKVersion& version) = 0;
  virtual Error SetConversationDraftDB(Ctx ctx, const std::string& convId, int32_t convType, const std::string& draftText) = 0;
  virtual Error SetKvStoreValue(Ctx ctx, const std::string& key, const std::string& value) = 0;
  virtual Error SetMultipleConversationRecvMsgOpt(Ctx ctx, const std::vector<std::string>& uniqueIds, int32_t opt) = 0;
  virtual void SetSpaceId(const std::string& spaceId) = 0;
  virtual Error SetVersionSync(Ctx ctx, const LocalVersionSync& row) = 0;
  virtual std::string StoredSpace() const = 0;
  virtual Result<std::map<std::string, int32_t>> SumCountableUnreadBySpace(Ctx ctx) = 0;
  virtual Error UnPinConversation(Ctx ctx, const std::string& convId, int32_t convType, int32_t isPinned) = 0;
  virtual Error UpdateAllConversation(Ctx ctx, const LocalConversation& tmpl) = 0;
  virtual Error UpdateColumnsConversation(Ctx ctx, const std::string& convId, int32_t convType, const ColumnMap& columns) = 0;
  virtual Error UpdateColumnsMessage(Ctx ctx, int32_t convType, const std::string& convId, const std::string& clientMsgId, const ColumnMap& columns) = 0;
  // One read-modify-write of a message's local extension in one transaction on the write
  // connection: the change sees the stored row, `alsoSet` columns go into the same statement, and
  // the conversation's latest-message preview of that message takes the new text.
  virtual Result<LocalExChangeOutcome> MutateMessageLocalEx(Ctx ctx, int32_t convType, const std::string& convId, const std::string& clientMsgId, const LocalExChange& change, const ColumnMap& alsoSet = {}) = 0;
  // One read-modify-write of a conversation's "ext_prop" in one transaction on the write
  // connection, so writers of different keys of the object never lose each other's keys.
  virtual Result<ExtPropChangeOutcome> MutateConversationExtProp(Ctx ctx, int32_t convType, const std::string& convId, const ExtPropChange& change) = 0;
  virtual Error UpdateConversation(Ctx ctx, const LocalConversation& conversation) = 0;
  virtual Error UpdateConversationForSync(Ctx ctx, const LocalConversation& conversation) = 0;
  virtual Error UpdateMessage(Ctx ctx, int32_t convType, const std::string& convId, const LocalChatLog& message) = 0;
  virtual Error UpdateMessageBySeq(Ctx ctx, int32_t convType, const std::string& convId, const LocalChatLog& message) = 0;
  virtual Error UpdateMessageTimeAndStatus(Ctx ctx, int32_t convType, const std::string& convId, const std::string& clientMsgId, const std::string& serverMsgId, int64_t sendTime, int32_t status, int64_t tSeq, int64_t uiSeq) = 0;
  virtual Error UpdateMsgSenderAvatarAndSenderNickname(Ctx ctx, int32_t convType, const std::string& convId, const std::string& sendId, const std::string& avatarText, const std::string& nickname) = 0;
  virtual Error UpdateOrCreateConversations(Ctx ctx, std::vector<LocalConversation>& list) = 0;
  virtual Error UpdateSyncWatermark(Ctx ctx, const std::function<bool(SyncWatermark&)>& change) = 0;
  virtual Error UpsertFolderConvRelationOnLock(Ctx ctx, const LocalFolderVisibleConvEntry& entry) = 0;
  // Many entries in one transaction; an entry that fails is left out and undoes no other. The
  // number of entries written, or the error that kept every entry from being written.
  virtual Result<size_t> UpsertFolderConvRelationsOnLock(Ctx ctx, const std::vector<LocalFolderVisibleConvEntry>& entries) = 0;
  // The entries as UpsertFolderConvRelationsOnLock writes them and the paging states (saved as
  // passed) after them, in the same transaction; a state that fails is left out as an entry is.
  virtual FolderMergeWritten WriteFolderMergeOnLock(Ctx ctx, const std::vector<LocalFolderVisibleConvEntry>& entries, const std::vector<LocalFolderConvPageState>& states) = 0;
  virtual Error UpsertMsgSpecialStatus(Ctx ctx, const LocalMsgSpecialStatus& row) = 0;
};

}  // namespace pc::db_interface
