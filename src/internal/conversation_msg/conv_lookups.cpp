// The host layer's reads of conversation rows and stored messages, and the batch-send tasks. Most
// are the store's own answers; the engine adds its keys, its lock and the readiness check.
#include "internal/conversation_msg/conv_lookups.h"

#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/db/db_interface/any_space.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// The row status that searchRowOf reports as IsNotInGroup; other values give false.
constexpr int32_t kSearchNotInGroupStatus = 2;

// Fields not set here keep their defaults, so a search result has IsPrivateChat false,
// BurnDuration 0 and empty AttachedInfo and Ex whatever the stored row says.
param::Conversation searchRowOf(const LocalConversation& row) {
  param::Conversation out;
  out.SpaceId = row.SpaceId;
  out.ConvId = row.ConvId;
  out.ConvType = row.ConvType;
  out.RecvMsgOpt = row.RecvOpt;
  out.UnreadCount = row.UnreadNum();
  out.DraftTextTime = row.LocalDraftTextTime;
  out.IsPinned = row.IsPinned != 0;
  out.IsNotInGroup = row.Status == kSearchNotInGroupStatus;
  return out;
}

}  // namespace

// The readiness check comes before the read lock, so its early return has nothing to release. The
// rows are held in a local until the lock is released, and a store error is passed on the same
// way.
Result<std::vector<LocalConversation>> Conversation::GetAllConversationList(const ccontext::ContextPtr& ctx) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  rlockConvSync(ctx, "GetAllConversationList");
  auto rows = db_->GetAllConversationListDB(ctx.get());
  runlockConvSync();
  return rows;
}

// The filter goes to the store while the read lock is held, so slow work in it makes the lock last
// longer.
Result<std::vector<LocalConversation>> Conversation::GetAllConversationList(
    const ccontext::ContextPtr& ctx, const db_interface::DataBase::ConvRowFilter& keep) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  rlockConvSync(ctx, "GetAllConversationList");
  auto rows = db_->GetConversationListKept(ctx.get(), keep);
  runlockConvSync();
  return rows;
}

// Locks like GetAllConversationList but asks the store through a different query, so the two lists
// need not hold the same rows.
Result<std::vector<LocalConversation>> Conversation::GetAllConversations(const ccontext::ContextPtr& ctx) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  rlockConvSync(ctx, "GetAllConversations");
  auto rows = db_->GetAllConversations(ctx.get());
  runlockConvSync();
  return rows;
}

// Takes no conversation lock, and offset and count reach the store unchecked. Rows inserted
// between two calls can therefore shift the pages.
Result<std::vector<LocalConversation>> Conversation::GetConversationListSplit(const ccontext::ContextPtr& ctx,
                                                                              int offset, int count) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetConversationListSplitDB(ctx.get(), offset, count);
}

// Reads the store only: unlike GetOneConversation it does not trim convId, put in a fixed
// identifier or ask the server. A caller with raw input should pass it through msgConvKeyOf first.
Result<LocalConversation> Conversation::GetLocalConversation(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                             int32_t convType) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetConversation(ctx.get(), convId, convType);
}

Result<std::optional<LocalConversation>> Conversation::GetLocalConversationAnySpace(const ccontext::ContextPtr& ctx,
                                                                                    const std::string& convId,
                                                                                    int32_t convType) const {
  // The any-space read is an optional ability of the store, found by the cast. A null database
  // also gives a null reader, so both cases answer with an empty optional and not with an error.
  auto* reader = dynamic_cast<db_interface::ConversationAnySpaceReader*>(db_.get());
  if (!reader) return std::optional<LocalConversation>();
  return reader->GetConversationAnySpace(ctx.get(), convId, convType);
}

// The identifiers are handed on as given, with no trimming or check for an empty list.
Result<std::vector<LocalConversation>> Conversation::GetMultipleConversation(
    const ccontext::ContextPtr& ctx, const std::vector<std::string>& conversationIDs) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetMultipleConversationDB(ctx.get(), conversationIDs);
}

Result<int32_t> Conversation::GetTotalUnreadMsgCount(const ccontext::ContextPtr& ctx) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetTotalUnreadMsgCountDB(ctx.get());
}

