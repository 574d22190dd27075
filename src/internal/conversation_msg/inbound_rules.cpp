// The pure rules of the inbound storage: reading revoke commands and self-commands, merging levels
// and times into a message's local extension, the columns of a pulled conversation and the
// placeholder suffix.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include <nlohmann/json.hpp>

#include "internal/conversation_msg/inbound_storage.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/conversation.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::conversation_msg {
namespace {

// The outer form of a notification, whose detail is itself JSON text; parseRevokeCommandDetail
// uses it to look one level deeper.
struct notificationDetailOnly {
  std::string detail;
  PC_JSONX_FIELDS(notificationDetailOnly, PC_JX(detail))
};

// customData stays raw text, so the inner payload is parsed only once customId has shown that it
// is a self-command.
struct selfCmdEnvelope {
  std::string customId;
  jsonx::Raw customData;
  PC_JSONX_FIELDS(selfCmdEnvelope, PC_JX(customId), PC_JX(customData))
};

// A JSON object from the text; an empty object for blank text or anything that is not an object.
nlohmann::json localExObject(std::string_view localEx) {
  if (constant::TrimSpace(localEx).empty()) return nlohmann::json::object();
  auto j = jsonx::ParseTree<nlohmann::json>(localEx);
  return j.is_object() ? j : nlohmann::json::object();
}

int64_t peerReadLevelOf(const nlohmann::json& obj) {
  auto it = obj.find("peerRead");
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double v = it->get<double>();
    // Converting a double outside the int64 range is undefined, and NaN or infinity has no integer
    // value; below 1e15 a double also holds whole numbers exactly.
    if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
    return static_cast<int64_t>(std::trunc(v));
  }
  return 0;
}

}  // namespace

// RevokerID wins; RevokerUserID is used only when the first is blank after trimming.
std::string revokeCommandDetail::revokerAccountId() const {
  std::string id = constant::TrimSpace(RevokerID);
  return id.empty() ? constant::TrimSpace(RevokerUserID) : id;
}

// Accepts the revoke detail either directly as the content or wrapped in a "detail" string.
// Returns nothing for missing or blank content, for JSON that cannot be read, and for a detail
// that names no message. The content returned is the whole trimmed text, wrapper included.
std::optional<parsedRevokeCommand> parseRevokeCommandDetail(const protocol::sdkws::MsgData& msg) {
  std::string content = msg.Content ? constant::TrimSpace(*msg.Content) : std::string();
  if (content.empty()) return std::nullopt;
  std::string text = content;
  notificationDetailOnly elem;
  // jsonx::Read returns an error on failure, so the negation means success. Content without a
  // usable detail is not refused here: it is then read as the detail itself.
  if (!jsonx::Read(content, elem) && !constant::TrimSpace(elem.detail).empty()) text = elem.detail;
  revokeCommandDetail detail;
  if (jsonx::Read(text, detail)) return std::nullopt;
  // One of the three is enough to find the message to revoke.
  if (detail.ClientMsgID.empty() && detail.Seq == 0 && detail.ServerMsgId.empty()) return std::nullopt;
  return parsedRevokeCommand{std::move(content), std::move(detail)};
}

// A blank revoker counts as the sender. Both sides are trimmed, so " u1 " against "u1" is also a
// revoke by the sender.
int32_t revokeMsgStatus(std::string_view revoker, std::string_view sender) {
  std::string who = constant::TrimSpace(revoker);
  if (who.empty() || who == constant::TrimSpace(sender)) return constant::MsgStatusRevokedBySender;
  return constant::MsgStatusRevokedByOther;
}

// A time of 0 or less leaves an earlier revokeTime in place. Other keys survive, but text that is
// not a JSON object is replaced by a fresh one.
std::string mergeLocalExRevokeTime(std::string_view localEx, int64_t revokeTime) {
  nlohmann::json obj = localExObject(localEx);
  if (revokeTime > 0) obj["revokeTime"] = revokeTime;
  return jsonx::Dump(obj);
}

// The level only rises. With {"peerRead":2} stored, a late level 1 gives back the same text, level
// 2 and false for "changed", so receipts arriving out of order cannot lower it.
peerReadMerge mergeLocalExPeerRead(std::string_view localEx, int16_t level) {
  nlohmann::json obj = localExObject(localEx);
  const int64_t current = peerReadLevelOf(obj);
  if (level < 1 || level > kPeerReadAll || level <= current) {
    // The text goes back as it came, not re-serialised. The clamp makes the narrowing well
    // defined: a stored 40000 is reported as 32767, a negative value as 0.
    return {std::string(localEx), static_cast<int16_t>(std::clamp<int64_t>(current, 0, INT16_MAX)), false};
  }
  obj["peerRead"] = level;
  // nlohmann objects keep their keys in byte order.
  return {jsonx::Dump(obj), level, true};
}

