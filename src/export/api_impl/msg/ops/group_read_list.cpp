/*
 * Filters one account out of a group message's read lists and reduces the lists to counts and a
 * mark. omitAccountsFromGroupReadOut edits the JSON in place, so it has to run before
 * groupReadCounts for the user's own entry to stay out of the numbers. peerReadFromCounts then
 * works from the counts alone.
 */
#include "export/api_impl/msg/ops/group_read_list.h"

#include "export/api_impl/msg/peer_read/read_fields.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_ops {
namespace {

constexpr const char* kReaderList = "groupMsgReaderVOList";
constexpr const char* kReadList = "readList";
constexpr const char* kUnreadList = "unreadList";

int64_t listSize(const nlohmann::json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_array() ? static_cast<int64_t>(it->size()) : 0;
}

}  // namespace

void omitAccountsFromGroupReadOut(nlohmann::json& data, std::string_view accountId) {
  const std::string self = text::Trimmed(accountId);
  if (self.empty() || !data.is_object()) return;
  for (const char* key : {kReaderList, kReadList, kUnreadList}) {
    auto it = data.find(key);
    if (it == data.end() || it->is_null()) continue;
    if (!it->is_array()) {
      *it = nullptr;
      continue;
    }
    // Survivors are moved into a new array, which then replaces the old one. An entry without a
    // text "accountId" compares as empty and is kept, since self is never empty here.
    nlohmann::json kept = nlohmann::json::array();
    for (auto& entry : *it) {
      if (!entry.is_object()) continue;
      auto id = entry.find("accountId");
      const std::string account = id != entry.end() && id->is_string() ? text::Trimmed(id->get<std::string>()) : "";
      if (account != self) kept.push_back(std::move(entry));
    }
    *it = std::move(kept);
  }
}

GroupReadCounts groupReadCounts(const nlohmann::json& data) {
  GroupReadCounts out;
  if (!data.is_object()) return out;
  out.read = listSize(data, kReadList);
  const int64_t unread = listSize(data, kUnreadList);
  // The reader list is consulted only when both lists are empty or absent, so three unread and no
  // read entries already settle the counts as 0 and 3.
  if (out.read > 0 || unread > 0) {
    out.unread = unread;
    return out;
  }
  auto readers = data.find(kReaderList);
  if (readers == data.end() || !readers->is_array()) return out;
  for (const auto& entry : *readers) {
    if (!entry.is_object()) continue;
    auto status = entry.find("status");
    // Compared as a double, so 1 and 1.0 both count as read, while the text "1" counts as unread.
    if (status != entry.end() && status->is_number() && status->get<double>() == 1) {
      ++out.read;
    } else {
      ++out.unread;
    }
  }
  return out;
}

int16_t peerReadFromCounts(const GroupReadCounts& counts) {
  // Tested first, so counts of 0 and 0 give nobody rather than everybody.
  if (counts.read == 0) return peer_read::kPeerReadNobody;
  return counts.unread > 0 ? peer_read::kPeerReadSome : peer_read::kPeerReadAll;
}

}  // namespace pc::api_impl::msg_ops
