/*
 * Reduces a message or a raw (type, identifier) pair to one comparable key. The message entry
 * points share a template that picks the identifier by session type and then passes it through
 * msgConvKeyOf, where it is trimmed and matched against the fixed identifiers. Nothing here keeps
 * state, and bad input is reported by a key whose Valid() is false, not by an error.
 */
#include "internal/conversation_msg/conv_key.h"

#include "pkg/constant/constant.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"

namespace pc::conversation_msg {
namespace {

// One body serves both message types because they use the same field names. The view into the
// message is copied by msgConvKeyOf, so the key does not depend on the message's lifetime.
template <class Msg>
msgConvKey keyOfMessage(const Msg* msg, std::string_view own) {
  if (!msg) return {};
  std::string_view id;
  switch (msg->SessionType) {
    case constant::SingleChatType:
      // With an empty own the sender is taken, even for a message the user sent.
      id = (!own.empty() && own == msg->SendID) ? std::string_view(msg->RecvID) : std::string_view(msg->SendID);
      break;
    case constant::GroupChatType:
      id = msg->GroupID;
      break;
    case constant::MemosChatType:
    case constant::NotificationChatType:
    case constant::SharedBroadcastChatType:
    case constant::SelfCmdSyncChatType:
      id = fixedConvIdOf(msg->SessionType);
      break;
    default:
      return {};
  }
  return msgConvKeyOf(msg->SessionType, id);
}

}  // namespace

std::string_view fixedConvIdOf(int32_t convType) {
  switch (convType) {
    case constant::MemosChatType: return constant::MemosConvKey;
    case constant::NotificationChatType: return constant::NotificationConvKey;
    case constant::SharedBroadcastChatType: return constant::SharedBroadcastConvKey;
    case constant::SelfCmdSyncChatType: return constant::SelfCmdSyncConvKey;
    default: return {};
  }
}

msgConvKey msgConvKeyOf(int32_t convType, std::string_view convId) {
  std::string id = constant::TrimSpace(convId);
  for (int32_t special : {constant::MemosChatType, constant::NotificationChatType, constant::SharedBroadcastChatType,
                          constant::SelfCmdSyncChatType}) {
    // The identifier is moved only on a match, so it is still whole for the next comparison and
    // for the final return.
    if (id == fixedConvIdOf(special)) return {special, std::move(id)};
  }
  return {convType, std::move(id)};
}

msgConvKey msgConvKeyFromMsgData(const protocol::sdkws::MsgData* msg, std::string_view own) {
  return keyOfMessage(msg, own);
}

msgConvKey msgConvKeyFromMsgStruct(const sdk_struct::MsgStruct* msg, std::string_view own) {
  return keyOfMessage(msg, own);
}

msgConvKey msgConvKeyFromMsgList(const std::vector<protocol::sdkws::MsgData>& list, std::string_view own) {
  for (const auto& msg : list) {
    if (auto key = msgConvKeyFromMsgData(&msg, own); key.Valid()) return key;
  }
  return {};
}

}  // namespace pc::conversation_msg
