// The account database: opening and schema, the store lock, the space of each statement, and the
// operations of the store interface.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/db/db_interface/any_space.h"
#include "pkg/db/db_interface/db_interface.h"
#include "pkg/db/db_interface/relation_account_store.h"
#include "pkg/db/model_struct/record_models.h"
#include "pkg/db/sqlite/pool.h"
#include "pkg/db/sqlite/where.h"
#include "pkg/version/version.h"

namespace pc::db {

using db_interface::ColumnMap;
using db_interface::Ctx;
using db_interface::Error;
using db_interface::Result;
using namespace model_struct;  // the row types of every operation

inline constexpr std::string_view kSdkVersion = version::kVersion;
inline constexpr const char* kMainSpace = "main";
inline constexpr int32_t kMemoConvType = 200;

// What every operation answers while the store is closed.
inline Error NotOpen() { return errs::NewWrapped("db not open"); }

// How the SQL logger is set up for one database (see SetSqlHookFactory).
struct SqlLogConfig {
  int level = 1;  // 1 silent, 2 errors, 3 errors and slow statements, 4 everything
  bool ignoreRecordNotFound = false;
  std::chrono::milliseconds slowThreshold{200};
};
using SqlHookFactory = std::function<sqlite::SqlHookPtr(const SqlLogConfig&)>;
// Installs the SQL logger maker used by every database opened afterwards (none: no SQL logging).
void SetSqlHookFactory(SqlHookFactory factory);

// The space bound to a request context (trimmed; empty when none). Process-wide; unset: always empty.
using BoundSpaceResolver = std::function<std::string(Ctx)>;
void SetBoundSpaceResolver(BoundSpaceResolver resolver);

// Current time in Unix milliseconds, corrected by the server clock offset. Unset: the system clock.
using AdjustedClock = std::function<int64_t()>;
void SetAdjustedClock(AdjustedClock clock);

// Names of the tables known to exist. Names are only ever added.
class TableChecker {
 public:
  void InitTableCache(const std::vector<std::string>& names);
  bool HasTable(const std::string& name) const;
  void UpdateTable(const std::string& name);

 private:
  mutable std::shared_mutex mu_;
  std::set<std::string, std::less<>> tableCache_;
};

class ContextWatch;

// One operation's hold on the open store: the store lock (shared to read, exclusive to write), one
// connection, and the request context watched, so that a cancelled context stops the statements.
// Empty (false) when the store is not open. Close waits until every hold has ended.
class StoreHold {
 public:
  StoreHold();
  StoreHold(StoreHold&&) noexcept;
  StoreHold& operator=(StoreHold&&) = delete;
  ~StoreHold();
  explicit operator bool() const { return lease_.has_value(); }
  sqlite::Conn& operator*() const { return **lease_; }
  sqlite::Conn* operator->() const { return &**lease_; }

