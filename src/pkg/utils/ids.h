// Identifiers the engine makes: operation identifiers, client message identifiers and
// conversation identifiers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::utils {

// Decimal Unix time in nanoseconds followed by a random unsigned 32-bit number.
std::string OperationIDGenerator();
// 32 lower-case hex digits: MD5 of the time in nanoseconds, the sender and a random number.
std::string GetMsgID(std::string_view sendID);
// MD5 of the bytes as 32 lower-case hex digits.
std::string Md5(std::string_view text);
int64_t GetCurrentTimestampByNano();

// The conversation identifier of (space, type, key, peer), with space, peer and key trimmed.
std::string ConversationIDFromConv(std::string_view space, int32_t convType, std::string_view convKey,
                                   std::string_view peer);

// The conversation identifier of a message by its session type; empty for another type. Memos are
// always identified in the space "main".
std::string ConversationIDOfMessage(int32_t sessionType, std::string_view spaceId, std::string_view sendID,
                                    std::string_view recvID, std::string_view groupID);

// The same for an engine message record (SessionType, SpaceId, SendID, RecvID, GroupID); empty for
// no message.
template <class Msg>
std::string GetConversationIDByMsg(const Msg* msg) {
  if (!msg) return {};
  return ConversationIDOfMessage(msg->SessionType, msg->SpaceId, msg->SendID, msg->RecvID, msg->GroupID);
}

}  // namespace pc::utils
