// Special message states left by self-commands ("delete", the peer's read marks), applied to the
// stored message at once and again to every page and batch of rows that touches it later; and the
// local delete of one message.
#include <unordered_map>

#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/db/model_struct/field.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Guards both overlay functions, which may dereference `rows` after it: a null or empty vector, an
// empty id or a type of 0 or less ends them before any lookup.
bool overlayApplies(const db_interface::DataBase* db, int32_t convType, const std::string& convId,
                    const std::vector<LocalChatLog>* rows) {
  return db && convType > 0 && !convId.empty() && rows && !rows->empty() &&
         convType != constant::SelfCmdSyncChatType;
}

std::vector<std::string> nonEmptyClientIds(const std::vector<LocalChatLog>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) {
    if (!r.ClientMsgID.empty()) ids.push_back(r.ClientMsgID);
  }
  return ids;
}

// With the task's context the store answers in the call's space, not in its current one.
void reportChangedKey(Conversation* engine, const ccontext::ContextPtr& ctx, int32_t convType,
                      const std::string& convId) {
  engine->reportConversationChanged(msgConvKeyOf(convType, convId), ctx);
}

}  // namespace

// Failures are logged and not returned, so one bad state does not stop the overlay from working
// through the others. A message that is not stored yet is left alone, and a state other than the
// three handled here changes nothing.
void Conversation::applySpecialStatusIfLocal(const ccontext::ContextPtr& ctx, std::string_view,
                                             const std::string& convId, int32_t convType, const std::string& msgId,
                                             const std::string& state) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  if (!key.Valid() || !db_) return;
  auto stored = db_->GetMessage(ctx.get(), key.ConvType, key.ConvId, msgId);
  if (!stored) {
    vylog::Warn(ctx.get(), "self_cmd_sync local msg missing", stored.error(),
                {"convId", key.ConvId, "msgId", msgId, "operateType", state});
    return;
  }
  if (state == kStateDelete) {
    if (auto err = deleteMessageFromLocal(ctx, key.ConvType, key.ConvId, msgId)) {
      vylog::Warn(ctx.get(), "self_cmd_sync delete failed", err, {"convId", key.ConvId, "msgId", msgId});
    }
  } else if (state == kStateAllRead || state == kStatePartRead) {
    const int16_t level = state == kStateAllRead ? kPeerReadAll : kPeerReadPart;
    if (auto err = applyPeerReadByMsgId(ctx, key.ConvType, key.ConvId, msgId, level)) {
      vylog::Warn(ctx.get(), "self_cmd_sync peerRead failed", err, {"convId", key.ConvId, "msgId", msgId});
    }
  }
}

// Turns the caller's type and id into the message key first; applyPeerReadByMsgId uses what it is
// given as it stands.
errs::Error Conversation::ApplyPeerRead(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                       const std::string& msgId, int16_t level) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return applyPeerReadByMsgId(ctx, key.ConvType, key.ConvId, msgId, level);
}

errs::Error Conversation::applyPeerReadByMsgId(const ccontext::ContextPtr& ctx, int32_t convType,
                                               const std::string& convId, const std::string& msgId, int16_t level) {
  if (!db_) return ErrDatabaseNotReady();
  // Merged into the local extension as it is at the write, with the preview copy, in one step.
  peerReadMerge merged;
  // The function decides at write time: returning nullopt leaves the row unwritten, while `merged`
  // carries the resulting level out to the hook below.
  auto written = db_->MutateMessageLocalEx(ctx.get(), convType, convId, msgId,
                                           [&merged, level](const LocalChatLog& stored) -> std::optional<std::string> {
                                             merged = mergeLocalExPeerRead(stored.LocalEx, level);
                                             if (!merged.changed) return std::nullopt;
                                             return merged.localEx;
                                           });
  if (!written) return written.error();
  // A mark that changes nothing ends here as a success, so laying the same state over another page
  // does not call the hook again.
  if (!written->changed) return nullptr;
  const PeerReadAppliedHook hook = OnPeerReadApplied();
  auto conv = dbGetConversationByKey(ctx, convType, convId);
  // The mark is already stored at this point, so a failed conversation lookup is no error; the
  // hook then gets the key's type and id instead of those in the conversation row.
  if (!conv) {
    if (hook) hook(convType, convId, msgId, merged.level);
    return nullptr;
  }
  if (hook) hook(conv->ConvType, conv->ConvId, msgId, merged.level);
  return nullptr;
}

void Conversation::applySpecialStatusOverlay(const ccontext::ContextPtr& ctx, int32_t convType,
                                             const std::string& convId, std::vector<LocalChatLog>* rows) {
  if (!overlayApplies(db_.get(), convType, convId, rows)) return;
  // The map points into `*rows`, so the vector must not grow or shrink while it is in use. For a
  // repeated id, emplace keeps the first row.
  std::unordered_map<std::string, LocalChatLog*> byId;
  for (auto& r : *rows) {
    if (!r.ClientMsgID.empty()) byId.emplace(r.ClientMsgID, &r);
  }
  auto states = db_->GetMsgSpecialStatusByMsgIds(ctx.get(), convType, convId, nonEmptyClientIds(*rows));
  if (!states) {
    vylog::Warn(ctx.get(), "self_cmd_sync overlay lookup failed", states.error(), {"convId", convId});
    return;
  }
  for (const auto& st : *states) {
    // This changes the stored message, but the rows were read earlier and would not show it, so
    // the lines below make the same change in memory. A message missing from the store still has
    // its row patched.
    applySpecialStatusIfLocal(ctx, st.SpaceId, st.ConvId, st.ConvType, st.MsgId, st.Status);
    auto it = byId.find(st.MsgId);
    if (it == byId.end()) continue;
    LocalChatLog* row = it->second;
    if (st.Status == kStateDelete) {
      row->Status = constant::MsgStatusHasDeleted;
    } else {
      const int16_t level = st.Status == kStateAllRead ? kPeerReadAll : kPeerReadPart;
      row->LocalEx = mergeLocalExPeerRead(row->LocalEx, level).localEx;
    }
  }
}

