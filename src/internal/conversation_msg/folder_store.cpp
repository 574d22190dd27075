// The folder pages reach their tables only through the engine, so that they work on the store of
// the account signed in now. Each call is the store's own, answer and error unchanged; the store
// takes its lock for the call's duration.
#include "internal/conversation_msg/folder_store.h"

namespace pc::conversation_msg {

// Carries each folder table call from a folder page down to the account's database in two hops. An
// engineFolderStore, handed out as the abstract conversationFolderStore, forwards to the shared
// Conversation, and the Conversation method of the same name forwards to db_, passing the raw
// context pointer. Each hop checks its own pointer first, so a missing engine and a missing
// database give the caller the same not-ready error. No state is cached and no lock is taken in
// either hop, so nothing here ties two successive calls together.
Result<int64_t> Conversation::CountFolderConvRelationsLaterThanOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId,
    const model_struct::LocalFolderVisibleConvEntry& anchor) const {
  // The guard comes before the dereference because db_ can be null. std::unexpected puts the error
  // in the Result, so a missing database can't be mistaken for a count of 0.
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->CountFolderConvRelationsLaterThanOnLock(ctx.get(), folderId, anchor);
}

Result<int64_t> Conversation::CountFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx,
                                                             const std::string& folderId) const {
  // A count of 0 is an ordinary answer for a folder, so the missing database has to travel as an
  // error.
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->CountFolderConvRelationsOnLock(ctx.get(), folderId);
}

errs::Error Conversation::DeleteFolderConvRelationOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                                         const std::string& convId, int32_t convType) const {
  // errs::Error is itself the return type here, so the error goes back bare, without the
  // std::unexpected that the Result methods need. A null error stands for success.
  if (!db_) return ErrDatabaseNotReady();
  return db_->DeleteFolderConvRelationOnLock(ctx.get(), folderId, convId, convType);
}

// Takes no folder id: the conversation's id and type alone choose what is deleted, where
// DeleteFolderConvRelationOnLock also names one folder.
errs::Error Conversation::DeleteFolderConvRelationsByConvOnLock(const ccontext::ContextPtr& ctx,
                                                                const std::string& convId, int32_t convType) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->DeleteFolderConvRelationsByConvOnLock(ctx.get(), convId, convType);
}

Result<std::optional<model_struct::LocalFolderVisibleConvEntry>> Conversation::FindFolderConvRelationOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId, const std::string& convId, int32_t convType) const {
  // The nested type keeps three outcomes apart: an error, a successful lookup without an entry,
  // and an entry. A caller must test the Result before it looks into the optional.
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->FindFolderConvRelationOnLock(ctx.get(), folderId, convId, convType);
}

Result<std::optional<model_struct::LocalFolderVisibleConvEntry>> Conversation::FindFolderConvRelationTailOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId) const {
  // Not ready is reported as an error, not as an empty optional, which would read as a folder that
  // has no last entry.
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->FindFolderConvRelationTailOnLock(ctx.get(), folderId);
}

Result<std::vector<model_struct::LocalFolderVisibleConvEntry>> Conversation::ListFolderConvRelationTailOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId, int32_t limit) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  // The limit goes down as given; zero and negative values are neither rejected nor clamped on
  // this path.
  return db_->ListFolderConvRelationTailOnLock(ctx.get(), folderId, limit);
}

Result<int32_t> Conversation::GetFolderConvUnreadCountOnLock(const ccontext::ContextPtr& ctx,
                                                             const std::string& folderId) const {
  // An unread count of 0 would look like a folder that is fully read, so the missing database is
  // returned as an error instead.
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetFolderConvUnreadCountOnLock(ctx.get(), folderId);
}

Result<bool> Conversation::HasFolderConvPageStoreOnLock(const ccontext::ContextPtr& ctx, const std::string& spaceId,
                                                        const std::string& folderId) const {
  // With a Result<bool>, testing the Result itself only tells whether the call succeeded. The yes
  // or no has to be read from its value, and a missing database is neither.
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->HasFolderConvPageStoreOnLock(ctx.get(), spaceId, folderId);
}

Result<std::vector<model_struct::LocalFolderVisibleConvEntry>> Conversation::ListFolderConvRelationsLaterThanOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId,
    const model_struct::LocalFolderVisibleConvEntry& anchor, int32_t limit) const {
  // Same guard as the count with an anchor. The whole anchor entry is handed on, not just its
  // conversation id, so the caller has to supply a filled entry.
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->ListFolderConvRelationsLaterThanOnLock(ctx.get(), folderId, anchor, limit);
}

