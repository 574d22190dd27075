// Which conversation a row or message names, and in which space its identifier is made.
#include "internal/conversation_msg/conv_rows.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/conversation.h"
#include "pkg/utils/ids.h"
#include "sdk_struct/msg_struct.h"

namespace pc::conversation_msg {

// Gives a row only when the record names the wanted conversation; identifiers are compared
// trimmed. With 1 as the wanted type, a record of type 0 or 1 is accepted and one of type 2 is
// refused.
std::optional<LocalConversation> localConversationFromRemoteVO(const vymodel::ConvVO* record, std::string_view convID,
                                                               int32_t convType) {
  if (!record) return std::nullopt;
  const std::string got = constant::TrimSpace(record->convId);
  if (got.empty()) return std::nullopt;
  if (got != constant::TrimSpace(convID)) return std::nullopt;
  if (record->convType != 0 && record->convType != convType) return std::nullopt;
  LocalConversation row = converter::ConvVOToLocalV2(*record);
  // A record without a type is taken as the wanted conversation: stored under its type, never 0.
  if (row.ConvType == 0) row.ConvType = convType;
  return row;
}

// A fixed identifier overwrites whatever the row held. For other types an identifier already in
// the row is kept, and peerID only fills an empty one.
void fillLocalFromSession(LocalConversation* row, int32_t sessionType, std::string_view peerID) {
  if (!row) return;
  row->ConvType = sessionType;
  if (auto fixed = fixedConvIdOf(sessionType); !fixed.empty()) {
    row->ConvId = std::string(fixed);
  } else if (row->ConvId.empty()) {
    row->ConvId = std::string(peerID);
  }
}

// Unlike msgConvKeyFromMsgStruct, an unknown type is not refused here: it keeps its type and is
// paired with RecvID.
std::pair<int32_t, std::string> convRefFromMsg(const sdk_struct::MsgStruct* msg, std::string_view ownID) {
  if (!msg) return {0, {}};
  if (auto fixed = fixedConvIdOf(msg->SessionType); !fixed.empty()) return {msg->SessionType, std::string(fixed)};
  switch (msg->SessionType) {
    case constant::GroupChatType: return {constant::GroupChatType, msg->GroupID};
    case constant::SingleChatType:
      // The peer is the side that is not ownID: with ownID "a", a message from "b" to "a" gives
      // "b", and one from "a" to "b" also gives "b".
      return {constant::SingleChatType, msg->SendID != ownID ? msg->SendID : msg->RecvID};
    default: return {msg->SessionType, msg->RecvID};
  }
}

// The bound space wins over the one kept in the store. The result is empty when nothing is bound
// and there is no database or its stored space is blank.
std::string Conversation::convSpace() const {
  if (std::string bound = ccontext::NotifySpaceOfG(); !bound.empty()) return bound;
  return db_ ? constant::TrimSpace(db_->StoredSpace()) : std::string();
}

std::string Conversation::opaqueConvID(int32_t convType, std::string_view convId) const {
  if (convType <= 0 || convId.empty()) return {};
  return utils::ConversationIDFromConv(convSpace(), convType, convId, loginUserID_);
}

// The row's own space comes first, so a row of another space keeps its identifier when the current
// space changes.
std::string Conversation::conversationIDOf(const LocalConversation* row) const {
  if (!row) return {};
  std::string space = constant::TrimSpace(row->SpaceId);
  if (space.empty()) space = convSpace();
  return utils::ConversationIDFromConv(space, row->ConvType, row->ConvId, loginUserID_);
}

// A space already set is never replaced. Otherwise the first candidate that is not blank is taken,
// so the order of the list is the order of preference.
void Conversation::stampLocalConvSpace(LocalConversation* row, const std::vector<std::string>& candidates) const {
  if (!row || !constant::TrimSpace(row->SpaceId).empty()) return;
  for (const auto& candidate : candidates) {
    if (std::string space = constant::TrimSpace(candidate); !space.empty()) {
      row->SpaceId = std::move(space);
      return;
    }
  }
  // This can still leave the space empty, when convSpace has none to give.
  row->SpaceId = constant::TrimSpace(convSpace());
}

LocalConversation Conversation::newLocalFromMsg(const sdk_struct::MsgStruct* msg) const {
  LocalConversation row;
  if (!msg) return row;
  // RecvID is the peer of a single chat the login user sent. It is also the starting value for
  // special types, where fillLocalFromSession puts the fixed identifier in its place.
  std::string peer = msg->RecvID;
  if (msg->SessionType == constant::GroupChatType) {
    peer = msg->GroupID;
  } else if (msg->SessionType == constant::SingleChatType && msg->SendID != loginUserID_) {
    peer = msg->SendID;
  }
  fillLocalFromSession(&row, msg->SessionType, peer);
  return row;
}

}  // namespace pc::conversation_msg
