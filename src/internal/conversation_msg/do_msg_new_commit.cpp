// Incoming message batches: Phase B under the conversation-sync lock (conversation rows, writes,
// callbacks) and the message callbacks.
#include <chrono>

#include <fmt/format.h>

#include "internal/conversation_msg/incoming_batch.h"
#include "internal/conversation_msg/newest_shown.h"
#include "internal/conversation_msg/sender_display.h"
#include "internal/conversation_msg/typing.h"
#include "internal/interaction/long_conn_mgr.h"
#include "pkg/constant/constant.h"
#include "pkg/utils/ids.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg::incoming {
namespace {

// Finishes a sorted batch: stores its messages and conversation rows, then tells the listeners,
// all while the conversation-sync lock is held. commit reads the local rows again, has diff split
// the incoming conversations into changed and fresh ones, writes messages before conversations,
// and has newMessage report the messages before the conversation callbacks go out. A failed write
// is logged and does not stop the callbacks, which are built from the rows in memory.
constexpr int32_t kTypingContentType = 113;

// The write lock for the rest of the batch, released on every way out.
class BatchLock {
 public:
  BatchLock(Conversation& engine, const ccontext::ContextPtr& ctx) : engine_(engine), ctx_(ctx) {
    engine_.lockConvSync(ctx_, "doMsgNew");
  }
  ~BatchLock() { engine_.unlockConvSync(ctx_, "doMsgNew"); }
  BatchLock(const BatchLock&) = delete;
  BatchLock& operator=(const BatchLock&) = delete;

 private:
  Conversation& engine_;
  // Held by reference, so the context must outlive the lock; commit passes the one in the Batch,
  // which doMsgNew owns.
  const ccontext::ContextPtr& ctx_;
};

std::vector<LocalConversation> rowsOf(const ConvSet& set, bool memosOnly) {
  std::vector<LocalConversation> rows;
  for (const auto& [id, row] : set) {
    if (!memosOnly || row.ConvType == constant::MemosChatType) rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> idsOf(const ConvSet& set) {
  std::vector<std::string> ids;
  for (const auto& [id, row] : set) ids.push_back(id);
  return ids;
}

nlohmann::json keysJSON(const std::vector<LocalConvKey>& keys) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& k : keys) out.push_back({{"convId", k.ConvId}, {"convType", k.ConvType}});
  return out;
}

}  // namespace

void commit(Conversation& engine, Batch& b, const std::map<std::string, protocol::sdkws::PullMsgs>& wire) {
  const auto& ctx = b.ctx;
  const auto& db = engine.GetDataBase();
  const auto clock = timer::DefaultClock();
  // Taken before the lock, so the logged durations include the wait for it.
  const auto start = clock->Now();

  BatchLock lock(engine, ctx);
  // Read again although prefetchServerRows already did: that read ran without the lock, and the
  // rows may have changed since. A failure is retried once.
  auto local = engine.GetLocalConversations(ctx, b.keys);
  if (!local) {
    vylog::Error(ctx.get(), "GetLocalConversations", local.error(), {"keys", keysJSON(b.keys)});
    local = engine.GetLocalConversations(ctx, b.keys);
  }
  // Without the stored rows the conversation rows cannot be merged; the messages are still
  // stored and reported, and the next message of each conversation brings its row up to date.
  const bool conversationsRead = local.has_value();
  if (!conversationsRead) {
    vylog::Error(ctx.get(), "GetLocalConversations failed twice; messages stored without conversation rows",
                 local.error(), {"keys", keysJSON(b.keys)});
  }

  // When the local read failed, all three stay empty and the message steps below still run.
  ConvSet localMap, changed, fresh;
  if (conversationsRead) {
    for (auto& row : *local) {
      std::string id = engine.conversationIDOf(&row);
      localMap.emplace(std::move(id), std::move(row));
    }
    vylog::Debug(ctx.get(), "listToMap: ", {"local", localMap.size(), "incoming", b.incoming.size()});
    diff(engine, b, localMap, changed, fresh);
  }

  if (auto err = engine.batchUpdateMessageList(ctx, &b.updateBatch)) {
    vylog::Error(ctx.get(), "sync seq normal message err  :", err);
  }
  (void)engine.batchInsertMessageList(ctx, b.insertBatch);

  if (conversationsRead && db) {
    if (auto err = db->BatchUpdateConversationList(ctx.get(), rowsOf(changed, false))) {
      vylog::Error(ctx.get(), "insert changed conversation err :", err);
    }
    std::vector<LocalConversation> freshRows = rowsOf(fresh, false);
    if (auto err = db->BatchInsertConversationList(ctx.get(), freshRows)) {
      vylog::Error(ctx.get(), "insert new conversation err:", err);
    }
  }

  vylog::Debug(ctx.get(), "before trigger msg",
               {"cost time", std::chrono::duration<double>(clock->Now() - start).count(), "len", b.report.size()});
  // Works on the reported messages, so it must run before newMessage turns them into JSON.
  fillC2CIncomingSenderDisplay(engine.LoginUserID(), b.report, localMap);
  // The list items of the rows below show their previews without reading them back.
  const NewestShownScope newestShown(conversationsRead ? newestShownOfBatch(engine, b, changed, fresh)
                                                       : std::set<NewestShownRow>{});

  if (!b.report.empty()) newMessage(engine, b, changed, fresh);
  if (conversationsRead) {
    // For a push of another space the rows were all written above, but only memo conversations are
    // announced.
    const bool memosOnly = !b.spaceMatch;
    const auto freshRows = rowsOf(fresh, memosOnly);
    const auto changedRows = rowsOf(changed, memosOnly);
    if (!freshRows.empty()) {
      if (auto l = engine.ConversationListener()) l->OnNewConversation(conversationsJSON(freshRows));
    }
    if (!changedRows.empty()) {
      if (auto l = engine.ConversationListener()) l->OnConversationChanged(conversationsJSON(changedRows));
    }
  }
  // The total is read from the database, so this has to follow the writes above.
  if (b.unreadChanged) (void)engine.OnTotalUnreadMessageCountChanged(ctx);
  for (const auto& [batchKey, pull] : wire) {
    for (const auto& msg : pull.GetMsgs()) {
      // newMessage skips this type, so in this batch typing notices are handed on only from here.
      if (msg.ContentType == kTypingContentType) engine.Typing().onNewMsg(ctx, msg);
    }
  }

  for (const auto& row : b.exceptionRows) {
    vylog::Warn(ctx.get(), "exceptionMsg show: ", nullptr, {"msg", row.ClientMsgID});
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now() - start).count();
  vylog::Debug(ctx.get(), "insert msg", {"duration", fmt::format("{}ms", ms), "len", wire.size()});
}

