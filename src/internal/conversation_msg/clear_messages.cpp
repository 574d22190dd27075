// Clearing conversations: one on the server and locally, all of the user's, every one locally
// only, and the local removal or wipe of a conversation's row. The reports go out on the calling
// task with its context, so they count in the space the call works in.
#include <utility>

#include "internal/conversation_msg/conversation.h"
#include "pkg/api/routes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/constant/constant.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// The conversations changed, then the total unread.
void reportClearedConversations(Conversation& engine, const ccontext::ContextPtr& ctx,
                                std::vector<LocalConvKey> keys) {
  engine.doUpdateConversation(
      common::Cmd2Value{"", common::UpdateConNode{"", ConvActChangedByKeys, std::move(keys)}, "", ctx});
  engine.doUpdateConversation(common::Cmd2Value{"", common::UpdateConNode{"", ConvActTotalUnread, {}}, "", ctx});
}

// Mind the order: LocalConvKey takes the id first, msgConvKey the type first. An invalid key gives
// an empty list, so the report then names no conversation.
std::vector<LocalConvKey> validKeys(const msgConvKey& key) {
  if (!key.Valid()) return {};
  return {{key.ConvId, key.ConvType}};
}

}  // namespace

// Shares its whole path with DeleteConversationAndDeleteAllMsg. The row operation passed at the
// end is the one difference: clearConversationByKey here, resetConversationByKey there.
errs::Error Conversation::ClearConversationAndDeleteAllMsg(const ccontext::ContextPtr& ctx, int32_t convType,
                                                           std::string_view convId) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return clearConversationFromLocalAndServer(ctx, key.ConvType, key.ConvId, &Conversation::clearConversationByKey);
}

errs::Error Conversation::DeleteConversationAndDeleteAllMsg(const ccontext::ContextPtr& ctx, int32_t convType,
                                                            std::string_view convId) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return clearConversationFromLocalAndServer(ctx, key.ConvType, key.ConvId, &Conversation::resetConversationByKey);
}

// Leaves the messages on the server, but still sends the read sequence there, since
// clearConversationAndDeleteAllMsg does so before deleting. If that request fails, nothing is
// deleted locally.
errs::Error Conversation::ClearConversationLocalOnly(const ccontext::ContextPtr& ctx, int32_t convType,
                                                     std::string_view convId) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  // Read to stop early with its error when the conversation cannot be loaded; the row itself is
  // not used further.
  auto conv = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
  if (!conv) return conv.error();
  if (auto err = clearConversationAndDeleteAllMsg(ctx, key.ConvType, key.ConvId, false,
                                                  &Conversation::clearConversationByKey)) {
    return err;
  }
  reportClearedConversations(*this, ctx, validKeys(key));
  return nullptr;
}

// The server comes first: if it refuses, the local messages are untouched and the call can be
// repeated. The reports go out last, when the messages and the row have both been changed.
errs::Error Conversation::clearConversationFromLocalAndServer(const ccontext::ContextPtr& ctx, int32_t convType,
                                                              const std::string& convId, convRowOp rowOp) {
  auto conv = dbGetConversationByKey(ctx, convType, convId);
  if (!conv) return conv.error();
  if (auto err = clearConversationMsgFromServer(ctx, convType, convId)) {
    // Nothing left on the server to clear is what a clear wants.
    if (!errs::Is(err, errs::ErrRecordNotFound())) return err;
    vylog::Warn(ctx.get(), "clearConversationMsgFromServer err", err,
                {"conversationID", opaqueConvID(convType, convId)});
  }
  if (auto err = clearConversationAndDeleteAllMsg(ctx, convType, convId, false, rowOp)) return err;
  reportClearedConversations(*this, ctx, validKeys(msgConvKey{convType, convId}));
  return nullptr;
}

// The order matters. The highest sequence is taken from the stored messages, so it must be read
// and sent before they go. The row operation comes last, so a failed delete leaves the
// conversation's row as it was. markDelete chooses between marking the messages as deleted and
// removing them.
errs::Error Conversation::clearConversationAndDeleteAllMsg(const ccontext::ContextPtr& ctx, int32_t convType,
                                                           const std::string& convId, bool markDelete,
                                                           convRowOp rowOp) {
  if (!db_) return ErrDatabaseNotReady();
  if (auto err = getConversationMaxSeqAndSetHasRead(ctx, convType, convId)) return err;
  errs::Error err = markDelete ? db_->MarkDeleteConversationAllMessages(ctx.get(), convType, convId)
                               : db_->DeleteConversationAllMessages(ctx.get(), convType, convId);
  if (err) return err;
  vylog::Debug(ctx.get(), "reset conversation", {"conversationID", opaqueConvID(convType, convId)});
  return (this->*rowOp)(ctx, convType, convId);
}

