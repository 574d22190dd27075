// The store operations of the engine that address a conversation by row, key or identifier.
#include "internal/conversation_msg/conversation.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::conversation_msg {
namespace {

errs::Error convKeyEmpty() { return sdkerrs::ErrArgs()->WrapMsg("conv key empty"); }

// Why a by-key access cannot go to the store, or none.
errs::Error refuseKey(const db_interface::DataBase* db, int32_t convType, const std::string& convId) {
  // The key is tested before the store, so an invalid key answers "conv key empty" even while no
  // store is set.
  if (!(msgConvKey{convType, convId}.Valid())) return convKeyEmpty();
  if (!db) return ErrDatabaseNotReady();
  return nullptr;
}

}  // namespace

errs::Error ErrDatabaseNotReady() { return sdkerrs::ErrInternal()->WrapMsg("database not ready"); }

Result<LocalConversation> Conversation::dbGetConversation(const ccontext::ContextPtr& ctx,
                                                          const LocalConversation* row) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  // A null row is not refused here: it becomes a lookup with an empty identifier and type 0, and
  // the store's answer is returned as it is.
  return row ? db_->GetConversation(ctx.get(), row->ConvId, row->ConvType) : db_->GetConversation(ctx.get(), "", 0);
}

Result<LocalConversation> Conversation::dbGetConversationByKey(const ccontext::ContextPtr& ctx, int32_t convType,
                                                               const std::string& convId) const {
  if (auto err = refuseKey(db_.get(), convType, convId)) return std::unexpected(err);
  // The store takes the identifier before the type, the reverse of this method's own order; keep
  // that in mind when adding calls.
  return db_->GetConversation(ctx.get(), convId, convType);
}

errs::Error Conversation::dbUpdateConvCols(const ccontext::ContextPtr& ctx, const LocalConversation* row,
                                           const ColumnMap& columns) const {
  if (!db_) return ErrDatabaseNotReady();
  // As in dbGetConversation, a null row is passed on as an empty identifier and type 0.
  return row ? db_->UpdateColumnsConversation(ctx.get(), row->ConvId, row->ConvType, columns)
             : db_->UpdateColumnsConversation(ctx.get(), "", 0, columns);
}

// Resolves the unique identifier to a row first, because the column update is addressed by
// conversation identifier and type. When the lookup fails its error is returned and nothing is
// written.
errs::Error Conversation::dbUpdateConvColsByID(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                               const ColumnMap& columns) const {
  if (!db_) return ErrDatabaseNotReady();
  auto row = db_->GetConversationByUniqueId(ctx.get(), conversationID);
  if (!row) return row.error();
  return dbUpdateConvCols(ctx, &*row, columns);
}

errs::Error Conversation::dbUpdateConvColsByKey(const ccontext::ContextPtr& ctx, int32_t convType,
                                                const std::string& convId, const ColumnMap& columns) const {
  if (auto err = refuseKey(db_.get(), convType, convId)) return err;
  return db_->UpdateColumnsConversation(ctx.get(), convId, convType, columns);
}

// Shares its signature with resetConversationByKey, so either one fits the convRowOp member
// pointer that the clearing methods take. Changing one signature means changing both and that
// alias.
errs::Error Conversation::clearConversationByKey(const ccontext::ContextPtr& ctx, int32_t convType,
                                                 const std::string& convId) const {
  if (auto err = refuseKey(db_.get(), convType, convId)) return err;
  return db_->ClearConversation(ctx.get(), convId, convType);
}

// HideConversation relies on the key check made here, as it passes its key on without testing it.
errs::Error Conversation::resetConversationByKey(const ccontext::ContextPtr& ctx, int32_t convType,
                                                 const std::string& convId) const {
  if (auto err = refuseKey(db_.get(), convType, convId)) return err;
  return db_->ResetConversation(ctx.get(), convId, convType);
}

// Unlike the by-key accessors, this does not check the keys; they go to the store as given.
Result<std::vector<LocalConversation>> Conversation::GetLocalConversations(
    const ccontext::ContextPtr& ctx, const std::vector<LocalConvKey>& keys) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetConversationsByKeysOnLock(ctx.get(), keys);
}

}  // namespace pc::conversation_msg
