// The conversation update actions: what an UpdateConNode changes in the stored conversations and
// what the conversation listener is told.
#include "internal/conversation_msg/conversation.h"
#include "pkg/common/caller.h"
#include "pkg/constant/constant.h"
#include "pkg/db/model_struct/field.h"
#include "pkg/db/model_struct/log_form.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

constexpr int32_t kRemovedFromGroup = 2;

// What a "changed" report shows: never the command conversation, and a group the user left only
// while it still has a message or a draft to show.
bool reportedAsChanged(const LocalConversation& row) {
  if (row.ConvType == constant::SelfCmdSyncChatType) return false;
  if (row.Status != kRemovedFromGroup) return true;
  if (row.ConvType == constant::SingleChatType) return true;
  // A left group with both times 0 is held back, while a draft time of 5 alone is enough to report
  // it. Left rows that are neither single nor group chats are not reported.
  return row.ConvType == constant::GroupChatType && (row.LastMsgSendTime > 0 || row.LocalDraftTextTime > 0);
}

// The rows carry the hash share, the key of their message contents: the line shows them sanitised,
// written from the rows rather than by decoding the report's text again.
void logConversationChanged(const ccontext::ContextPtr& ctx, const std::vector<LocalConversation>& rows) {
  // Checked first so that the sanitised copy of every row is not built for a line that would not
  // be written.
  if (!vylog::LevelEnabled(vylog::Level::Info)) return;
  vylog::Info(ctx.get(), "OnConversationChanged", {"data", model_struct::LogFormOf(LocalConversation::Meta(), rows)});
}

}  // namespace

// Gives the listener's text for new and for changed conversations: always an array, so one row is
// still wrapped and no rows give [].
std::string conversationsJSON(const std::vector<LocalConversation>& rows) {
  jsonx::Writer w;
  w.BeginArray();
  for (const auto& row : rows) model_struct::WriteJson(w, LocalConversation::Meta(), row);
  w.EndArray();
  return w.Take();
}

std::string getConversationLatestMsgClientID(std::string_view lastMessage) {
  sdk_struct::MsgStruct msg;
  // A preview that cannot be read is logged but not reported to the caller, who gets whatever id
  // the message holds by then.
  if (auto err = jsonx::Read(lastMessage, msg)) {
    vylog::Error(nullptr, "getConversationLatestMsgClientID", err, {"latestMsg", lastMessage});
  }
  return msg.ClientMsgID;
}

// Runs the update directly on the calling thread. The location is passed on so that the log names
// the original caller and not this method. An invalid key leaves the list empty, and the action
// still runs with it.
void Conversation::reportConversationChanged(const msgConvKey& key, const ccontext::ContextPtr& ctx,
                                             std::source_location loc) {
  std::vector<LocalConvKey> keys;
  if (key.Valid()) keys.push_back({key.ConvId, key.ConvType});
  // The arguments must be exactly a vector of LocalConvKey: convActChangedByKeys casts to that
  // type, and any_cast does not convert.
  doUpdateConversation(common::Cmd2Value{"", common::UpdateConNode{"", ConvActChangedByKeys, std::move(keys)}, "", ctx},
                       loc);
}

// Unpacks the command and picks the handler by action. The arguments are untyped, so each handler
// that uses them checks their type itself and gives up with an error line on a mismatch.
void Conversation::doUpdateConversation(const common::Cmd2Value& cmd, std::source_location loc) {
  const ccontext::ContextPtr& ctx = cmd.Ctx;
  const std::string caller = cmd.Caller.empty() ? common::LocationText(loc) : cmd.Caller;
  const auto* node = cmd.Value.Get<common::UpdateConNode>();
  vylog::Info(ctx.get(), "doUpdateConversation", {"node", cmd.Value.Describe(), "cmd", cmd.Cmd, "caller", caller});
  if (!node) {
    vylog::Error(ctx.get(), "doUpdateConversation", errs::New("value is no conversation update"), {"cmd", cmd.Cmd});
    return;
  }
  switch (node->Action) {
    case ConvActLatestMsg: convActLatestMsg(ctx, *node); break;
    case ConvActTotalUnread: convActTotalUnread(ctx); break;
    case ConvActFaceNickname: convActFaceNickname(ctx, *node); break;
    case ConvActLatestMsgRead: convActLatestMsgRead(ctx, *node); break;
    case ConvActChangedByKeys: convActChangedByKeys(ctx, *node); break;
    // An unknown action changes nothing and leaves only the entry line above in the log.
    default: break;
  }
}

