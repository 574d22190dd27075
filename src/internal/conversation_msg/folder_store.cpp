// The folder pages reach their tables only through the engine, so that they work on the store of
// the account signed in now. Each call is the store's own, answer and error unchanged; the store
// takes its lock for the call's duration.
#include "internal/conversation_msg/conversation.h"

namespace pc::conversation_msg {

Result<int64_t> Conversation::CountFolderConvRelationsLaterThanOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId,
    const model_struct::LocalFolderVisibleConvEntry& anchor) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->CountFolderConvRelationsLaterThanOnLock(ctx.get(), folderId, anchor);
}

Result<int64_t> Conversation::CountFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx,
                                                             const std::string& folderId) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->CountFolderConvRelationsOnLock(ctx.get(), folderId);
}

errs::Error Conversation::DeleteFolderConvRelationOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                                         const std::string& convId, int32_t convType) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->DeleteFolderConvRelationOnLock(ctx.get(), folderId, convId, convType);
}

errs::Error Conversation::DeleteFolderConvRelationsByConvOnLock(const ccontext::ContextPtr& ctx,
                                                                const std::string& convId, int32_t convType) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->DeleteFolderConvRelationsByConvOnLock(ctx.get(), convId, convType);
}

Result<std::optional<model_struct::LocalFolderVisibleConvEntry>> Conversation::FindFolderConvRelationOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId, const std::string& convId, int32_t convType) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->FindFolderConvRelationOnLock(ctx.get(), folderId, convId, convType);
}

Result<std::optional<model_struct::LocalFolderVisibleConvEntry>> Conversation::FindFolderConvRelationTailOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->FindFolderConvRelationTailOnLock(ctx.get(), folderId);
}

Result<int32_t> Conversation::GetFolderConvUnreadCountOnLock(const ccontext::ContextPtr& ctx,
                                                             const std::string& folderId) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetFolderConvUnreadCountOnLock(ctx.get(), folderId);
}

Result<bool> Conversation::HasFolderConvPageStoreOnLock(const ccontext::ContextPtr& ctx, const std::string& spaceId,
                                                        const std::string& folderId) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->HasFolderConvPageStoreOnLock(ctx.get(), spaceId, folderId);
}

Result<std::vector<model_struct::LocalFolderVisibleConvEntry>> Conversation::ListFolderConvRelationsLaterThanOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId,
    const model_struct::LocalFolderVisibleConvEntry& anchor, int32_t limit) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->ListFolderConvRelationsLaterThanOnLock(ctx.get(), folderId, anchor, limit);
}

Result<std::vector<model_struct::LocalFolderVisibleConvEntry>> Conversation::ListFolderConvRelationsOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId, int32_t limit) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->ListFolderConvRelationsOnLock(ctx.get(), folderId, limit);
}

errs::Error Conversation::ReplaceFolderConvRelationsOnLock(
    const ccontext::ContextPtr& ctx, const std::string& folderId,
    const std::vector<model_struct::LocalFolderVisibleConvEntry>& entries) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->ReplaceFolderConvRelationsOnLock(ctx.get(), folderId, entries);
}

errs::Error Conversation::UpsertFolderConvRelationOnLock(const ccontext::ContextPtr& ctx,
                                                         const model_struct::LocalFolderVisibleConvEntry& entry) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->UpsertFolderConvRelationOnLock(ctx.get(), entry);
}

Result<std::optional<model_struct::LocalFolderConvPageState>> Conversation::GetFolderConvPageStateOnLock(
    const ccontext::ContextPtr& ctx, const std::string& spaceId, const std::string& folderId) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetFolderConvPageStateOnLock(ctx.get(), spaceId, folderId);
}

errs::Error Conversation::SaveFolderConvPageStateOnLock(const ccontext::ContextPtr& ctx,
                                                        const model_struct::LocalFolderConvPageState& state) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->SaveFolderConvPageStateOnLock(ctx.get(), state);
}

Result<std::map<std::string, int32_t>> Conversation::SumCountableUnreadBySpace(const ccontext::ContextPtr& ctx) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->SumCountableUnreadBySpace(ctx.get());
}

}  // namespace pc::conversation_msg
