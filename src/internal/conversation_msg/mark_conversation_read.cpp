// Marking whole conversations read. The server hears of a mark before the row moves, but never
// while the conversation-sync lock is held: incoming messages take the same lock and would each
// wait for the server's answer. The row is read under the lock, the lock released, the server
// asked, and the row read again under the lock before it is written and reported.
#include <algorithm>

#include "internal/conversation_msg/conv_sync_guard.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/read_marking.h"
#include "pkg/api/routes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/executor/executor.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

constexpr std::string_view kMarkReason = "markConversationMessageAsRead";
constexpr std::string_view kLocalFirstReason = "MarkConversationReadLocalThenNotify";

// Where a whole-conversation mark goes.
struct readTargets {
  int64_t peerUserMaxSeq = 0;  // the newest server sequence of a peer's message (for the log)
  int64_t readUiSeq = 0;       // the read target, a display sequence
};

// The peer maximum, then the read target (conversationMarkReadUiSeq): the newest stored display
// sequence or the row's MaxUiSeq, whichever is larger.
Result<readTargets> readTargetsOf(db_interface::DataBase& db, const ccontext::ContextPtr& ctx,
                                  const LocalConversation& row) {
  auto peer = db.GetConversationPeerNormalMsgSeq(ctx.get(), row.ConvType, row.ConvId);
  if (!peer) return std::unexpected(peer.error());
  auto newest = db.GetConversationNormalMsgUiSeq(ctx.get(), row.ConvType, row.ConvId);
  if (!newest) return std::unexpected(newest.error());
  return readTargets{*peer, std::max(*newest, row.MaxUiSeq)};
}

// A read position only moves forward: one raised meanwhile stays.
ColumnMap readColumns(const LocalConversation& row, int64_t target) {
  return {{"read_ui_seq", std::max(row.ReadUiSeq, target)}, {"mark_unread", false}};
}

// The executor task holds only what it sends: it may outlive the call and the engine, and ends with
// the context's session.
void postReadInBackground(const ccontext::ContextPtr& ctx, const LocalConversation& row, int64_t readUiSeq,
                          const std::string& conversationID) {
  auto task = [ctx, convId = row.ConvId, convType = row.ConvType, readUiSeq, conversationID] {
    if (auto err = Conversation::markConversationAsReadServer(ctx, convId, convType, readUiSeq)) {
      vylog::Warn(ctx.get(), "markConversationAsReadServer async failed", err, {"conversationID", conversationID});
    }
  };
  if (auto err = executor::Go(std::move(task))) {
    vylog::Warn(ctx.get(), "markConversationAsReadServer async failed", err, {"conversationID", conversationID});
  }
}

}  // namespace

errs::Error Conversation::MarkConversationMessageAsRead(const ccontext::ContextPtr& ctx, int32_t convType,
                                                        std::string_view convId) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return markConversationMessageAsRead(ctx, key.ConvType, key.ConvId);
}

errs::Error Conversation::markConversationMessageAsRead(const ccontext::ContextPtr& ctx, int32_t convType,
                                                        const std::string& convId) {
  const std::string conversationID = opaqueConvID(convType, convId);
  readTargets targets;
  {
    convSyncWriteGuard lock(*this, ctx, kMarkReason);
    auto row = dbGetConversationByKey(ctx, convType, convId);
    if (!row) return row.error();
    if (row->UnreadNum() == 0) {
      vylog::Warn(ctx.get(), "unread count is 0", nullptr, {"conversationID", conversationID});
      return nullptr;
    }
    auto found = readTargetsOf(*db_, ctx, *row);
    if (!found) return found.error();
    targets = *found;
  }
  if (serverKeepsReadPosition(convType)) {
    vylog::Debug(ctx.get(), "markConversationAsReadServer",
                 {"conversationID", conversationID, "peerUserMaxSeq", targets.peerUserMaxSeq, "maxSeq",
                  targets.readUiSeq});
    if (auto err = markConversationAsReadServer(ctx, convId, convType, targets.readUiSeq)) return err;
  }

  convSyncWriteGuard lock(*this, ctx, kMarkReason);
  auto row = dbGetConversationByKey(ctx, convType, convId);
  if (!row) return row.error();
  if (row->UnreadNum() == 0) {  // marked read meanwhile
    vylog::Warn(ctx.get(), "unread count is 0", nullptr, {"conversationID", conversationID});
    return nullptr;
  }
  // The server already knows; the caller may retry the whole mark safely.
  if (auto err = dbUpdateConvColsByKey(ctx, convType, convId, readColumns(*row, targets.readUiSeq))) {
    vylog::Error(ctx.get(), "UpdateColumnsConversation err", err, {"conversationID", conversationID});
    return err;
  }
  vylog::Debug(ctx.get(), "update columns sucess", {"conversationID", conversationID});
  unreadChangeTrigger(ctx, convType, convId, previewReadByMark(*row, targets.readUiSeq, loginUserID_));
  return nullptr;
}