 private:
  friend class DataBase;
  void Watch(Ctx ctx);
  // Released in reverse order: the connection first, the locks last.
  std::shared_lock<std::shared_mutex> open_;
  std::shared_lock<std::shared_mutex> shared_;
  std::unique_lock<std::shared_mutex> exclusive_;
  std::unique_ptr<ContextWatch> watch_;
  std::optional<sqlite::Lease> lease_;
};

class DataBase;
// Opens (creating when needed) the account database in dbDir. The record comes back with any error;
// it is not usable when an error was returned.
std::pair<std::shared_ptr<DataBase>, Error> NewDataBase(Ctx ctx, const std::string& loginUserID,
                                                       const std::string& dbDir, int logLevel);

class DataBase final : public db_interface::DataBase,
                       public db_interface::ConversationAnySpaceReader,
                       public db_interface::RelationAccountStore {
 public:
  DataBase(std::string loginUserID, std::string dbDir);
  ~DataBase() override;

  Error BatchInsertConversationList(Ctx ctx, std::vector<LocalConversation>& list) override;
  Error BatchInsertConversationUnreadMessageList(Ctx ctx, const std::vector<LocalConversationUnreadMessage>& list) override;
  Error BatchInsertMessageList(Ctx ctx, int32_t convType, const std::string& convId, std::vector<LocalChatLog>& list) override;
  std::vector<Error> BatchInsertMessageLists(Ctx ctx, const std::vector<db_interface::MessageListInsert>& lists) override;
  Error BatchUpdateConversationList(Ctx ctx, const std::vector<LocalConversation>& list) override;
  Result<int64_t> CheckConversationNormalMsgSeq(Ctx ctx, int32_t convType, const std::string& convId) override;
  Error ClearConversation(Ctx ctx, const std::string& convId, int32_t convType) override;
  Error ClearTermEntryLocal(Ctx ctx, const std::string& spaceId) override;
  Error Close(Ctx ctx) override;
  Result<bool> ConversationIfExists(Ctx ctx, const std::string& convId, int32_t convType) override;
  Result<int64_t> CountFolderConvRelationsLaterThanOnLock(Ctx ctx, const std::string& folderId, const LocalFolderVisibleConvEntry& anchor) override;
  Result<int64_t> CountFolderConvRelationsOnLock(Ctx ctx, const std::string& folderId) override;
  std::string CurrentSpace() const override;
  Error DecrConversationUnreadCount(Ctx ctx, const std::string& convId, int32_t convType, int64_t count) override;
  Error DeleteAllConversation(Ctx ctx) override;
  Error DeleteBatchSendTask(Ctx ctx, const std::string& taskId) override;
  Error DeleteConversation(Ctx ctx, const std::string& convId, int32_t convType) override;
  Error DeleteConversationAllMessages(Ctx ctx, int32_t convType, const std::string& convId) override;
  Error DeleteConversationMsgs(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<std::string>& clientMsgIds) override;
  int64_t DeleteConversationUnreadMessageList(Ctx ctx, const std::string& convId, int64_t sendTime) override;
  Error DeleteFolderConvRelationOnLock(Ctx ctx, const std::string& folderId, const std::string& convId, int32_t convType) override;
  Error DeleteFolderConvRelationsByConvOnLock(Ctx ctx, const std::string& convId, int32_t convType) override;
  Error DeleteKvStoreValue(Ctx ctx, const std::string& key) override;
  Error DeleteSendingMessage(Ctx ctx, const std::string& conversationId, const std::string& clientMsgId) override;
  Error DeleteVersionSync(Ctx ctx, const std::string& tableName, const std::string& entityId) override;
  Result<std::vector<std::string>> FindAllUnreadConversationConversationID(Ctx ctx) override;
  Result<std::optional<LocalFolderVisibleConvEntry>> FindFolderConvRelationOnLock(Ctx ctx, const std::string& folderId, const std::string& convId, int32_t convType) override;
  Result<std::optional<LocalFolderVisibleConvEntry>> FindFolderConvRelationTailOnLock(Ctx ctx, const std::string& folderId) override;
  Result<std::vector<LocalFolderVisibleConvEntry>> ListFolderConvRelationTailOnLock(Ctx ctx, const std::string& folderId, int32_t limit) override;
  Result<std::vector<std::string>> GetAllConversationIDList(Ctx ctx) override;
  Result<std::vector<LocalConversation>> GetAllConversationListDB(Ctx ctx) override;
  Result<std::vector<LocalConversation>> GetConversationListKept(Ctx ctx, const ConvRowFilter& keep) override;
  Result<std::vector<LocalConversation>> GetAllConversations(Ctx ctx) override;
  Result<std::vector<LocalSendingMessages>> GetAllSendingMessages(Ctx ctx) override;
  Result<std::vector<std::string>> GetAllSingleConversationIDList(Ctx ctx) override;
  Result<LocalAppSDKVersion> GetAppSDKVersion(Ctx ctx) override;
  Result<LocalBatchSendTask> GetBatchSendTask(Ctx ctx, const std::string& taskId) override;
  Result<LocalConvFolderMember> GetConvFolderMember(Ctx ctx, const std::string& folderId, const std::string& convId, int32_t convType) override;
  Result<LocalConvFolderPref> GetConvFolderPref(Ctx ctx) override;
  Result<LocalConversation> GetConversation(Ctx ctx, const std::string& convId, int32_t convType) override;
  Result<LocalConversation> GetConversationByUniqueId(Ctx ctx, const std::string& uniqueId) override;
  Result<LocalConversation> GetConversationByUserID(Ctx ctx, const std::string& userId) override;
  Result<std::vector<LocalConversation>> GetConversationListSplitDB(Ctx ctx, int offset, int count) override;
  Result<int64_t> GetConversationNormalMsgSeq(Ctx ctx, int32_t convType, const std::string& convId) override;
  Result<int64_t> GetConversationNormalMsgUiSeq(Ctx ctx, int32_t convType, const std::string& convId) override;
  Result<int64_t> GetConversationPeerNormalMsgSeq(Ctx ctx, int32_t convType, const std::string& convId) override;
  Result<std::vector<LocalConversation>> GetConversationsByKeysOnLock(Ctx ctx, const std::vector<LocalConvKey>& keys) override;
  Result<std::vector<std::string>> GetExistTables(Ctx ctx) override;
  Result<std::optional<LocalFolderConvPageState>> GetFolderConvPageStateOnLock(Ctx ctx, const std::string& spaceId, const std::string& folderId) override;
  Result<int32_t> GetFolderConvUnreadCountOnLock(Ctx ctx, const std::string& folderId) override;
  Result<std::vector<LocalConversation>> GetHiddenConversationList(Ctx ctx) override;
  Result<std::optional<std::string>> GetKvStoreValue(Ctx ctx, const std::string& key) override;
  Result<std::vector<LocalChatLog>> GetLatestActiveMessage(Ctx ctx, int32_t convType, const std::string& convId, bool isAsc) override;
  Result<std::vector<LocalChatLog>> GetLatestActiveMessages(Ctx ctx, int32_t convType, const std::vector<std::string>& convIds) override;
  Result<std::optional<LocalChatLog>> GetLatestValidServerMessage(Ctx ctx, int32_t convType, const std::string& convId, int64_t sendTime, bool earlier) override;
  Result<LocalChatLog> GetMessage(Ctx ctx, int32_t convType, const std::string& convId, const std::string& clientMsgId) override;
  Result<LocalChatLog> GetMessageBySeq(Ctx ctx, int32_t convType, const std::string& convId, int64_t seq) override;
  Result<db_interface::HistoryCursorRows> GetHistoryCursorRows(Ctx ctx, int32_t convType, const std::string& convId,
                                                               int64_t seq, int64_t belowSeq) override;
  Result<std::vector<LocalChatLog>> GetMessageListFromMessage(Ctx ctx, int32_t convType, const std::string& convId,
                                                              int count, const std::string& startClientMsgId,
                                                              bool isAsc) override;
  Result<std::vector<LocalChatLog>> GetMessageList(Ctx ctx, int32_t convType, const std::string& convId, int count, int64_t startTime, int64_t startSeq, const std::string& startClientMsgId, bool isAsc) override;
  Result<std::vector<LocalChatLog>> GetMessagesByClientMsgIDs(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<std::string>& clientMsgIds) override;
  Result<std::vector<LocalChatLog>> GetMessagesBySeqs(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<int64_t>& seqs) override;
  Result<LocalMsgSpecialStatus> GetMsgSpecialStatus(Ctx ctx, int32_t convType, const std::string& convId, const std::string& msgId) override;
  Result<std::vector<LocalMsgSpecialStatus>> GetMsgSpecialStatusByMsgIds(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<std::string>& msgIds) override;
  Result<std::vector<LocalConversation>> GetMultipleConversationDB(Ctx ctx, const std::vector<std::string>& uniqueIds) override;
  Result<std::optional<SyncWatermark>> GetSyncWatermark(Ctx ctx) override;
  Result<std::optional<LocalTermEntryConfig>> GetTermEntryConfig(Ctx ctx, const std::string& spaceId) override;
  Result<int32_t> GetTotalUnreadMsgCountDB(Ctx ctx) override;
  Result<int32_t> GetTotalUnreadMsgCountNewerDB(Ctx ctx) override;
  Result<std::vector<LocalChatLog>> GetUnreadMessage(Ctx ctx, int32_t convType, const std::string& convId) override;
  Result<LocalVersionSync> GetVersionSync(Ctx ctx, const std::string& tableName, const std::string& entityId) override;
  Result<bool> HasFolderConvPageStoreOnLock(Ctx ctx, const std::string& spaceId, const std::string& folderId) override;
  Error IncrConversationUnreadCount(Ctx ctx, const std::string& convId, int32_t convType) override;
  Error InitDB(Ctx ctx, const std::string& userId, const std::string& dataDir) override;
  Error InsertConversation(Ctx ctx, LocalConversation& conversation) override;
  Error InsertMessage(Ctx ctx, int32_t convType, const std::string& convId, LocalChatLog& message) override;
  Error InsertSendingMessage(Ctx ctx, const LocalSendingMessages& message) override;
  Result<std::vector<LocalBatchSendTask>> ListBatchSendTasks(Ctx ctx, const std::string& spaceId, const std::string& nodeId) override;
  Result<std::vector<LocalConvFolderMember>> ListConvFolderMembers(Ctx ctx, const std::string& folderId) override;
  Result<std::vector<LocalConvFolder>> ListConvFolders(Ctx ctx) override;
  Result<std::vector<LocalFolderVisibleConvEntry>> ListFolderConvRelationsLaterThanOnLock(Ctx ctx, const std::string& folderId, const LocalFolderVisibleConvEntry& anchor, int32_t limit) override;
  Result<std::vector<LocalFolderVisibleConvEntry>> ListFolderConvRelationsOnLock(Ctx ctx, const std::string& folderId, int32_t limit) override;
  Result<std::vector<LocalTermEntry>> ListTermEntries(Ctx ctx, const std::string& spaceId) override;
  std::string LoginUserId() const override;
  Result<int64_t> MarkConversationAllMessageAsRead(Ctx ctx, int32_t convType, const std::string& convId) override;
  Result<int64_t> MarkConversationMessageAsReadDB(Ctx ctx, int32_t convType, const std::string& convId, const std::vector<std::string>& clientMsgIds) override;
  Error MarkDeleteConversationAllMessages(Ctx ctx, int32_t convType, const std::string& convId) override;
  Error RemoveConversationDraft(Ctx ctx, const std::string& convId, int32_t convType, const std::string& draftText) override;
  Error ReplaceConvFolderSnapshot(Ctx ctx, const LocalConvFolderPref& pref, const std::vector<LocalConvFolder>& folders, const std::vector<LocalConvFolderMember>& members) override;
  Error ReplaceFolderConvRelationsOnLock(Ctx ctx, const std::string& folderId, const std::vector<LocalFolderVisibleConvEntry>& entries) override;
  Error ReplaceTermEntrySnapshot(Ctx ctx, const std::string& spaceId, int64_t version, const std::vector<std::string>& roleIds, const std::vector<LocalTermEntry>& entries) override;
  Error ResetAllConversation(Ctx ctx) override;
  Error ResetConversation(Ctx ctx, const std::string& convId, int32_t convType) override;
  Error SaveBatchSendTask(Ctx ctx, const LocalBatchSendTask& task) override;
  Error SaveFolderConvPageStateOnLock(Ctx ctx, const LocalFolderConvPageState& state) override;
  Result<std::vector<LocalChatLog>> SearchAllMessageByContentType(Ctx ctx, int32_t convType, const std::string& convId, int32_t contentType) override;
  Result<std::vector<LocalConversation>> SearchConversations(Ctx ctx, const std::string& keyword) override;
  Result<std::vector<LocalChatLog>> SearchMessageByContentType(Ctx ctx, const std::vector<int32_t>& contentTypes, const std::vector<std::string>& senderIds, int32_t convType, const std::string& convId, int64_t startTime, int64_t endTime, int offset, int count) override;
  Result<std::vector<LocalChatLog>> SearchMessageByContentTypeAndKeyword(Ctx ctx, const std::vector<int32_t>& contentTypes, int32_t convType, const std::string& convId, const std::vector<std::string>& senderIds, const std::vector<std::string>& keywords, int32_t keywordMatchMode, int64_t startTime, int64_t endTime) override;
  Result<std::vector<LocalChatLog>> SearchMessageByKeyword(Ctx ctx, const std::vector<int32_t>& contentTypes, const std::vector<std::string>& senderIds, const std::vector<std::string>& keywords, int32_t keywordMatchMode, int32_t convType, const std::string& convId, int64_t startTime, int64_t endTime, int offset, int count) override;
  Error SetAppSDKVersion(Ctx ctx, const LocalAppSDKVersion& version) override;
  Error SetConversationDraftDB(Ctx ctx, const std::string& convId, int32_t convType, const std::string& draftText) override;
  Error SetKvStoreValue(Ctx ctx, const std::string& key, const std::string& value) override;
  Error SetMultipleConversationRecvMsgOpt(Ctx ctx, const std::vector<std::string>& uniqueIds, int32_t opt) override;
  void SetSpaceId(const std::string& spaceId) override;
  Error SetVersionSync(Ctx ctx, const LocalVersionSync& row) override;
  std::string StoredSpace() const override;
  Result<std::map<std::string, int32_t>> SumCountableUnreadBySpace(Ctx ctx) override;
  Error UnPinConversation(Ctx ctx, const std::string& convId, int32_t convType, int32_t isPinned) override;
  Error UpdateAllConversation(Ctx ctx, const LocalConversation& tmpl) override;
  Error UpdateColumnsConversation(Ctx ctx, const std::string& convId, int32_t convType, const ColumnMap& columns) override;
  Error UpdateColumnsMessage(Ctx ctx, int32_t convType, const std::string& convId, const std::string& clientMsgId, const ColumnMap& columns) override;
  Result<db_interface::LocalExChangeOutcome> MutateMessageLocalEx(Ctx ctx, int32_t convType, const std::string& convId, const std::string& clientMsgId, const db_interface::LocalExChange& change, const ColumnMap& alsoSet = {}) override;
  Result<db_interface::ExtPropChangeOutcome> MutateConversationExtProp(Ctx ctx, int32_t convType, const std::string& convId, const db_interface::ExtPropChange& change) override;
  Error UpdateConversation(Ctx ctx, const LocalConversation& conversation) override;
  Error UpdateConversationForSync(Ctx ctx, const LocalConversation& conversation) override;
  Error UpdateMessage(Ctx ctx, int32_t convType, const std::string& convId, const LocalChatLog& message) override;
  Error UpdateMessageBySeq(Ctx ctx, int32_t convType, const std::string& convId, const LocalChatLog& message) override;
  Error UpdateMessageTimeAndStatus(Ctx ctx, int32_t convType, const std::string& convId, const std::string& clientMsgId, const std::string& serverMsgId, int64_t sendTime, int32_t status, int64_t tSeq, int64_t uiSeq) override;
  Error UpdateMsgSenderAvatarAndSenderNickname(Ctx ctx, int32_t convType, const std::string& convId, const std::string& sendId, const std::string& avatarText, const std::string& nickname) override;
  Error UpdateOrCreateConversations(Ctx ctx, std::vector<LocalConversation>& list) override;
  Error UpdateSyncWatermark(Ctx ctx, const std::function<bool(SyncWatermark&)>& change) override;
  Error UpsertFolderConvRelationOnLock(Ctx ctx, const LocalFolderVisibleConvEntry& entry) override;
  Result<size_t> UpsertFolderConvRelationsOnLock(Ctx ctx, const std::vector<LocalFolderVisibleConvEntry>& entries) override;
  db_interface::FolderMergeWritten WriteFolderMergeOnLock(Ctx ctx, const std::vector<LocalFolderVisibleConvEntry>& entries, const std::vector<LocalFolderConvPageState>& states) override;
  Error UpsertMsgSpecialStatus(Ctx ctx, const LocalMsgSpecialStatus& row) override;

  // Outside the store interface.
  Result<std::vector<LocalRelationAccount>> GetAllRelationAccounts(Ctx ctx) override;
  Result<std::vector<LocalRelationAccount>> GetRelationAccounts(Ctx ctx, const std::vector<std::string>& accountIds) override;
  Error UpsertRelationAccount(Ctx ctx, LocalRelationAccount* account) override;
  // An administrator's group requests; their table is never made, so each answers its failure.
  Error InsertAdminGroupRequest(Ctx ctx, const LocalAdminGroupRequest& row);
  Error DeleteAdminGroupRequest(Ctx ctx, const std::string& groupId, const std::string& userId);
  Error UpdateAdminGroupRequest(Ctx ctx, const LocalAdminGroupRequest& row);
  Result<std::vector<LocalAdminGroupRequest>> GetAdminGroupApplication(Ctx ctx);
  Error DeleteConversationMsgsBySeqs(Ctx ctx, int32_t convType, const std::string& convId,
                                     const std::vector<int64_t>& seqs);
  Result<std::optional<LocalConversation>> GetConversationAnySpace(Ctx ctx, const std::string& convId,
                                                                   int32_t convType) override;
  Result<std::vector<std::string>> FindAllConversationConversationID(Ctx ctx);
  // The watermark's read-modify-write as one step of the caller's transaction (joined, or opened
  // when `c` has none); the caller holds the store lock for writing.
  Error updateSyncWatermarkTx(Ctx ctx, sqlite::Conn& c, const std::function<bool(SyncWatermark&)>& change);

  // Space rules.
  std::string spaceOf(Ctx ctx) const;
  // The condition "space_id = ?" with the statement's space.
  sqlite::Where spaceDB(Ctx ctx) const;
  void stampConv(Ctx ctx, LocalConversation* conv) const;
  // One conversation by (id, type): memos in "main", every other type in the statement's space.
  sqlite::Where convWhere(Ctx ctx, const std::string& convId, int32_t convType) const;
  // The conversation a unique id names, as (id, type) address it; none when nothing matches.
  Result<std::optional<LocalConversation>> rowByUniqueId(sqlite::Conn& c, Ctx ctx, std::string_view uniqueId) const;
  // The unique conversation identifier of a row, as the rest of the engine passes it.
  std::string conversationIDOf(const LocalConversation& row) const;
  void stampRelation(Ctx ctx, LocalRelationAccount* account) const;

  // The store for one operation: a read connection under the shared store lock, or the write
  // connection under the exclusive one. Empty once the store is closed (or never opened).
  StoreHold reading(Ctx ctx) const;
  StoreHold writing(Ctx ctx);
  // A read connection beside a running write: WAL readers see the last commit and neither wait for
  // the writer nor hold it up. Only for reads that want no more than the last commit.
  StoreHold readingBesideWriter(Ctx ctx) const;
  // The write connection under the shared store lock: for what that connection alone keeps
  // (temporary tables), which no write can change while the lock is shared.
  StoreHold readingWriteConnection(Ctx ctx) const;
  // `hold` (its lock taken) with a lease on the writer or a reader; empty once the store is closed.
  StoreHold leased(StoreHold hold, bool writer, Ctx ctx) const;

  // Message tables.
  Error initChatLog(Ctx ctx, int32_t convType);
  Error initChatLogOnLock(Ctx ctx, int32_t convType);
  // Fills what a message row lacks before insert; `space` is the statement's space.
  static void fillChatLogConv(const std::string& space, int32_t convType, const std::string& convId,
                              LocalChatLog& row);

  const TableChecker& tableChecker() const { return tableChecker_; }
  // Calls fn with each open connection while no operation runs (diagnostics: statement caches and
  // memory). False when the store is not open.
  bool EachConnection(const std::function<void(sqlite::Conn&)>& fn);
  // Replaces the adjusted clock for this record only.
  void SetClock(AdjustedClock clock) { clock_ = std::move(clock); }
  const std::string& dbPath() const { return dbPath_; }

 private:
  friend std::pair<std::shared_ptr<DataBase>, Error> NewDataBase(Ctx, const std::string&, const std::string&, int);
  Error initDB(Ctx ctx, int logLevel);
  Error versionDataMigrate(Ctx ctx, sqlite::Conn& c);
  Error insertSelfCmdFreshMarker(Ctx ctx, sqlite::Conn& c);
  // Message tables written by an earlier version get the indexes of this one.
  Error indexChatLogTables(sqlite::Conn& c);
  Result<LocalAppSDKVersion> getAppSDKVersion(sqlite::Conn& c);
  Error setAppSDKVersion(sqlite::Conn& c, const LocalAppSDKVersion& version);
  // Runs on the write connection with the store lock held exclusively.
  Error createChatLogTable(Ctx ctx, sqlite::Conn& c, int32_t convType);
  // "space_id = ? AND conv_id = ?" over the type's table; memos live in "main".
  sqlite::Where chatLogScope(Ctx ctx, int32_t convType, const std::string& convId) const;
  // The scope with the row's type as well: with a client message id it names the table's key, so a
  // lookup by id reads the key instead of the conversation's whole history.
  sqlite::Where chatLogKeyScope(Ctx ctx, int32_t convType, const std::string& convId) const;
  int64_t nowMs() const;
  // The per-space unread sums kept on the write connection (see conversation_unread.cpp), brought
  // up to date first when they were never made or another connection has written since.
  Error syncUnreadTally(sqlite::Conn& c);

  std::string loginUserID_;
  std::string dbDir_;
  std::string dbPath_;
  std::unique_ptr<sqlite::Pool> conn_;
  TableChecker tableChecker_;
  mutable std::shared_mutex mRWMutex_;  // the store lock; not re-entrant
  // Held shared by reads beside the writer and exclusively (inside the store lock) to open or close
  // the connections; not re-entrant. A running write may read beside itself, so this lock is only
  // ever taken inside the store lock, never around it: a close waiting for the write would otherwise
  // hold it against the write's own read.
  mutable std::shared_mutex openMu_;
  // The write connection's data version when its unread sums were last made whole; none: not made
  // on this connection. Under the write connection's lease.
  std::optional<int64_t> unreadTallyVersion_;
  mutable std::mutex spaceMu_;
  std::string spaceId_;
  AdjustedClock clock_;
};

}  // namespace pc::db