// Works on the rows in memory only and handles deletes alone: a row whose message was deleted
// locally gets the deleted status, so writing the batch does not bring it back. If the lookup
// fails, the rows stay as they came.
void Conversation::applyLocalDeleteBeforeUpdate(const ccontext::ContextPtr& ctx, int32_t convType,
                                                const std::string& convId, std::vector<LocalChatLog>* rows) {
  if (!overlayApplies(db_.get(), convType, convId, rows)) return;
  auto ids = nonEmptyClientIds(*rows);
  if (ids.empty()) return;
  auto states = db_->GetMsgSpecialStatusByMsgIds(ctx.get(), convType, convId, ids);
  if (!states) {
    vylog::Warn(ctx.get(), "local delete lookup before update failed", states.error(), {"convId", convId});
    return;
  }
  std::unordered_map<std::string, bool> deleted;
  for (const auto& st : *states) {
    if (st.Status == kStateDelete) deleted[st.MsgId] = true;
  }
  for (auto& r : *rows) {
    if (deleted.contains(r.ClientMsgID)) r.Status = constant::MsgStatusHasDeleted;
  }
}

// Marks the message deleted, then corrects the unread count, then the conversation preview, and
// tells the listener last. An error at one step returns at once, so the listener hears only of a
// delete whose steps all succeeded.
errs::Error Conversation::deleteMessageFromLocal(const ccontext::ContextPtr& ctx, int32_t convType,
                                                 const std::string& convId, const std::string& clientMsgID) {
  if (!db_) return ErrDatabaseNotReady();
  auto row = db_->GetMessage(ctx.get(), convType, convId, clientMsgID);
  if (!row) return row.error();
  // A delete that already happened is neither applied nor reported again: stored states are laid
  // over every page read, so each read would report it once more.
  if (row->Status == constant::MsgStatusHasDeleted) return nullptr;
  // Only the status column changes and the row itself stays, which is what lets the check above
  // recognise a repeated delete.
  if (auto err = db_->UpdateColumnsMessage(ctx.get(), convType, convId, clientMsgID,
                                           {{"status", constant::MsgStatusHasDeleted}})) {
    return err;
  }
  // Only an unread message from someone else was part of the unread count. With 5 unread, deleting
  // such a message leaves 4; deleting a read one or the user's own leaves 5.
  if (!row->ReadReceipt && row->SendID != loginUserID_) {
    auto conv = dbGetConversationByKey(ctx, convType, convId);
    if (!conv) return conv.error();
    if (auto err = db_->DecrConversationUnreadCount(ctx.get(), convId, convType, 1)) return err;
    reportChangedKey(this, ctx, convType, convId);
    doUpdateConversation(common::Cmd2Value{"", common::UpdateConNode{"", ConvActTotalUnread, {}}, "", ctx});
  }
  auto conv = dbGetConversationByKey(ctx, convType, convId);
  if (!conv) return conv.error();
  sdk_struct::MsgStruct preview;
  (void)jsonx::Read(conv->LastMessage, preview);
  // The preview is rebuilt only if it shows the deleted message; deleting an older one leaves the
  // conversation's last message alone.
  if (preview.ClientMsgID == clientMsgID) {
    vylog::Debug(ctx.get(), "latestMsg deleted", {"seq", row->Seq, "clientMsgID", clientMsgID});
    auto latest = db_->GetLatestActiveMessage(ctx.get(), convType, convId, false);
    if (!latest) return latest.error();
    std::string text;
    // Starts from the old preview's time, so a conversation with no message left keeps it and does
    // not drop to 0. If the preview was sent at 2000 and the next message at 1500, the time
    // becomes 1500; with none left, the text is empty and the time stays 2000.
    int64_t sendTime = preview.SendTime;
    if (!latest->empty()) {
      text = jsonx::Write(converter::LocalChatLogToMsgStruct(latest->front(), ctx.get()));
      sendTime = latest->front().SendTime;
    }
    if (auto err = dbUpdateConvColsByKey(ctx, convType, convId,
                                         {{"last_message", text}, {"last_msg_send_time", sendTime}})) {
      return err;
    }
    reportChangedKey(this, ctx, convType, convId);
  }
  if (auto listener = MsgListener()) {
    // `row` was read before the update, so the listener receives the message with the status it
    // had before the delete.
    listener->OnMsgDeleted(jsonx::Dump(model_struct::ToJson(LocalChatLog::Meta(), *row)));
  }
  return nullptr;
}

}  // namespace pc::conversation_msg