Result<std::vector<model_struct::LocalFolderVisibleConvEntry>> Conversation::ListFolderConvRelationsOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId, int32_t limit) const {
  // An empty vector stays reserved for a list without entries; a missing database never produces
  // one.
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->ListFolderConvRelationsOnLock(ctx.get(), folderId, limit);
}

errs::Error Conversation::ReplaceFolderConvRelationsOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId,
    const std::vector<model_struct::LocalFolderVisibleConvEntry>& entries) const {
  // An empty entries vector is not short-circuited here: it reaches the database like any other
  // replacement, and without a database it fails like any other.
  if (!db_) return ErrDatabaseNotReady();
  return db_->ReplaceFolderConvRelationsOnLock(ctx.get(), folderId, entries);
}

// There is no folder id parameter, unlike in the replace call, so the entry itself has to say
// which folder it belongs to.
errs::Error Conversation::UpsertFolderConvRelationOnLock(const ccontext::ContextPtr& ctx,
                                                         const model_struct::LocalFolderVisibleConvEntry& entry) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->UpsertFolderConvRelationOnLock(ctx.get(), entry);
}

Result<size_t> Conversation::UpsertFolderConvRelationsOnLock(
    const ccontext::ContextPtr& ctx, const std::vector<model_struct::LocalFolderVisibleConvEntry>& entries) const {
  // The error keeps a batch that was never tried apart from one that ran and wrote 0 entries.
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->UpsertFolderConvRelationsOnLock(ctx.get(), entries);
}

db_interface::FolderMergeWritten Conversation::WriteFolderMergeOnLock(
    const ccontext::ContextPtr& ctx, const std::vector<model_struct::LocalFolderVisibleConvEntry>& entries,
    const std::vector<model_struct::LocalFolderConvPageState>& states) const {
  // The result carries a written count and one error each for the entries and the states. The
  // states' error is set only if there were states to write: 3 entries and no states give 0, not
  // ready, null, while 3 entries and 1 state give 0 and not ready twice. The entries' error is set
  // even for an empty entries vector.
  if (!db_) return {0, ErrDatabaseNotReady(), states.empty() ? nullptr : ErrDatabaseNotReady()};
  return db_->WriteFolderMergeOnLock(ctx.get(), entries, states);
}

// The conversationFolderStore interface has no counterpart for this call or for
// SaveFolderConvPageStateOnLock, so a caller needs the engine itself. Through the interface,
// paging states are written only as part of WriteFolderMergeOnLock.
Result<std::optional<model_struct::LocalFolderConvPageState>> Conversation::GetFolderConvPageStateOnLock(
    const ccontext::ContextPtr& ctx, const std::string& spaceId, const std::string& folderId) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetFolderConvPageStateOnLock(ctx.get(), spaceId, folderId);
}

errs::Error Conversation::SaveFolderConvPageStateOnLock(const ccontext::ContextPtr& ctx,
                                                        const model_struct::LocalFolderConvPageState& state) const {
  // Without a database the state is dropped and the caller is told so by the error; nothing is
  // queued for a later try.
  if (!db_) return ErrDatabaseNotReady();
  return db_->SaveFolderConvPageStateOnLock(ctx.get(), state);
}

// Also reached on the engine only, not through the folder store interface. A missing database is
// an error rather than an empty map, which would read as no unread counts in any space.
Result<std::map<std::string, int32_t>> Conversation::SumCountableUnreadBySpace(const ccontext::ContextPtr& ctx) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->SumCountableUnreadBySpace(ctx.get());
}

}  // namespace pc::conversation_msg

namespace pc::conversation_msg {
namespace {

// Forwards to the engine; without one, the engine's own answer for a missing store.
class engineFolderStore final : public conversationFolderStore {
 public:
  // Takes the pointer by value and moves it into the field, so a caller that passes a temporary
  // causes no extra reference count change. A null engine is accepted, and each call then answers
  // for it.
  explicit engineFolderStore(std::shared_ptr<Conversation> engine) : engine_(std::move(engine)) {}