// Picks a base for each incoming row and lays the incoming one over it: the local row if there is
// one, else the fetched server row. With A, B and C incoming, A local and B fetched, A ends in
// changed, B in fresh, and C gets no row, only a warning. The local map is modified too, so later
// readers of it see the merged values.
void diff(const Conversation& engine, Batch& b, ConvSet& localMap, ConvSet& changed, ConvSet& fresh) {
  (void)engine;
  for (const auto& [conversationID, row] : b.incoming) {
    if (auto it = localMap.find(conversationID); it != localMap.end()) {
      overlayIncomingConversation(&it->second, &row);
      changed[conversationID] = it->second;
      continue;
    }
    // Fetched before the lock; a conversation that appeared locally meanwhile has no fetched row
    // and waits for its next message.
    if (auto it = b.serverRows.find(conversationID); it != b.serverRows.end() && it->second) {
      LocalConversation server = *it->second;
      overlayIncomingConversation(&server, &row);
      fresh[conversationID] = std::move(server);
      continue;
    }
    vylog::Warn(b.ctx.get(), "diff skip invent local conv", nullptr, {"convId", row.ConvId, "convType", row.ConvType});
  }
  vylog::Info(b.ctx.get(), "trigger map is :", {"newConversations", idsOf(fresh), "changedConversations", idsOf(changed)});
}

namespace {

// Tells the listener where the batch's messages begin and end, on every way out.
class ReportedBatch {
 public:
  // The listener is kept for the whole batch, so the end call reaches the same object as the begin
  // call even if another is set in between.
  explicit ReportedBatch(std::shared_ptr<omb_rix_sdk_callback::OnAdvancedMsgListener> l) : l_(std::move(l)) {
    if (l_) l_->OnRecvMessageBatchBegin();
  }
  ~ReportedBatch() {
    if (l_) l_->OnRecvMessageBatchEnd();
  }
  ReportedBatch(const ReportedBatch&) = delete;
  ReportedBatch& operator=(const ReportedBatch&) = delete;

 private:
  std::shared_ptr<omb_rix_sdk_callback::OnAdvancedMsgListener> l_;
};

}  // namespace

// Sorts the report list and announces it in one of two ways: as offline messages while the
// connection manager reports the background state, else as new or online-only ones. The listener
// is looked up again for each message, so a change during the batch takes effect at the next one.
void newMessage(Conversation& engine, Batch& b, const ConvSet& changed, const ConvSet& fresh) {
  sdk_struct::SortNewMsgList(b.report);
  auto listener = [&engine] { return engine.MsgListener(); };
  const ReportedBatch reported(listener());
  const auto& mgr = engine.LongConnMgr();
  if (mgr && mgr->GetBackgroundOnLock()) {
    for (const auto* msg : b.report) {
      // Typing notices are never offline messages.
      if (msg->ContentType == kTypingContentType) continue;
      const std::string id = utils::GetConversationIDByMsg(msg);
      // diff puts a conversation in changed or in fresh, not both, so a message is announced at
      // most once. One whose conversation is in neither set, or has a RecvOpt other than 0, gets
      // no offline callback.
      if (auto it = changed.find(id); it != changed.end() && it->second.RecvOpt == 0) {
        if (auto l = listener()) l->OnRecvOfflineNewMessage(jsonx::Write(*msg));
      }
      if (auto it = fresh.find(id); it != fresh.end() && it->second.RecvOpt == 0) {
        if (auto l = listener()) l->OnRecvOfflineNewMessage(jsonx::Write(*msg));
      }
    }
    return;
  }
  for (const auto* msg : b.report) {
    if (msg->ContentType == kTypingContentType) continue;
    auto l = listener();
    if (!l) continue;
    if (b.onlineOnly.contains({msg->ClientMsgID, msg->ServerMsgID})) {
      l->OnRecvOnlineOnlyMessage(jsonx::Write(*msg));
    } else {
      l->OnRecvNewMessage(jsonx::Write(*msg));
    }
  }
}

}  // namespace pc::conversation_msg::incoming
