// The latest-message preview of a conversation rebuilt from its stored messages, and a message's
// local extension carried into the preview that shows it.
#include "internal/conversation_msg/conv_lookups.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/common/dispatch.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

constexpr int32_t kPreviewSkipsDeleted = 4;
constexpr int32_t kPreviewSkipsHidden = 5;
constexpr int32_t kPreviewSkipsKind = 1;
constexpr int32_t kPreviewSkipsRevokeType = 2101;
constexpr int32_t kPreviewSkipsRevokeOrigin = 200;

// Status or MsgKind alone rules a row out, while the last test needs two fields to match. Both
// single and batch lookups pass through this filter, so a change here moves the previews of both.
bool canBePreviewRow(const model_struct::LocalChatLog& row) {
  if (row.Status == kPreviewSkipsDeleted || row.Status == kPreviewSkipsHidden) return false;
  if (row.MsgKind == kPreviewSkipsKind) return false;
  // A row of type 2101 from another MsgFrom stays eligible, and so does another content type from
  // origin 200.
  return !(row.ContentType == kPreviewSkipsRevokeType && row.MsgFrom == kPreviewSkipsRevokeOrigin);
}

bool previewTextNotBlank(std::string_view text) { return !constant::TrimSpace(text).empty(); }

}  // namespace

// Only text and at-text elements with something besides blanks count. A preview that holds
// neither, such as a picture alone, gives false, and EnsureLatestMessagePreviewFromLocalLog then
// goes on to the stored messages.
bool localConversationHasPreview(std::string_view lastMessage) {
  const std::string text = constant::TrimSpace(lastMessage);
  if (text.empty()) return false;
  sdk_struct::MsgStruct msg;
  // Read gives back an error when it fails, so a preview that cannot be parsed counts as missing.
  if (jsonx::Read(text, msg)) return false;
  return (msg.TextElem && previewTextNotBlank(msg.TextElem->Text)) ||
         (msg.AtTextElem && previewTextNotBlank(msg.AtTextElem->Text));
}

// Ranks the eligible rows by send time and then by sequence, whatever order they come in. No
// eligible row, or an empty list, gives nullopt.
std::optional<sdk_struct::MsgStruct> latestActiveMsgStructFromLogs(
    const std::vector<model_struct::LocalChatLog>& rows) {
  const model_struct::LocalChatLog* best = nullptr;
  for (const auto& row : rows) {
    if (!canBePreviewRow(row)) continue;
    // With (SendTime, Seq) rows (100, 7), (100, 9) and (90, 12), the second wins: it ties the
    // first on time and has the higher Seq, and the third is older despite its Seq. On a full tie
    // the earlier row stays.
    if (!best || row.SendTime > best->SendTime || (row.SendTime == best->SendTime && row.Seq > best->Seq)) {
      best = &row;
    }
  }
  if (!best) return std::nullopt;
  return converter::LocalChatLogToMsgStruct(*best);
}

// Keeps two outcomes apart: an error when the store or key is unusable or the read fails, and an
// empty optional when the read worked but no row may be a preview.
Result<std::optional<sdk_struct::MsgStruct>> Conversation::LatestActiveMsgStructByConv(const ccontext::ContextPtr& ctx,
                                                                                       int32_t convType,
                                                                                       std::string_view convId) const {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  const msgConvKey key = msgConvKeyOf(convType, convId);
  if (!key.Valid()) return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("convId is empty"));
  auto rows = db_->GetLatestActiveMessage(ctx.get(), key.ConvType, key.ConvId, /*isAsc=*/false);
  if (!rows) return std::unexpected(rows.error());
  return latestActiveMsgStructFromLogs(*rows);
}

// Groups the asked pairs by type and stored identifier, reads once per type, then hands each row's
// message back under the pairs as they were asked.
std::map<std::pair<int32_t, std::string>, sdk_struct::MsgStruct> Conversation::LatestActiveMsgStructsByConvs(
    const ccontext::ContextPtr& ctx, const std::vector<std::pair<int32_t, std::string>>& convs) const {
  std::map<std::pair<int32_t, std::string>, sdk_struct::MsgStruct> out;
  if (!db_) return out;
  // Per message table: the stored ids and the asked keys each answers.
  std::map<int32_t, std::map<std::string, std::vector<const std::pair<int32_t, std::string>*>>> asked;
  for (const auto& conv : convs) {
    const msgConvKey key = msgConvKeyOf(conv.first, conv.second);
    // Holds pointers into `convs`, which the caller keeps alive for the whole call. Pairs that
    // lead to the same key are all kept, so each gets the answer.
    if (key.Valid()) asked[key.ConvType][key.ConvId].push_back(&conv);
  }
  for (const auto& [type, byId] : asked) {
    std::vector<std::string> ids;
    ids.reserve(byId.size());
    for (const auto& entry : byId) ids.push_back(entry.first);
    auto rows = db_->GetLatestActiveMessages(ctx.get(), type, ids);
    if (!rows) {
      vylog::Warn(ctx.get(), "latest messages read failed", rows.error(), {"convType", type});
      // A failed read costs only the conversations of this type; the other types are still
      // answered.
      continue;
    }
    for (const auto& row : *rows) {
      auto it = byId.find(row.ConvId);
      if (it == byId.end()) continue;
      // The one-row list reuses the eligibility filter, so a conversation whose row is refused
      // stays out of the result.
      auto msg = latestActiveMsgStructFromLogs({row});
      if (!msg) continue;
      // A pair asked twice is written twice with the same message, which leaves one entry.
      for (const auto* conv : it->second) out.insert_or_assign(*conv, *msg);
    }
  }
  return out;
}

