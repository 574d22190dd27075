// Read receipts for chosen messages: the server is told the server sequences of the peers' unread
// messages (request 1003), then those rows are marked read. No conversation-sync lock is taken;
// the store's own locking is enough, and the conversation's read position does not move.
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/read_marking.h"
#include "internal/interaction/long_conn_mgr.h"
#include "pkg/ccontext/ccontext.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {

// Builds the conversation key once, so the store, the server request and the notices all work with
// the same type and id.
errs::Error Conversation::MarkMessagesAsReadByMsgID(const ccontext::ContextPtr& ctx, int32_t convType,
                                                    std::string_view convId,
                                                    const std::vector<std::string>& clientMsgIDs) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return markMessagesAsReadByMsgID(ctx, key.ConvType, key.ConvId, clientMsgIDs);
}

// The order is server, message rows, unread count, notices. A failure at the server returns before
// anything is written, so the rows stay unread and the call can be repeated.
errs::Error Conversation::markMessagesAsReadByMsgID(const ccontext::ContextPtr& ctx, int32_t convType,
                                                    const std::string& convId,
                                                    const std::vector<std::string>& clientMsgIDs) {
  const std::string conversationID = opaqueConvID(convType, convId);
  // Read only so that a failed lookup ends the call early; the row's contents are not used.
  auto row = dbGetConversationByKey(ctx, convType, convId);
  if (!row) return row.error();
  auto msgs = db_->GetMessagesByClientMsgIDs(ctx.get(), convType, convId, clientMsgIDs);
  if (!msgs) return msgs.error();
  // Must precede front(), which is undefined on an empty vector.
  if (msgs->empty()) return nullptr;
  // Taking the first row as the newest relies on the store returning the messages newest first,
  // whatever the order of clientMsgIDs.
  const LocalChatLog& newest = msgs->front();
  auto maxSeq = db_->GetConversationNormalMsgSeq(ctx.get(), convType, convId);
  if (!maxSeq) return maxSeq.error();
  // True when the conversation's highest stored sequence belongs to a peer's message in this
  // request. With a highest of 57, a peer's message 57 gives true; a front row at 56, or an own
  // message at 57, gives false.
  const bool latestMsgRead = newest.Seq == *maxSeq && newest.SendID != loginUserID_;

  const asReadSelection selected = getAsReadMsgMapAndList(ctx, *msgs);
  vylog::Debug(ctx.get(), "msgs len", {"markAsReadMsgIDs", selected.clientMsgIDs.size(), "seqs", selected.seqs});
  // Nothing eligible counts as success: no request is sent and no notice goes out.
  if (selected.seqs.empty()) {
    vylog::Warn(ctx.get(), "seqs is empty", nullptr, {"conversationID", conversationID});
    return nullptr;
  }
  if (auto err = markMsgAsRead2Server(ctx, convType, convId, selected.seqs)) return err;
  // The count returned here, not the size of the selection, is what comes off the unread count
  // below.
  auto marked = db_->MarkConversationMessageAsReadDB(ctx.get(), convType, convId, selected.clientMsgIDs);
  if (!marked) return marked.error();

  auto again = dbGetConversationByKey(ctx, convType, convId);
  if (!again) return again.error();
  // A failure is only logged: the server and the message rows are already marked, so the notices
  // below must still go out.
  if (auto err = db_->DecrConversationUnreadCount(ctx.get(), again->ConvId, again->ConvType, *marked)) {
    vylog::Error(ctx.get(), "decrConversationUnreadCount err", err,
                 {"conversationID", conversationID, "decrCount", *marked});
  }
  unreadChangeTrigger(ctx, convType, convId, latestMsgRead);
  return nullptr;
}

// Message content stays out of the log lines: the message is named by its client id.
asReadSelection Conversation::getAsReadMsgMapAndList(const ccontext::ContextPtr& ctx,
                                                     const std::vector<LocalChatLog>& msgs) const {
  // Both lists grow together, so the same index names the same message in each. From a peer's
  // message 12, an own message 13 and a peer's message with sequence 0, only the first is kept and
  // seqs is {12}.
  asReadSelection out;
  for (const auto& msg : msgs) {
    if (msg.ReadReceipt || msg.SendID == loginUserID_) {
      vylog::Warn(ctx.get(), "msg can't marked as read", nullptr, {"msg", msg.ClientMsgID});
      continue;
    }
    // The server is told sequences, not client ids, so a message without one cannot be named in
    // the request.
    if (msg.Seq == 0) {
      vylog::Warn(ctx.get(), "exception seq", errs::New("exception message "), {"msg", msg.ClientMsgID});
      continue;
    }
    out.clientMsgIDs.push_back(msg.ClientMsgID);
    out.seqs.push_back(msg.Seq);
  }
  return out;
}

errs::Error Conversation::markMsgAsRead2Server(const ccontext::ContextPtr& ctx, int32_t convType,
                                               const std::string& convId, const std::vector<int64_t>& seqs) {
  // Being offline is an error at once rather than a wait, and the caller then leaves the store
  // untouched.
  if (!longConnMgr_ || !longConnMgr_->IsConnectedOnLock()) return errs::New("not connected");
  if (convType <= 0 || convId.empty()) return errs::New("convId and convType required");
  markMsgsAsReadWSReq req;
  req.spaceId = ccontext::BoundSpaceId(ctx.get());
  if (req.spaceId.empty()) return errs::New("spaceId required");
  req.convId = convId;
  req.convType = convType;
  req.seqs = seqs;
  // The answer's contents are not looked at; only the returned error decides whether the caller
  // goes on.
  markMsgsAsReadWSResp resp;
  return sendMarkReadOverLongConn(longConnMgr_, ctx, req, &resp);
}

}  // namespace pc::conversation_msg