void Conversation::convActLatestMsg(const ccontext::ContextPtr& ctx, const common::UpdateConNode& node) {
  // The pointer form of any_cast yields null on a wrong type where the reference form would throw.
  const auto* given = std::any_cast<LocalConversation>(&node.Args);
  if (!given) {
    vylog::Error(ctx.get(), "ConvActLatestMsg args", errs::New("args is no conversation row"));
    return;
  }
  // A copy, because the node is const and the helpers below take the row by mutable pointer.
  LocalConversation lc = *given;
  auto stored = dbGetConversation(ctx, &lc);
  if (!stored) {
    // The false makes an unreadable text yield a discarded value, so a debug line cannot throw.
    vylog::Debug(ctx.get(), "new conversation",
                 {"lc", nlohmann::json::parse(jsonx::Dump(model_struct::ToJson(LocalConversation::Meta(), lc)),
                                              nullptr, false)});
    if (!db_) {
      vylog::Warn(ctx.get(), "insert new conversation err", ErrDatabaseNotReady());
      return;
    }
    if (auto err = db_->InsertConversation(ctx.get(), lc)) {
      vylog::Warn(ctx.get(), "insert new conversation err", err);
      return;
    }
    // Announced only after the insert succeeded, so the listener does not hear of a conversation
    // that the store lacks.
    if (auto listener = ConversationListener()) listener->OnNewConversation(conversationsJSON({lc}));
    return;
  }
  // The same message (for example with a new send state) always rewrites the preview.
  const bool sameMessage =
      getConversationLatestMsgClientID(lc.LastMessage) == getConversationLatestMsgClientID(stored->LastMessage);
  // The helper picks the columns to write; without any, nothing is stored and nothing is reported.
  auto columns = addConOrUpLatMsgCols(&*stored, &lc, sameMessage);
  if (!columns) return;
  if (auto err = dbUpdateConvColsByID(ctx, node.ConID, *columns)) {
    vylog::Error(ctx.get(), "updateConversationLatestMsgModel", err, {"conversationID", node.ConID});
    return;
  }
  // Reports the row held in memory, which went through addConOrUpLatMsgCols; it is not read again
  // after the write.
  const std::string data = conversationsJSON({*stored});
  logConversationChanged(ctx, {*stored});
  if (auto listener = ConversationListener()) listener->OnConversationChanged(data);
}

// The total is counted afresh from the store and not adjusted by a difference. If that fails the
// listener hears nothing and keeps its last number.
void Conversation::convActTotalUnread(const ccontext::ContextPtr& ctx) {
  auto total = db_ ? db_->GetTotalUnreadMsgCountDB(ctx.get()) : std::unexpected(ErrDatabaseNotReady());
  if (!total) {
    vylog::Warn(ctx.get(), "GetTotalUnreadMsgCountDB err", total.error());
    return;
  }
  if (auto listener = ConversationListener()) listener->OnTotalUnreadMessageCountChanged(*total);
}

void Conversation::convActFaceNickname(const ccontext::ContextPtr& ctx, const common::UpdateConNode& node) {
  const auto* st = std::any_cast<common::SourceIDAndSessionType>(&node.Args);
  if (!st) {
    vylog::Error(ctx.get(), "ConvActFaceNickname args", errs::New("args is no source and session type"));
    return;
  }
  vylog::Info(ctx.get(), "UpdateConFaceUrlAndNickName", {"st", *st});
  // Checked before the row is built, so another session type neither touches the store nor causes
  // a report.
  if (st->SessionType != constant::SingleChatType && st->SessionType != constant::GroupChatType &&
      st->SessionType != constant::NotificationChatType) {
    vylog::Error(ctx.get(), "not support sessionType", nullptr, {"sessionType", st->SessionType});
    return;
  }
  LocalConversation lc;
  lc.ConvId = st->SourceID;
  fillLocalFromSession(&lc, st->SessionType, st->SourceID);
  // The new name and avatar are taken as they come, including empty ones.
  lc.ShowName = st->Nickname;
  lc.Avatar = st->Avatar;
  // A conversation that is not stored has nothing to change and nothing to report.
  if (!db_ || db_->UpdateConversation(ctx.get(), lc)) return;
  // At once, on this task, without a context: as the message engine reports changed keys.
  reportConversationChanged(msgConvKeyOf(lc.ConvType, lc.ConvId));
}

// Marks the preview as read by decoding the stored message, setting the flag and writing the whole
// text back. The listener is not told from here; a caller that wants a report has to ask for one.
void Conversation::convActLatestMsgRead(const ccontext::ContextPtr& ctx, const common::UpdateConNode& node) {
  auto row = db_ ? db_->GetConversationByUniqueId(ctx.get(), node.ConID) : std::unexpected(ErrDatabaseNotReady());
  if (!row) {
    vylog::Error(ctx.get(), "getConversationLatestMsgModel err", row.error(), {"conversationID", node.ConID});
    return;
  }
  sdk_struct::MsgStruct latest;
  if (auto err = jsonx::Read(row->LastMessage, latest)) {
    vylog::Error(ctx.get(), "latestMsg,Unmarshal err", err);
    // Going on would replace the stored preview with a partly read message.
    return;
  }
  latest.IsRead = true;
  // The send time comes from the decoded message, so the sort column and the preview are written
  // from the same source.
  ColumnMap columns{{"last_msg_send_time", latest.SendTime}, {"last_message", jsonx::Write(latest)}};
  if (auto err = dbUpdateConvColsByID(ctx, node.ConID, columns)) {
    vylog::Error(ctx.get(), "updateConversationLatestMsgModel err", err);
  }
}

// The command names only keys, and the rows are loaded here, so the report shows what the store
// holds when the action runs and not what the sender of the command saw.
void Conversation::convActChangedByKeys(const ccontext::ContextPtr& ctx, const common::UpdateConNode& node) {
  const auto* keys = std::any_cast<std::vector<LocalConvKey>>(&node.Args);
  if (!keys) {
    vylog::Error(ctx.get(), "ConChange args", errs::New("args is no list of conversation keys"));
    return;
  }
  auto rows = GetLocalConversations(ctx, *keys);
  if (!rows) {
    vylog::Error(ctx.get(), "getConversationsByKeys err", rows.error());
    return;
  }
  std::vector<LocalConversation> changed;
  for (auto& row : *rows) {
    // The loaded rows are not used again, so they can be moved out.
    if (reportedAsChanged(row)) changed.push_back(std::move(row));
  }
  const std::string data = conversationsJSON(changed);
  logConversationChanged(ctx, changed);
  // Called even when the filter left no row, in which case the listener gets [].
  if (auto listener = ConversationListener()) listener->OnConversationChanged(data);
}

}  // namespace pc::conversation_msg