// Opens two layers, the custom element's envelope and then its customData, and gives nothing as
// soon as one is blank, unreadable or not addressed to the self-command key.
std::optional<selfCmdPayload> parseSelfCmdPayload(const sdk_struct::MsgStruct& msg) {
  if (msg.ContentType != sdk_struct::content_type::Custom || !msg.CustomElem) return std::nullopt;
  std::string data = constant::TrimSpace(msg.CustomElem->Data);
  if (data.empty()) return std::nullopt;
  selfCmdEnvelope envelope;
  if (jsonx::Read(data, envelope)) return std::nullopt;
  if (constant::TrimSpace(envelope.customId) != constant::SelfCmdSyncConvKey) return std::nullopt;
  if (constant::TrimSpace(envelope.customData.text).empty()) return std::nullopt;
  selfCmdPayload payload;
  if (jsonx::Read(envelope.customData.text, payload)) return std::nullopt;
  // Trimmed before the check below, so an id or operation made only of spaces is refused too.
  payload.MsgId = constant::TrimSpace(payload.MsgId);
  payload.OperateType = constant::TrimSpace(payload.OperateType);
  if (payload.MsgId.empty() || payload.OperateType.empty()) return std::nullopt;
  return payload;
}

// True for a single chat whose id is the user's own account. A blank account matches nothing, so
// an empty id is not taken for a chat with oneself.
bool leakedSelfC2C(std::string_view account, std::string_view convId, int32_t convType) {
  if (convType != constant::SingleChatType) return false;
  std::string self = constant::TrimSpace(account);
  return !self.empty() && self == constant::TrimSpace(convId);
}

// Builds the columns to write for a pulled conversation; stored is the local row, or null when
// there is none. The last-message columns may be changed or dropped at the end, depending on the
// watermark and on the stored row.
ColumnMap pullConversationUpsertCols(const LocalConversation& pulled, const LocalConversation* stored) {
  int64_t readUiSeq = pulled.ReadUiSeq;
  // Read cannot be ahead of the newest message: max 10 with read 12 is written as 10. A max of 0
  // sets no limit.
  if (pulled.MaxUiSeq > 0 && pulled.MaxUiSeq < readUiSeq) readUiSeq = pulled.MaxUiSeq;
  ColumnMap cols{
      {"show_name", pulled.ShowName},
      {"origin_name", pulled.OriginName},
      {"avatar", pulled.Avatar},
      {"last_message", pulled.LastMessage},
      {"last_msg_id", pulled.LastMsgId},
      {"last_msg_send_time", pulled.LastMsgSendTime},
      {"recv_opt", pulled.RecvOpt},
      {"is_pinned", pulled.IsPinned},
      {"hide_time", pulled.HideTime},
      {"status", pulled.Status},
      {"max_ui_seq", pulled.MaxUiSeq},
      {"max_t_seq", pulled.MaxTSeq},
      {"read_ui_seq", readUiSeq},
      {"del_ui_seq", pulled.DelUiSeq},
      {"self_clear_ui_seq", pulled.SelfClearUiSeq},
      {"self_clear_t_seq", pulled.SelfClearTSeq},
      {"sys_clear_ui_seq", pulled.SysClearUiSeq},
      {"sys_clear_t_seq", pulled.SysClearTSeq},
      {"ext_prop", pulled.ExtProp},
      {"screenshot", pulled.Screenshot},
      {"at_user_seq", pulled.AtUserSeq},
      {"at_all_seq", pulled.AtAllSeq},
      {"mark_unread", pulled.MarkUnread},
      {"baseline_version", pulled.BaselineVersion},
      {"order_version", pulled.OrderVersion},
      {"join_ui_seq", pulled.JoinUiSeq},
      {"join_t_seq", pulled.JoinTSeq},
  };
  // Returns before the comparison below, so a newer stored message does not remove the
  // last-message columns in this case.
  if (converter::lastMsgHiddenByWatermark(pulled)) {
    converter::applyPersonalWatermarkLastMsgCols(&cols, &pulled);
    return cols;
  }
  // Keeps a local last message that is newer than the answer. Stored max 10 and time 2000 against
  // pulled max 10 and time 1500 drops the three columns; with pulled max 11, or equal times, the
  // pulled message is written.
  if (stored && stored->MaxUiSeq >= pulled.MaxUiSeq && stored->LastMsgSendTime > pulled.LastMsgSendTime) {
    cols.erase("last_message");
    cols.erase("last_msg_id");
    cols.erase("last_msg_send_time");
  }
  return cols;
}

std::string placeholderSuffix() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, seeded once from the system's entropy: two repairs in the same clock
  // tick still draw different suffixes.
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  // Both bounds are inclusive, hence size - 1 as the last valid index.
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string out = "_";
  for (size_t i = 0; i < kPlaceholderSuffixLen; ++i) out.push_back(kAlphabet[pick(gen)]);
  return out;
}

// Copies only the listed fields; the others, such as SendID and LocalEx, stay at their defaults in
// the result. A new column meant for partial updates has to be added here as well.
LocalChatLog partialUpdateRow(const LocalChatLog& row) {
  LocalChatLog out;
  out.ClientMsgID = row.ClientMsgID;
  out.Seq = row.Seq;
  out.UiSeq = row.UiSeq;
  out.Status = row.Status;
  out.RecvID = row.RecvID;
  out.SessionType = row.SessionType;
  out.ServerMsgID = row.ServerMsgID;
  out.SendTime = row.SendTime;
  out.Content = row.Content;
  out.ContentType = row.ContentType;
  out.MsgKind = row.MsgKind;
  out.Ex = row.Ex;
  out.AttachedInfo = row.AttachedInfo;
  out.ReadReceipt = row.ReadReceipt;
  out.SenderNickname = row.SenderNickname;
  out.SetSenderAvatarRef(row.SenderAvatarRef());
  return out;
}

}  // namespace pc::conversation_msg
