// The platform's read list of one group message: who has read it and who has not. The user's own
// entries are left out, and the message's peer-read mark follows from what remains.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::api_impl::msg_ops {

// In each of "groupMsgReaderVOList", "readList" and "unreadList" that is present and not null, keeps
// only the object entries whose trimmed "accountId" is not `accountId`; a present key that holds no
// list becomes null. Nothing for a blank account.
void omitAccountsFromGroupReadOut(nlohmann::json& data, std::string_view accountId);

struct GroupReadCounts {
  int64_t read = 0;
  int64_t unread = 0;
};
// From "readList" and "unreadList" when either names anybody; else from "groupMsgReaderVOList",
// where an object entry with "status" 1 has read it and every other object entry has not.
GroupReadCounts groupReadCounts(const nlohmann::json& data);

// 1 nobody read it, 2 some did, 3 everybody did.
int16_t peerReadFromCounts(const GroupReadCounts& counts);

}  // namespace pc::api_impl::msg_ops