// Stops early when the stored row already shows text, otherwise builds a row from the newest
// eligible message and posts it to the event queue. Nothing is written to the store on this task.
void Conversation::EnsureLatestMessagePreviewFromLocalLog(const ccontext::ContextPtr& ctx, int32_t convType,
                                                          std::string_view convId) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  if (!key.Valid()) return;
  std::optional<LocalConversation> stored;
  // A failed read does not end the call: `stored` stays empty and the row is built from the
  // message alone.
  if (auto row = dbGetConversationByKey(ctx, key.ConvType, key.ConvId)) {
    if (localConversationHasPreview(row->LastMessage)) return;
    stored = std::move(*row);
  }
  auto latest = LatestActiveMsgStructByConv(ctx, key.ConvType, key.ConvId);
  // The first test catches a failed read, the second a read that found no eligible message.
  // Neither posts anything.
  if (!latest || !*latest) return;
  const sdk_struct::MsgStruct& msg = **latest;

  LocalConversation lc = newLocalFromMsg(&msg);
  lc.LastMessage = jsonx::Write(msg);
  lc.LastMsgSendTime = msg.SendTime;
  // Keeps the row's message identifier in step with the preview it now shows.
  lc.LastMsgId = msg.ClientMsgID;
  // The new row knows only its message, so the name, avatar and settings are carried over from the
  // stored row; otherwise the posted row would hold defaults for them.
  if (stored) {
    lc.ConvType = stored->ConvType;
    lc.ConvId = stored->ConvId;
    lc.ShowName = stored->ShowName;
    lc.Avatar = stored->Avatar;
    lc.RecvOpt = stored->RecvOpt;
    lc.IsPinned = stored->IsPinned;
    lc.HideTime = stored->HideTime;
  } else if (msg.SessionType > 0) {
    // Without a stored row a positive session type of the message decides; at 0 or below the type
    // set by newLocalFromMsg stays.
    lc.ConvType = msg.SessionType;
  }
  if (auto err = common::DispatchUpdateConversation(ctx, opaqueConvID(key.ConvType, key.ConvId), ConvActLatestMsg,
                                                    std::move(lc), conversationEventQueue_)) {
    vylog::Warn(ctx.get(), "EnsureLatestMessagePreviewFromLocalLog post failed", err,
                {"convType", key.ConvType, "convId", key.ConvId});
  }
}

Result<db_interface::LocalExChangeOutcome> Conversation::MutateMessageLocalEx(
    const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId, const std::string& clientMsgID,
    const db_interface::LocalExChange& change) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  const msgConvKey key = msgConvKeyOf(convType, convId);
  auto out = db_->MutateMessageLocalEx(ctx.get(), key.ConvType, key.ConvId, clientMsgID, change);
  // The outcome's flag may be read only when the store call succeeded. A change that left the
  // preview alone is not reported.
  if (out && out->previewChanged) reportConversationChanged(key, ctx);
  return out;
}

// Writes the message first and its copy in the conversation's preview second, as separate store
// calls. An error from a later step therefore comes back with the message row already changed.
errs::Error Conversation::SetMessageLocalEx(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                                            const std::string& clientMsgID, const std::string& localEx) {
  if (!db_) return ErrDatabaseNotReady();
  const msgConvKey key = msgConvKeyOf(convType, convId);
  if (auto err = db_->UpdateColumnsMessage(ctx.get(), key.ConvType, key.ConvId, clientMsgID, {{"local_ex", localEx}})) {
    return err;
  }
  auto row = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
  if (!row) return row.error();
  sdk_struct::MsgStruct latest;
  (void)jsonx::Read(row->LastMessage, latest);
  // When the preview shows another message the work is done, and the call succeeds without a
  // report.
  if (latest.ClientMsgID != clientMsgID) return nullptr;

  vylog::Debug(ctx.get(), "latestMsg local ex changed", {"seq", latest.Seq, "clientMsgID", clientMsgID});
  latest.LocalEx = localEx;
  // The whole preview is written back below, so its status is refreshed from the message row
  // first. If that read fails, the status already in the preview is kept.
  if (auto message = db_->GetMessage(ctx.get(), key.ConvType, key.ConvId, clientMsgID)) latest.Status = message->Status;
  if (auto err =
          dbUpdateConvColsByKey(ctx, key.ConvType, key.ConvId,
                                {{"last_message", jsonx::Write(latest)}, {"last_msg_send_time", latest.SendTime}})) {
    return err;
  }
  // On this task: the caller reports the change as done when this returns.
  reportConversationChanged(key, ctx);
  return nullptr;
}

}  // namespace pc::conversation_msg
