/*
 * Keeps folder, space and node unread counts as decimal text in the key-value store. Public
 * functions check for blank ids and build the key, while putCount and getCount do the storage.
 * Save and load share the same key builders, so ids that differ only in surrounding whitespace
 * reach the same entry.
 */
#include "export/api_impl/conv/unread_reports/unread_store.h"

#include <charconv>

#include "compat/kv/kv.h"
#include "tools/text/text.h"

namespace pc::api_impl::unread_reports {
namespace {

// A blank folder and the literal "all" share one entry, so a count saved under either is found
// under both.
std::string folderOrAll(std::string_view folderId) {
  std::string folder = text::Trimmed(folderId);
  return folder.empty() ? std::string("all") : folder;
}

void putCount(const std::string& key, int32_t count) {
  (void)kv::PutBytes(kv::kScopeBlank, key, std::to_string(count));
}

// A missing value and one that does not parse both come back as none, which lets callers pick
// their own default instead of mistaking bad data for a real 0.
std::optional<int32_t> getCount(const std::string& key) {
  auto value = kv::GetBytes(kv::kScopeBlank, key);
  if (!value) return std::nullopt;
  return parseStoredUnreadCount(*value);
}

}  // namespace

std::optional<int32_t> parseStoredUnreadCount(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be consumed: "12" gives 12, while "12x" stops early and is refused. "-3"
  // parses but is negative, "2147483648" exceeds 32 bits, and " 7" fails because from_chars skips
  // no leading whitespace.
  if (text.empty() || ec != std::errc() || ptr != end || value < 0) return std::nullopt;
  return value;
}

std::string folderUnreadCountKVKey(std::string_view nodeId, std::string_view accountId, std::string_view folderId) {
  // For node " n1 ", account "a1" and a blank folder the key is "folder_unread_count_n1_a1_all".
  // Changing this layout would orphan the counts already stored.
  return "folder_unread_count_" + text::Trimmed(nodeId) + "_" + text::Trimmed(accountId) + "_" + folderOrAll(folderId);
}

void saveFolderUnreadCountToKV(std::string_view nodeId, std::string_view accountId, std::string_view folderId,
                               int32_t count) {
  if (text::IsBlank(accountId)) return;
  putCount(folderUnreadCountKVKey(nodeId, accountId, folderId), count);
}

std::optional<int32_t> loadFolderUnreadCountKV(std::string_view nodeId, std::string_view accountId,
                                               std::string_view folderId) {
  return getCount(folderUnreadCountKVKey(nodeId, accountId, folderId));
}

std::string spaceUnreadKVKey(std::string_view nodeId, std::string_view accountId, std::string_view spaceId) {
  return "space_unread_" + text::Trimmed(nodeId) + "_" + text::Trimmed(accountId) + "_" + text::Trimmed(spaceId);
}

std::string spaceUnreadNodeKVKey(std::string_view nodeId, std::string_view accountId) {
  return "space_unread_node_" + text::Trimmed(nodeId) + "_" + text::Trimmed(accountId);
}

void saveSpaceUnreadKV(std::string_view nodeId, std::string_view accountId, std::string_view spaceId, int32_t count) {
  // Without an account or space the key would have an empty part shared by every such caller, so
  // nothing is written. The matching load makes the same check and returns none.
  if (text::IsBlank(accountId) || text::IsBlank(spaceId)) return;
  putCount(spaceUnreadKVKey(nodeId, accountId, spaceId), count);
}

void saveSpaceUnreadNodeKV(std::string_view nodeId, std::string_view accountId, int32_t total) {
  if (text::IsBlank(accountId)) return;
  putCount(spaceUnreadNodeKVKey(nodeId, accountId), total);
}

std::optional<int32_t> loadSpaceUnreadKV(std::string_view nodeId, std::string_view accountId,
                                         std::string_view spaceId) {
  if (text::IsBlank(accountId) || text::IsBlank(spaceId)) return std::nullopt;
  return getCount(spaceUnreadKVKey(nodeId, accountId, spaceId));
}

std::optional<int32_t> loadSpaceUnreadNodeKV(std::string_view nodeId, std::string_view accountId) {
  if (text::IsBlank(accountId)) return std::nullopt;
  return getCount(spaceUnreadNodeKVKey(nodeId, accountId));
}

}  // namespace pc::api_impl::unread_reports