// Marks the conversation as read on the server up to its highest normal message. A sequence of 0
// leaves nothing to mark, so no request is sent and the call succeeds.
errs::Error Conversation::getConversationMaxSeqAndSetHasRead(const ccontext::ContextPtr& ctx, int32_t convType,
                                                             const std::string& convId) {
  if (!db_) return ErrDatabaseNotReady();
  auto maxSeq = db_->GetConversationNormalMsgSeq(ctx.get(), convType, convId);
  if (!maxSeq) return maxSeq.error();
  if (*maxSeq == 0) return nullptr;
  return setConversationHasReadSeq(ctx, convId, convType, *maxSeq);
}

// Here the id comes before the type, unlike in the neighbouring methods. The space is taken from
// the context, so ctx must be bound to the space the conversation belongs to.
errs::Error Conversation::setConversationHasReadSeq(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                    int32_t convType, int64_t hasReadSeq) {
  api::ConversationReadReq req;
  req.spaceId = ccontext::BoundSpaceId(ctx.get());
  req.convId = convId;
  req.convType = convType;
  req.hasReadSeq = hasReadSeq;
  return api::SetConversationHasReadSeq.Execute(ctx, req);
}

// The request takes a list of conversations; this sends a list of one, in the space bound to ctx.
errs::Error Conversation::clearConversationMsgFromServer(const ccontext::ContextPtr& ctx, int32_t convType,
                                                         const std::string& convId) {
  api::ClearConversationsHTTPReq req;
  req.spaceId = ccontext::BoundSpaceId(ctx.get());
  req.convs.push_back({convId, convType});
  return api::ClearConversationMsg.Execute(ctx, req);
}

// The request carries the user id alone, with no space or conversation.
errs::Error Conversation::deleteAllMessageFromServer(const ccontext::ContextPtr& ctx) const {
  protocol::msg::UserClearAllMsgReq req;
  req.UserID = loginUserID_;
  return api::ClearAllMsg.Execute(ctx, req);
}

// As with a single conversation, a server error ends the call before any local message is removed.
errs::Error Conversation::DeleteAllMsgFromLocalAndServer(const ccontext::ContextPtr& ctx) {
  if (auto err = deleteAllMessageFromServer(ctx)) return err;
  if (auto err = deleteAllMsgFromLocal(ctx, false)) return err;
  doUpdateConversation(common::Cmd2Value{"", common::UpdateConNode{"", ConvActTotalUnread, {}}, "", ctx});
  return nullptr;
}

// Marks the messages as deleted instead of removing them, and sends no clear request for them. The
// read sequence of each conversation still goes to the server.
errs::Error Conversation::DeleteAllMessageFromLocalStorage(const ccontext::ContextPtr& ctx) {
  return deleteAllMsgFromLocal(ctx, true);
}

// Works through the conversations one at a time and carries on past failures, which are logged and
// not returned. If the second of three fails, the report names the first and third and the result
// is still null. An error comes back just when the database is not ready or the list cannot be
// read.
errs::Error Conversation::deleteAllMsgFromLocal(const ccontext::ContextPtr& ctx, bool markDelete) {
  if (!db_) return ErrDatabaseNotReady();
  auto conversations = db_->GetAllConversationListDB(ctx.get());
  if (!conversations) return conversations.error();
  vylog::Debug(ctx.get(), "deleteAllMsgFromLocal",
               {"conversations", conversations->size(), "markDelete", markDelete});
  std::vector<LocalConvKey> cleared;
  for (const auto& row : *conversations) {
    const msgConvKey key = msgConvKeyOf(row.ConvType, row.ConvId);
    if (auto err = clearConversationAndDeleteAllMsg(ctx, key.ConvType, key.ConvId, markDelete,
                                                    &Conversation::clearConversationByKey)) {
      vylog::Error(ctx.get(), "clearConversation err", err, {"convId", key.ConvId, "convType", key.ConvType});
      continue;
    }
    // Reached only after a successful clear, so the report does not name conversations that kept
    // their messages.
    if (key.Valid()) cleared.push_back({key.ConvId, key.ConvType});
  }
  reportClearedConversations(*this, ctx, std::move(cleared));
  return nullptr;
}

// Removes just the conversation's row: its messages stay and no report goes out. A missing
// database or an id that is blank after trimming counts as success, with nothing done.
errs::Error Conversation::DeleteLocalConversation(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                  int32_t convType) {
  const std::string id = constant::TrimSpace(convId);
  if (!db_ || id.empty()) return nullptr;
  return db_->DeleteConversation(ctx.get(), id, convType);
}

// Unlike ClearConversationLocalOnly, this sends no read sequence, so it does not depend on a
// server request, and it resets the row instead of clearing it. The messages go first: if deleting
// them fails, the row is left alone and nothing is reported.
errs::Error Conversation::WipeConversationLocal(const ccontext::ContextPtr& ctx, int32_t convType,
                                                std::string_view convId) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  auto conv = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
  if (!conv) return conv.error();
  if (auto err = db_->DeleteConversationAllMessages(ctx.get(), key.ConvType, key.ConvId)) return err;
  if (auto err = resetConversationByKey(ctx, key.ConvType, key.ConvId)) return err;
  reportClearedConversations(*this, ctx, validKeys(key));
  return nullptr;
}

}  // namespace pc::conversation_msg
