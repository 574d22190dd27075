/*
 * Builds identifiers from the wall clock, a per-thread random generator and MD5, and maps a
 * message's session type to the conversation identifier scheme it uses. The conversation
 * identifiers use neither clock nor randomness here; they depend on the arguments passed in.
 */
#include "pkg/utils/ids.h"

#include <openssl/evp.h>

#include <chrono>
#include <random>

#include <fmt/format.h>

#include "pkg/constant/constant.h"

namespace pc::utils {
namespace {

// One generator per thread needs no lock. Two 32-bit draws fill the high and low halves of the
// 64-bit seed.
std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{(static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()};
  return rng;
}

}  // namespace

int64_t GetCurrentTimestampByNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string OperationIDGenerator() {
  uint32_t r = static_cast<uint32_t>(Rng()());
  return std::to_string(GetCurrentTimestampByNano()) + std::to_string(r);
}

std::string Md5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  out.reserve(len * 2);
  // The zero padding keeps two digits per byte: 10 becomes "0a".
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string GetMsgID(std::string_view sendID) {
  int64_t first = GetCurrentTimestampByNano();
  int64_t bound = GetCurrentTimestampByNano();
  // The second clock reading serves only as the exclusive upper limit of the random number. The
  // guard is needed because the distribution requires its lower limit not to exceed its upper one.
  int64_t r = bound > 0 ? std::uniform_int_distribution<int64_t>(0, bound - 1)(Rng()) : 0;
  return Md5(std::to_string(first) + std::string(sendID) + std::to_string(r));
}

std::string ConversationIDFromConv(std::string_view space, int32_t convType, std::string_view convKey,
                                   std::string_view peer) {
  // The peer goes before the key here, the reverse of this function's own parameter order.
  return constant::ConvUniqueId(constant::TrimSpace(space), constant::TrimSpace(peer), constant::TrimSpace(convKey),
                                convType);
}

std::string ConversationIDOfMessage(int32_t sessionType, std::string_view spaceId, std::string_view sendID,
                                    std::string_view recvID, std::string_view groupID) {
  using namespace constant;
  // Memo and self-sync conversations belong to one user: the receiver, or the sender when no
  // receiver is given.
  std::string_view user = recvID.empty() ? sendID : recvID;
  switch (sessionType) {
    case SingleChatType: return ConversationIDFromConv(spaceId, SingleChatType, recvID, sendID);
    case GroupChatType: return ConversationIDFromConv(spaceId, GroupChatType, groupID, "");
    case MemosChatType: return MemosConversationID(MainSpaceId, user);
    case NotificationChatType: return SystemNotifyConversationID(spaceId, recvID);
    case SharedBroadcastChatType: return SharedBroadcastConversationID(spaceId);
    case SelfCmdSyncChatType: return SelfCmdSyncConversationID(spaceId, user);
    default: return {};
  }
}

}  // namespace pc::utils
