// Operations of tables whose stage of the store has not landed yet: each answers "not implemented".
#include "pkg/db/database.h"

namespace pc::db {
namespace {

// Gives a group of DataBase methods a uniform failing answer, so that callers link and run while
// getting an explicit error instead of made-up data. Each method ignores its unnamed parameters,
// touches no member of the object and, with one exception that returns a plain number, passes its
// own name to NotImplemented. That helper attaches the name to the error under the key "op", which
// tells a caller which operation failed. Methods returning Error hand the error back directly,
// while those returning Result wrap it in std::unexpected. The names are string literals, so
// renaming a method means changing its literal too. No call order matters, since nothing is kept
// between calls.
Error NotImplemented(const char* op) { return errs::NewWrapped("not implemented", {"op", op}); }

}  // namespace

// The list is taken by non-const reference, yet it comes back exactly as passed in. A caller must
// look at the returned Error before relying on anything in the rows, because no element is read,
// filled in or stored.
Error DataBase::BatchInsertConversationList(Ctx, std::vector<LocalConversation>&) { return NotImplemented("BatchInsertConversationList"); }

Error DataBase::BatchInsertConversationUnreadMessageList(Ctx, const std::vector<LocalConversationUnreadMessage>&) { return NotImplemented("BatchInsertConversationUnreadMessageList"); }

Error DataBase::BatchUpdateConversationList(Ctx, const std::vector<LocalConversation>&) { return NotImplemented("BatchUpdateConversationList"); }

// A failed call changes nothing, so repeating it is harmless but gives the same error: the outcome
// depends on neither the conversation id nor the int32_t argument.
Error DataBase::ClearConversation(Ctx, const std::string&, int32_t) { return NotImplemented("ClearConversation"); }

Error DataBase::ClearTermEntryLocal(Ctx, const std::string&) { return NotImplemented("ClearTermEntryLocal"); }

// Existence is reported as an error, not as false. The caller has to test the Result before
// reading the bool; treating the failure as "does not exist" could send it down an insert path for
// a row that nobody has looked up.
Result<bool> DataBase::ConversationIfExists(Ctx, const std::string&, int32_t) { return std::unexpected(NotImplemented("ConversationIfExists")); }

// The failure travels in the error side of the Result, so no count is produced, not even 0. The
// body also takes no lock and checks none, and the entry to compare against is never read.
Result<int64_t> DataBase::CountFolderConvRelationsLaterThanOnLock(Ctx, const std::string&, const LocalFolderVisibleConvEntry&) { return std::unexpected(NotImplemented("CountFolderConvRelationsLaterThanOnLock")); }

Result<int64_t> DataBase::CountFolderConvRelationsOnLock(Ctx, const std::string&) { return std::unexpected(NotImplemented("CountFolderConvRelationsOnLock")); }

Error DataBase::DeleteAllConversation(Ctx) { return NotImplemented("DeleteAllConversation"); }

Error DataBase::DeleteBatchSendTask(Ctx, const std::string&) { return NotImplemented("DeleteBatchSendTask"); }

Error DataBase::DeleteConversation(Ctx, const std::string&, int32_t) { return NotImplemented("DeleteConversation"); }

// The return type is a bare int64_t with no place for an error, so this answers 0 and does not
// call NotImplemented. For example, a call with any conversation id and the value 500 yields 0,
// with no "op" to trace. A caller cannot learn from the result alone that no deletion was
// attempted.
int64_t DataBase::DeleteConversationUnreadMessageList(Ctx, const std::string&, int64_t) { return 0; }

Error DataBase::DeleteFolderConvRelationOnLock(Ctx, const std::string&, const std::string&, int32_t) { return NotImplemented("DeleteFolderConvRelationOnLock"); }

Error DataBase::DeleteFolderConvRelationsByConvOnLock(Ctx, const std::string&, int32_t) { return NotImplemented("DeleteFolderConvRelationsByConvOnLock"); }

Error DataBase::DeleteKvStoreValue(Ctx, const std::string&) { return NotImplemented("DeleteKvStoreValue"); }

Error DataBase::DeleteSendingMessage(Ctx, const std::string&, const std::string&) { return NotImplemented("DeleteSendingMessage"); }

Error DataBase::DeleteVersionSync(Ctx, const std::string&, const std::string&) { return NotImplemented("DeleteVersionSync"); }

// The error replaces the whole vector. An empty list would mean that nothing is unread, so callers
// must keep the two outcomes apart and not fall back to an empty vector silently.
Result<std::vector<std::string>> DataBase::FindAllUnreadConversationConversationID(Ctx) { return std::unexpected(NotImplemented("FindAllUnreadConversationConversationID")); }

// The return type can express three outcomes: an error, a successful lookup with no entry, and a
// successful lookup with one. This body yields just the first. Returning std::nullopt here would
// instead claim that the relation was searched for and is absent.
Result<std::optional<LocalFolderVisibleConvEntry>> DataBase::FindFolderConvRelationOnLock(Ctx, const std::string&, const std::string&, int32_t) { return std::unexpected(NotImplemented("FindFolderConvRelationOnLock")); }

Result<std::optional<LocalFolderVisibleConvEntry>> DataBase::FindFolderConvRelationTailOnLock(Ctx, const std::string&) { return std::unexpected(NotImplemented("FindFolderConvRelationTailOnLock")); }

Result<std::vector<std::string>> DataBase::GetAllConversationIDList(Ctx) { return std::unexpected(NotImplemented("GetAllConversationIDList")); }

Result<std::vector<LocalConversation>> DataBase::GetAllConversationListDB(Ctx) { return std::unexpected(NotImplemented("GetAllConversationListDB")); }

Result<std::vector<LocalConversation>> DataBase::GetAllConversations(Ctx) { return std::unexpected(NotImplemented("GetAllConversations")); }

Result<std::vector<LocalSendingMessages>> DataBase::GetAllSendingMessages(Ctx) { return std::unexpected(NotImplemented("GetAllSendingMessages")); }

Result<std::vector<std::string>> DataBase::GetAllSingleConversationIDList(Ctx) { return std::unexpected(NotImplemented("GetAllSingleConversationIDList")); }

Result<LocalBatchSendTask> DataBase::GetBatchSendTask(Ctx, const std::string&) { return std::unexpected(NotImplemented("GetBatchSendTask")); }

Result<LocalConvFolderMember> DataBase::GetConvFolderMember(Ctx, const std::string&, const std::string&, int32_t) { return std::unexpected(NotImplemented("GetConvFolderMember")); }

Result<LocalConvFolderPref> DataBase::GetConvFolderPref(Ctx) { return std::unexpected(NotImplemented("GetConvFolderPref")); }

// There is no optional inside this Result, so a missing row and a failed call would both have to
// arrive as errors. Code that reacts to an error by creating the conversation should first tell
// this error apart from others.
Result<LocalConversation> DataBase::GetConversation(Ctx, const std::string&, int32_t) { return std::unexpected(NotImplemented("GetConversation")); }

Result<LocalConversation> DataBase::GetConversationByUniqueId(Ctx, const std::string&) { return std::unexpected(NotImplemented("GetConversationByUniqueId")); }

Result<LocalConversation> DataBase::GetConversationByUserID(Ctx, const std::string&) { return std::unexpected(NotImplemented("GetConversationByUserID")); }

// Neither int is inspected, so even a request for zero rows gets the error and not an empty page.
// A loop that pages until it sees an empty list must also stop on an error, or it would never end.
Result<std::vector<LocalConversation>> DataBase::GetConversationListSplitDB(Ctx, int, int) { return std::unexpected(NotImplemented("GetConversationListSplitDB")); }

Result<std::vector<LocalConversation>> DataBase::GetConversationsByKeysOnLock(Ctx, const std::vector<LocalConvKey>&) { return std::unexpected(NotImplemented("GetConversationsByKeysOnLock")); }

Result<std::optional<LocalFolderConvPageState>> DataBase::GetFolderConvPageStateOnLock(Ctx, const std::string&, const std::string&) { return std::unexpected(NotImplemented("GetFolderConvPageStateOnLock")); }

Result<int32_t> DataBase::GetFolderConvUnreadCountOnLock(Ctx, const std::string&) { return std::unexpected(NotImplemented("GetFolderConvUnreadCountOnLock")); }

Result<std::vector<LocalConversation>> DataBase::GetHiddenConversationList(Ctx) { return std::unexpected(NotImplemented("GetHiddenConversationList")); }

// An absent key would be a successful Result holding std::nullopt; here the caller gets an error
// whatever the key is. Calling value_or on the Result would hide that difference, so check for the
// error first.
Result<std::optional<std::string>> DataBase::GetKvStoreValue(Ctx, const std::string&) { return std::unexpected(NotImplemented("GetKvStoreValue")); }

Result<LocalMsgSpecialStatus> DataBase::GetMsgSpecialStatus(Ctx, int32_t, const std::string&, const std::string&) { return std::unexpected(NotImplemented("GetMsgSpecialStatus")); }

Result<std::vector<LocalMsgSpecialStatus>> DataBase::GetMsgSpecialStatusByMsgIds(Ctx, int32_t, const std::string&, const std::vector<std::string>&) { return std::unexpected(NotImplemented("GetMsgSpecialStatusByMsgIds")); }

Result<std::vector<LocalConversation>> DataBase::GetMultipleConversationDB(Ctx, const std::vector<std::string>&) { return std::unexpected(NotImplemented("GetMultipleConversationDB")); }

Result<SyncWatermark> DataBase::GetSyncWatermark(Ctx) { return std::unexpected(NotImplemented("GetSyncWatermark")); }

Result<LocalTermEntryConfig> DataBase::GetTermEntryConfig(Ctx, const std::string&) { return std::unexpected(NotImplemented("GetTermEntryConfig")); }

// No total is returned, so a caller that adds up or displays the number must handle the error
// before dereferencing the Result. Reading the value with operator* while it holds an error is
// undefined behaviour for std::expected-style types.
Result<int32_t> DataBase::GetTotalUnreadMsgCountDB(Ctx) { return std::unexpected(NotImplemented("GetTotalUnreadMsgCountDB")); }

Result<int32_t> DataBase::GetTotalUnreadMsgCountNewerDB(Ctx) { return std::unexpected(NotImplemented("GetTotalUnreadMsgCountNewerDB")); }

Result<LocalVersionSync> DataBase::GetVersionSync(Ctx, const std::string&, const std::string&) { return std::unexpected(NotImplemented("GetVersionSync")); }

Result<bool> DataBase::HasFolderConvPageStoreOnLock(Ctx, const std::string&, const std::string&) { return std::unexpected(NotImplemented("HasFolderConvPageStoreOnLock")); }

// As with the batch insert, the non-const reference is not written to, so the caller's
// conversation keeps its field values after the failure.
Error DataBase::InsertConversation(Ctx, LocalConversation&) { return NotImplemented("InsertConversation"); }

Error DataBase::InsertSendingMessage(Ctx, const LocalSendingMessages&) { return NotImplemented("InsertSendingMessage"); }

Result<std::vector<LocalBatchSendTask>> DataBase::ListBatchSendTasks(Ctx, const std::string&, const std::string&) { return std::unexpected(NotImplemented("ListBatchSendTasks")); }

Result<std::vector<LocalConvFolderMember>> DataBase::ListConvFolderMembers(Ctx, const std::string&) { return std::unexpected(NotImplemented("ListConvFolderMembers")); }

Result<std::vector<LocalConvFolder>> DataBase::ListConvFolders(Ctx) { return std::unexpected(NotImplemented("ListConvFolders")); }

Result<std::vector<LocalFolderVisibleConvEntry>> DataBase::ListFolderConvRelationsLaterThanOnLock(Ctx, const std::string&, const LocalFolderVisibleConvEntry&, int32_t) { return std::unexpected(NotImplemented("ListFolderConvRelationsLaterThanOnLock")); }

Result<std::vector<LocalFolderVisibleConvEntry>> DataBase::ListFolderConvRelationsOnLock(Ctx, const std::string&, int32_t) { return std::unexpected(NotImplemented("ListFolderConvRelationsOnLock")); }

Result<std::vector<LocalTermEntry>> DataBase::ListTermEntries(Ctx, const std::string&) { return std::unexpected(NotImplemented("ListTermEntries")); }

Error DataBase::RemoveConversationDraft(Ctx, const std::string&, int32_t, const std::string&) { return NotImplemented("RemoveConversationDraft"); }

// The preference, folders and members are all left unread and the error comes back before any of
// them is applied, so a caller never sees a snapshot that is only partly replaced.
Error DataBase::ReplaceConvFolderSnapshot(Ctx, const LocalConvFolderPref&, const std::vector<LocalConvFolder>&, const std::vector<LocalConvFolderMember>&) { return NotImplemented("ReplaceConvFolderSnapshot"); }

Error DataBase::ReplaceFolderConvRelationsOnLock(Ctx, const std::string&, const std::vector<LocalFolderVisibleConvEntry>&) { return NotImplemented("ReplaceFolderConvRelationsOnLock"); }

Error DataBase::ReplaceTermEntrySnapshot(Ctx, const std::string&, int64_t, const std::vector<std::string>&, const std::vector<LocalTermEntry>&) { return NotImplemented("ReplaceTermEntrySnapshot"); }

Error DataBase::ResetAllConversation(Ctx) { return NotImplemented("ResetAllConversation"); }

Error DataBase::ResetConversation(Ctx, const std::string&, int32_t) { return NotImplemented("ResetConversation"); }

Error DataBase::SaveBatchSendTask(Ctx, const LocalBatchSendTask&) { return NotImplemented("SaveBatchSendTask"); }

Error DataBase::SaveFolderConvPageStateOnLock(Ctx, const LocalFolderConvPageState&) { return NotImplemented("SaveFolderConvPageStateOnLock"); }

Result<std::vector<LocalConversation>> DataBase::SearchConversations(Ctx, const std::string&) { return std::unexpected(NotImplemented("SearchConversations")); }

Error DataBase::SetConversationDraftDB(Ctx, const std::string&, int32_t, const std::string&) { return NotImplemented("SetConversationDraftDB"); }

Error DataBase::SetKvStoreValue(Ctx, const std::string&, const std::string&) { return NotImplemented("SetKvStoreValue"); }

Error DataBase::SetMultipleConversationRecvMsgOpt(Ctx, const std::vector<std::string>&, int32_t) { return NotImplemented("SetMultipleConversationRecvMsgOpt"); }

Error DataBase::SetVersionSync(Ctx, const LocalVersionSync&) { return NotImplemented("SetVersionSync"); }

// The error stands in for the map as a whole. An empty map, or a missing space key, would read as
// no unread messages, which is a different answer from this one.
Result<std::map<std::string, int32_t>> DataBase::SumCountableUnreadBySpace(Ctx) { return std::unexpected(NotImplemented("SumCountableUnreadBySpace")); }

Error DataBase::UnPinConversation(Ctx, const std::string&, int32_t, int32_t) { return NotImplemented("UnPinConversation"); }

Error DataBase::UpdateAllConversation(Ctx, const LocalConversation&) { return NotImplemented("UpdateAllConversation"); }

// The column map is not examined, so unknown column names or an empty map give the same error as a
// valid update.
Error DataBase::UpdateColumnsConversation(Ctx, const std::string&, int32_t, const ColumnMap&) { return NotImplemented("UpdateColumnsConversation"); }

Error DataBase::UpdateConversation(Ctx, const LocalConversation&) { return NotImplemented("UpdateConversation"); }

Error DataBase::UpdateConversationForSync(Ctx, const LocalConversation&) { return NotImplemented("UpdateConversationForSync"); }

// The vector keeps its size, order and contents, because the body neither updates nor creates
// rows. The caller still owns it and may pass it on unchanged after handling the error.
Error DataBase::UpdateOrCreateConversations(Ctx, std::vector<LocalConversation>&) { return NotImplemented("UpdateOrCreateConversations"); }

// The callback is not invoked, so any side effect it carries, such as setting a captured variable,
// does not happen. Callers must take the outcome from the returned Error and not from state the
// callback was expected to set. GetSyncWatermark fails in the same way, so a read followed by an
// update stops at the read.
Error DataBase::UpdateSyncWatermark(Ctx, const std::function<bool(SyncWatermark&)>&) { return NotImplemented("UpdateSyncWatermark"); }

Error DataBase::UpsertFolderConvRelationOnLock(Ctx, const LocalFolderVisibleConvEntry&) { return NotImplemented("UpsertFolderConvRelationOnLock"); }

// The status is not stored, so it cannot be read back; GetMsgSpecialStatus and
// GetMsgSpecialStatusByMsgIds answer with their own errors, each naming its own operation.
Error DataBase::UpsertMsgSpecialStatus(Ctx, const LocalMsgSpecialStatus&) { return NotImplemented("UpsertMsgSpecialStatus"); }

}  // namespace pc::db
