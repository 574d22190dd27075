// Conversation rows built from one incoming message.
#include <algorithm>

#include "internal/conversation_msg/conv_rows.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::conversation_msg {
namespace {

constexpr int32_t kFriendApplicationApprovedNotification = 1204;

struct atAccountInfo {
  std::string accountId;
  PC_JSONX_FIELDS(atAccountInfo, PC_JX(accountId))
};

// The detail is JSON text inside JSON, so it takes a second read, into friendTipsDetail.
struct friendTipsElem {
  std::string detail;
  PC_JSONX_FIELDS(friendTipsElem, PC_JX(detail))
};

struct friendTipsDetail {
  std::string lastAgreeAccountId;
  PC_JSONX_FIELDS(friendTipsDetail, PC_JX(lastAgreeAccountId))
};

}  // namespace

// The comparison is exact and case-sensitive once the blanks around the id are gone.
bool isAtAllMarker(std::string_view accountID) {
  std::string id = constant::TrimSpace(accountID);
  return id == "@all" || id == "AtAllTag";
}

// Fills the row from this message alone, without looking at a stored conversation. A single chat
// is keyed by the other party: when A writes to B, A's device (own) files the row under B and B's
// device files it under A.
LocalConversation buildLocalConversationFromIncoming(std::string_view, const protocol::sdkws::MsgData& wire,
                                                     const sdk_struct::MsgStruct& msg, bool own) {
  LocalConversation row;
  row.ConvType = wire.SessionType;
  row.LastMessage = jsonx::Write(msg);
  row.LastMsgSendTime = msg.SendTime;
  row.MaxUiSeq = msg.UiSeq;
  row.MaxTSeq = msg.Seq;
  row.LastMsgId = msg.ClientMsgID;
  switch (wire.SessionType) {
    case constant::SingleChatType:
      if (own) {
        row.ConvId = wire.RecvID;
      } else {
        // Name and avatar are taken only from a message of the other party; an own message carries
        // the account's own nickname, which would mislabel the chat.
        row.ConvId = wire.SendID;
        row.ShowName = msg.SenderNickname;
        row.Avatar = model_struct::AvatarJSON(model_struct::AvatarRefOf(msg.ProviderId, msg.ObjectKey));
      }
      break;
    case constant::GroupChatType:
      row.ConvId = wire.GroupID;
      break;
    default:
      row.ConvId = std::string(fixedConvIdOf(wire.SessionType));
      break;
  }
  return row;
}

// The row must be built first, since the mention step tests its ConvType. Without an engine the
// mentions are skipped and ownID stays empty, which turns the read watermark step into a no-op.
LocalConversation incomingLocalConversation(const Conversation* engine, std::string_view batchKey,
                                            const protocol::sdkws::MsgData& wire, const sdk_struct::MsgStruct& msg,
                                            bool own) {
  LocalConversation row = buildLocalConversationFromIncoming(batchKey, wire, msg, own);
  std::string ownID;
  if (engine) {
    genConversationGroupAtType(engine, &row, &msg);
    ownID = engine->LoginUserID();
  }
  applyIncomingReadWatermark(&row, &wire, ownID);
  return row;
}

// Records the highest sequence at which someone else mentioned this account or everybody in a
// group. Own messages and messages without a positive UiSeq leave the row alone.
void genConversationGroupAtType(const Conversation* engine, LocalConversation* row, const sdk_struct::MsgStruct* msg) {
  if (!engine || !row || !msg || row->ConvType != constant::GroupChatType) return;
  const std::string& self = engine->LoginUserID();
  if (msg->SendID == self || msg->UiSeq < 1) return;
  bool atSelf = false;
  bool atAll = false;
  for (const auto& raw : mentionIdsFromMsgStruct(msg)) {
    std::string id = constant::TrimSpace(raw);
    if (id.empty()) continue;
    // The two tests are independent: a message naming both "@all" and this account raises both
    // sequences.
    if (isAtAllMarker(id)) atAll = true;
    if (id == self) atSelf = true;
  }
  if (atSelf) row->AtUserSeq = std::max(row->AtUserSeq, msg->UiSeq);
  if (atAll) row->AtAllSeq = std::max(row->AtAllSeq, msg->UiSeq);
}

// Joins the ids of both element kinds without removing duplicates; the mention step only sets
// flags from them, so a repeated id changes nothing there.
std::vector<std::string> mentionIdsFromMsgStruct(const sdk_struct::MsgStruct* msg) {
  std::vector<std::string> ids;
  if (!msg) return ids;
  if (msg->AtTextElem) ids = msg->AtTextElem->AtUserList;
  if (msg->TextElem) {
    auto more = parseAtAccountInfoAccountIds(msg->TextElem->AtAccountInfoList);
    ids.insert(ids.end(), more.begin(), more.end());
  }
  return ids;
}

// A text that cannot be read as the expected list yields no ids at all, even if some entries were
// sound. Entries with a blank id are left out.
std::vector<std::string> parseAtAccountInfoAccountIds(std::string_view text) {
  std::string trimmed = constant::TrimSpace(text);
  if (trimmed.empty()) return {};
  std::vector<atAccountInfo> infos;
  if (jsonx::Read(trimmed, infos)) return {};
  std::vector<std::string> ids;
  for (const auto& info : infos) {
    if (std::string id = constant::TrimSpace(info.accountId); !id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// Whoever wrote a message has read up to it, so an own message moves the read position: ReadUiSeq
// 40 and an own message at 42 give 42, while one at 38 leaves 40.
void applyIncomingReadWatermark(LocalConversation* row, const protocol::sdkws::MsgData* wire, std::string_view ownID) {
  if (!row || !wire || wire->UiSeq <= 0) return;
  std::string self = constant::TrimSpace(ownID);
  if (self.empty()) return;
  // For an approved friend application the account that agreed counts as the reader, not the
  // sender. A detail that cannot be read gives an empty id, which cannot equal self because an
  // empty self has already returned.
  const bool readByUser = wire->ContentType == kFriendApplicationApprovedNotification
                              ? lastAgreeAccountIdFromFriendTips(*wire) == self
                              : wire->SendID == self;
  if (readByUser) row->ReadUiSeq = std::max(row->ReadUiSeq, wire->UiSeq);
}

std::string lastAgreeAccountIdFromFriendTips(const protocol::sdkws::MsgData& wire) {
  if (wire.ContentType != kFriendApplicationApprovedNotification || !wire.Content) return {};
  friendTipsElem elem;
  if (jsonx::Read(*wire.Content, elem) || elem.detail.empty()) return {};
  friendTipsDetail detail;
  if (jsonx::Read(elem.detail, detail)) return {};
  return constant::TrimSpace(detail.lastAgreeAccountId);
}

}  // namespace pc::conversation_msg
