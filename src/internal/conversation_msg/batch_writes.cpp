// Lists of message rows written into the per-type message tables, conversation by conversation,
// with the conversation's latest-message preview kept in step with the rows it shows.
#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Names the rows by client id and sequence and leaves their content out of the log, for example
// [{"clientMsgID":"a","seq":5}].
nlohmann::json rowsForLog(const std::vector<LocalChatLog>& rows) {
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& r : rows) ids.push_back({{"clientMsgID", r.ClientMsgID}, {"seq", r.Seq}});
  return ids;
}

}  // namespace

// Tries one bulk write for all conversations, then goes row by row through the lists that failed.
// Failures are logged and not returned: the result is null in every case, so a caller cannot learn
// from it whether the rows were stored.
errs::Error Conversation::batchInsertMessageList(const ccontext::ContextPtr& ctx, MsgBatch& batch) {
  if (!db_) return nullptr;
  std::vector<db_interface::MessageListInsert> lists;
  for (auto& [key, rows] : batch) {
    // The list points at the rows inside batch, so batch must not be changed until the loop below
    // is done.
    if (!rows.empty()) lists.push_back({key.ConvType, key.ConvId, &rows});
  }
  const auto errors = db_->BatchInsertMessageLists(ctx.get(), lists);
  // Errors are matched to lists by position, which is why empty lists are left out of both.
  for (size_t i = 0; i < lists.size() && i < errors.size(); ++i) {
    const auto& err = errors[i];
    if (!err) continue;
    const auto& list = lists[i];
    vylog::Error(ctx.get(), "BatchInsertMessageList detail err:", err,
                 {"convId", list.convId, "messages", rowsForLog(*list.rows)});
    // Writing the rows singly keeps one refused row from costing the others in its list.
    for (auto& row : *list.rows) {
      if (auto one = db_->InsertMessage(ctx.get(), list.convType, list.convId, row)) {
        vylog::Error(ctx.get(), "InsertMessage err", one,
                     {"convId", list.convId, "message", {{"clientMsgID", row.ClientMsgID}, {"seq", row.Seq}}});
      }
    }
  }
  return nullptr;
}

// A conversation that cannot be read is logged and skipped together with its rows. A row that
// cannot be written ends the whole call with an error, leaving later rows and conversations
// untouched while earlier ones stay updated.
errs::Error Conversation::batchUpdateMessageList(const ccontext::ContextPtr& ctx, MsgBatch* batch) {
  if (!batch) return nullptr;
  if (!db_) return errs::WrapMsg(ErrDatabaseNotReady(), "BatchUpdateMessageList failed");
  for (auto& [key, rows] : *batch) {
    const std::string conversationID = opaqueConvID(key.ConvType, key.ConvId);
    auto conv = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
    if (!conv) {
      vylog::Error(ctx.get(), "GetConversation err", conv.error(), {"conversationID", conversationID});
      continue;
    }
    // Stays empty when the stored preview is blank or unreadable. The rows are still written then;
    // just the preview step is skipped.
    std::optional<sdk_struct::MsgStruct> preview;
    if (!constant::TrimSpace(conv->LastMessage).empty()) {
      sdk_struct::MsgStruct parsed;
      if (auto err = jsonx::Read(conv->LastMessage, parsed)) {
        vylog::Warn(ctx.get(), "Unmarshal LastMessage failed, skip preview sync", err,
                    {"conversationID", conversationID, "latestMsg", conv->LastMessage});
      } else {
        preview = std::move(parsed);
      }
    }
    // Gets the rows by pointer and may change them, so it must run before the loop reads them.
    applyLocalDeleteBeforeUpdate(ctx, key.ConvType, key.ConvId, &rows);
    for (const auto& row : rows) {
      // The local extension is this device's, changed only by its own read-modify-writes: an update
      // row's copy of it may be older, so the column is left out.
      LocalChatLog update = partialUpdateRow(row);
      update.LocalEx.clear();
      errs::Error err = db_->UpdateMessage(ctx.get(), key.ConvType, key.ConvId, update);
      // A sequence of 0 identifies nothing, so the second try needs a real one. Example: the
      // update for id "a", seq 7 fails, so it is repeated with an empty id and seq 7.
      if (err && row.Seq != 0) {
        // The row is stored under another client id: found by its sequence alone, and that stored
        // id is kept.
        LocalChatLog bySeq = row;
        bySeq.ClientMsgID.clear();
        bySeq.LocalEx.clear();
        err = db_->UpdateMessageBySeq(ctx.get(), key.ConvType, key.ConvId, bySeq);
      }
      if (err) return errs::WrapMsg(err, "BatchUpdateMessageList failed");
      if (!preview || preview->ClientMsgID != row.ClientMsgID) continue;
      // A hidden message must not stay on show as the latest, so another preview is chosen and
      // stored instead of copying this row into it.
      if (row.Status == constant::MsgStatusHasDeleted || row.Status == constant::MsgStatusFiltered) {
        rebaseHiddenLatestPreview(ctx, key.ConvType, key.ConvId, &*preview);
        continue;
      }
      preview->ServerMsgID = row.ServerMsgID;
      preview->Seq = row.Seq;
      preview->UiSeq = row.UiSeq;
      preview->SendTime = row.SendTime;
      preview->Status = row.Status;
      // An update without content keeps the text already shown.
      if (!row.Content.empty()) preview->Content = row.Content;
      conv->LastMessage = jsonx::Write(*preview);
      // Sending a message implies having read up to it. With ReadUiSeq at 9, an own row with UiSeq
      // 12 moves it to 12, while one with UiSeq 8 leaves it alone.
      if (!loginUserID_.empty() && loginUserID_ == row.SendID && row.UiSeq > conv->ReadUiSeq) {
        conv->ReadUiSeq = row.UiSeq;
      }
      doUpdateConversation(
          common::Cmd2Value{"", common::UpdateConNode{conversationID, ConvActLatestMsg, *conv}, "", nullptr});
    }
  }
  return nullptr;
}

// Replaces the preview with the newest active message in the table. If the lookup fails or finds
// none, the old preview stays as a deleted message without content. With no preview either, the
// text becomes empty and the time 0.
void Conversation::rebaseHiddenLatestPreview(const ccontext::ContextPtr& ctx, int32_t convType,
                                             const std::string& convId, sdk_struct::MsgStruct* preview) {
  std::string text;
  int64_t sendTime = preview ? preview->SendTime : 0;
  auto latest = db_ ? db_->GetLatestActiveMessage(ctx.get(), convType, convId, false)
                    : std::unexpected(ErrDatabaseNotReady());
  if (latest && !latest->empty()) {
    const LocalChatLog& newest = latest->front();
    text = jsonx::Write(converter::LocalChatLogToMsgStruct(newest, ctx.get()));
    sendTime = newest.SendTime;
  } else if (preview) {
    // The send time is kept from the old preview, so the conversation does not jump to another
    // place when sorted by it.
    preview->Status = constant::MsgStatusHasDeleted;
    preview->Content.clear();
    text = jsonx::Write(*preview);
  }
  ColumnMap cols{{"last_message", text}, {"last_msg_send_time", sendTime}};
  if (auto err = dbUpdateConvColsByKey(ctx, convType, convId, cols)) {
    vylog::Warn(ctx.get(), "rebase hidden latest preview failed", err,
                {"conversationID", opaqueConvID(convType, convId)});
    // Nothing was stored, so no change is reported.
    return;
  }
  reportConversationChanged(msgConvKey{convType, convId});
}

}  // namespace pc::conversation_msg