errs::Error Conversation::MarkAllConversationMessageAsRead(const ccontext::ContextPtr& ctx) {
  auto rows = GetAllConversations(ctx);
  if (!rows) return rows.error();
  for (const auto& row : *rows) {
    if (row.UnreadNum() == 0) continue;
    const msgConvKey key = msgConvKeyOf(row.ConvType, row.ConvId);
    if (auto err = markConversationMessageAsRead(ctx, key.ConvType, key.ConvId)) return err;
  }
  return nullptr;
}

errs::Error Conversation::MarkConversationReadLocalThenNotify(const ccontext::ContextPtr& ctx, int32_t convType,
                                                              std::string_view convId) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  const std::string conversationID = opaqueConvID(key.ConvType, key.ConvId);
  convSyncWriteGuard lock(*this, ctx, kLocalFirstReason);
  auto row = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
  if (!row) return row.error();
  if (row->UnreadNum() == 0) {
    vylog::Debug(ctx.get(), "deadlock- markRead skip unread=0", {"conversationID", conversationID});
    return nullptr;
  }
  auto targets = readTargetsOf(*db_, ctx, *row);
  if (!targets) return targets.error();
  // Nothing reported and nothing posted: the conversation is still unread here.
  if (auto err = dbUpdateConvColsByKey(ctx, key.ConvType, key.ConvId, readColumns(*row, targets->readUiSeq))) {
    vylog::Error(ctx.get(), "UpdateColumnsConversation err", err, {"conversationID", conversationID});
    return err;
  }
  vylog::Debug(ctx.get(), "deadlock- markRead notify begin", {"conversationID", conversationID});
  unreadChangeTrigger(ctx, key.ConvType, key.ConvId, previewReadByMark(*row, targets->readUiSeq, loginUserID_));
  vylog::Debug(ctx.get(), "deadlock- markRead notify end", {"conversationID", conversationID});
  postReadInBackground(ctx, *row, targets->readUiSeq, conversationID);
  return nullptr;
}

errs::Error Conversation::markConversationAsReadServer(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                       int32_t convType, int64_t hasReadSeq) {
  api::ConversationReadReq req;
  req.spaceId = ccontext::BoundSpaceId(ctx.get());
  req.convId = convId;
  req.convType = convType;
  req.hasReadSeq = hasReadSeq;
  return api::MarkConversationAsRead.Execute(ctx, req);
}

void Conversation::unreadChangeTrigger(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                       bool latestMsgRead) {
  if (latestMsgRead) {
    const std::string conversationID = opaqueConvID(convType, convId);
    doUpdateConversation(common::Cmd2Value{"",
                                           common::UpdateConNode{conversationID, ConvActLatestMsgRead,
                                                                 std::vector<std::string>{conversationID}},
                                           "", ctx});
  }
  reportConversationChanged(msgConvKey{convType, convId}, ctx);
  doUpdateConversation(common::Cmd2Value{"", common::UpdateConNode{"", ConvActTotalUnread, {}}, "", ctx});
}

}  // namespace pc::conversation_msg