  Result<int64_t> CountFolderConvRelationsLaterThanOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                                          const Entry& anchor) const override {
    // This check covers only the engine pointer. An engine that exists but has no database passes
    // it and is caught by the engine's own check on db_.
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->CountFolderConvRelationsLaterThanOnLock(ctx, folderId, anchor);
  }
  Result<int64_t> CountFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx,
                                                 const std::string& folderId) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->CountFolderConvRelationsOnLock(ctx, folderId);
  }
  errs::Error DeleteFolderConvRelationOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                             const std::string& convId, int32_t convType) const override {
    if (!engine_) return ErrDatabaseNotReady();
    return engine_->DeleteFolderConvRelationOnLock(ctx, folderId, convId, convType);
  }
  errs::Error DeleteFolderConvRelationsByConvOnLock(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                    int32_t convType) const override {
    if (!engine_) return ErrDatabaseNotReady();
    return engine_->DeleteFolderConvRelationsByConvOnLock(ctx, convId, convType);
  }
  Result<std::optional<Entry>> FindFolderConvRelationOnLock(const ccontext::ContextPtr& ctx,
                                                            const std::string& folderId, const std::string& convId,
                                                            int32_t convType) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->FindFolderConvRelationOnLock(ctx, folderId, convId, convType);
  }
  Result<std::optional<Entry>> FindFolderConvRelationTailOnLock(const ccontext::ContextPtr& ctx,
                                                                const std::string& folderId) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->FindFolderConvRelationTailOnLock(ctx, folderId);
  }
  Result<std::vector<Entry>> ListFolderConvRelationTailOnLock(const ccontext::ContextPtr& ctx,
                                                              const std::string& folderId,
                                                              int32_t limit) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->ListFolderConvRelationTailOnLock(ctx, folderId, limit);
  }
  Result<int32_t> GetFolderConvUnreadCountOnLock(const ccontext::ContextPtr& ctx,
                                                 const std::string& folderId) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->GetFolderConvUnreadCountOnLock(ctx, folderId);
  }
  // Reads conversation rows for a set of keys, not folder entries. Without an engine the answer is
  // an error, so that an empty vector is not taken for keys that have no rows.
  Result<std::vector<LocalConversation>> GetLocalConversations(const ccontext::ContextPtr& ctx,
                                                               const std::vector<LocalConvKey>& keys) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->GetLocalConversations(ctx, keys);
  }
  Result<bool> HasFolderConvPageStoreOnLock(const ccontext::ContextPtr& ctx, const std::string& spaceId,
                                            const std::string& folderId) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->HasFolderConvPageStoreOnLock(ctx, spaceId, folderId);
  }
  Result<std::vector<Entry>> ListFolderConvRelationsLaterThanOnLock(const ccontext::ContextPtr& ctx,
                                                                    const std::string& folderId, const Entry& anchor,
                                                                    int32_t limit) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->ListFolderConvRelationsLaterThanOnLock(ctx, folderId, anchor, limit);
  }
  Result<std::vector<Entry>> ListFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                                           int32_t limit) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->ListFolderConvRelationsOnLock(ctx, folderId, limit);
  }
  errs::Error ReplaceFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                               const std::vector<Entry>& entries) const override {
    if (!engine_) return ErrDatabaseNotReady();
    return engine_->ReplaceFolderConvRelationsOnLock(ctx, folderId, entries);
  }
  errs::Error UpsertFolderConvRelationOnLock(const ccontext::ContextPtr& ctx, const Entry& entry) const override {
    if (!engine_) return ErrDatabaseNotReady();
    return engine_->UpsertFolderConvRelationOnLock(ctx, entry);
  }
  Result<size_t> UpsertFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx,
                                                 const std::vector<Entry>& entries) const override {
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->UpsertFolderConvRelationsOnLock(ctx, entries);
  }
  db_interface::FolderMergeWritten WriteFolderMergeOnLock(const ccontext::ContextPtr& ctx,
                                                          const std::vector<Entry>& entries,
                                                          const std::vector<PageState>& states) const override {
    // Has to stay in step with the same line in Conversation::WriteFolderMergeOnLock, so that a
    // merge without an engine and one without a database look alike to the caller, down to the
    // null states error when no states were passed.
    if (!engine_) return {0, ErrDatabaseNotReady(), states.empty() ? nullptr : ErrDatabaseNotReady()};
    return engine_->WriteFolderMergeOnLock(ctx, entries, states);
  }
  Result<LocalConversation> GetLocalConversation(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                 int32_t convType) const override {
    // The value type is a plain row, not an optional, so a lookup that yields no row has no form
    // here other than the error.
    if (!engine_) return std::unexpected(ErrDatabaseNotReady());
    return engine_->GetLocalConversation(ctx, convId, convType);
  }

 private:
  // Shared ownership keeps the engine alive as long as this store exists. It may be null, and it
  // is set only in the constructor, so a store without an engine stays that way.
  std::shared_ptr<Conversation> engine_;
};

}  // namespace

// Returns a store even for a null engine, so callers can use the pointer without testing it and
// meet the problem as an error on the first call. The concrete class stays private to this file.
std::shared_ptr<conversationFolderStore> NewConversationFolderStore(std::shared_ptr<Conversation> engine) {
  return std::make_shared<engineFolderStore>(std::move(engine));
}

}  // namespace pc::conversation_msg