std::string Conversation::GetAtAllTag() const { return "AtAllTag"; }

// An empty keyword is refused before the database is looked at, so that error comes first even
// when the store is not ready. A keyword of spaces is not trimmed and goes on to the store.
Result<std::vector<param::Conversation>> Conversation::SearchConversation(const ccontext::ContextPtr& ctx,
                                                                          const std::string& keyword) const {
  if (keyword.empty()) return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("search parameter cannot be empty"));
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  auto rows = db_->SearchConversations(ctx.get(), keyword);
  if (!rows) return std::unexpected(rows.error());
  std::vector<param::Conversation> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(searchRowOf(row));
  return out;
}

// The batch-send methods add only the readiness check to the store's answer and take no
// conversation lock. Saving and deleting return the error itself, where the reads wrap it in a
// Result.
errs::Error Conversation::SaveBatchSendTask(const ccontext::ContextPtr& ctx,
                                            const model_struct::LocalBatchSendTask& task) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->SaveBatchSendTask(ctx.get(), task);
}

Result<std::vector<model_struct::LocalBatchSendTask>> Conversation::ListBatchSendTasks(
    const ccontext::ContextPtr& ctx, const std::string& spaceId, const std::string& nodeId) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->ListBatchSendTasks(ctx.get(), spaceId, nodeId);
}

Result<model_struct::LocalBatchSendTask> Conversation::GetBatchSendTask(const ccontext::ContextPtr& ctx,
                                                                        const std::string& taskId) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  return db_->GetBatchSendTask(ctx.get(), taskId);
}

errs::Error Conversation::DeleteBatchSendTask(const ccontext::ContextPtr& ctx, const std::string& taskId) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->DeleteBatchSendTask(ctx.get(), taskId);
}

// Works in two passes: it first resolves each argument to a stored row, then reads the messages of
// the rows it found. A failure in either pass is logged and skips that conversation, so the answer
// can hold fewer items than args and the caller gets no error.
FindMessageListCallback Conversation::FindMessageList(const ccontext::ContextPtr& ctx,
                                                      const std::vector<ConversationArgs>& args) const {
  // Points into args, which outlives this local list, so the message identifier lists are not
  // copied.
  std::vector<std::pair<const ConversationArgs*, LocalConversation>> found;
  for (const auto& arg : args) {
    // Normalising first lets a fixed identifier find its special conversation even when the
    // argument carries another type.
    const msgConvKey key = msgConvKeyOf(arg.ConvType, arg.ConvId);
    auto row = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
    if (!row) {
      vylog::Error(ctx.get(), "GetConversation err", row.error(), {"conversationsArgs", jsonx::Write(arg)});
      continue;
    }
    found.emplace_back(&arg, std::move(*row));
  }
  FindMessageListCallback out;
  for (const auto& [arg, conv] : found) {
    // The lookup uses the stored row's type and identifier, not the argument's.
    auto rows = db_->GetMessagesByClientMsgIDs(ctx.get(), conv.ConvType, conv.ConvId, arg->ClientMsgIDList);
    if (!rows) {
      vylog::Error(ctx.get(), "GetMessagesByClientMsgIDs err", rows.error(),
                   {"conversationID", conversationIDOf(&conv), "msgIDList", arg->ClientMsgIDList});
      continue;
    }
    SearchByConversationResult item;
    item.SpaceId = conv.SpaceId;
    item.ConvId = conv.ConvId;
    item.ConvType = conv.ConvType;
    item.Avatar = conv.Avatar;
    item.ShowName = conv.ShowName;
    item.MessageList.reserve(rows->size());
    for (const auto& row : *rows) item.MessageList.push_back(converter::LocalChatLogToMsgStruct(row, ctx.get()));
    // Counts the messages found, not those asked for. If one conversation finds 2 of 3 messages
    // and another finds none, TotalCount is 2 and there are still two items, the second with a
    // count of 0.
    item.MessageCount = static_cast<int32_t>(item.MessageList.size());
    out.TotalCount += item.MessageCount;
    out.FindResultItems.push_back(std::move(item));
  }
  return out;
}

}  // namespace pc::conversation_msg
