// The unread counts kept in the shared key-value store (blank scope), so a node whose core is not
// active and signed in can still show its last counts, and the folder badges survive a restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::api_impl::unread_reports {

// "folder_unread_count_<node>_<account>_<folder>" (trimmed; folder "all" when blank).
std::string folderUnreadCountKVKey(std::string_view nodeId, std::string_view accountId, std::string_view folderId);
// Nothing for a blank account; store failures are ignored.
void saveFolderUnreadCountToKV(std::string_view nodeId, std::string_view accountId, std::string_view folderId,
                               int32_t count);
std::optional<int32_t> loadFolderUnreadCountKV(std::string_view nodeId, std::string_view accountId,
                                               std::string_view folderId);

// "space_unread_<node>_<account>_<space>" and "space_unread_node_<node>_<account>" (trimmed).
std::string spaceUnreadKVKey(std::string_view nodeId, std::string_view accountId, std::string_view spaceId);
std::string spaceUnreadNodeKVKey(std::string_view nodeId, std::string_view accountId);
// Nothing for a blank account (or blank space); a blank node is an empty part of the key.
void saveSpaceUnreadKV(std::string_view nodeId, std::string_view accountId, std::string_view spaceId, int32_t count);
void saveSpaceUnreadNodeKV(std::string_view nodeId, std::string_view accountId, int32_t total);
// None when missing, unreadable, not a 32-bit decimal or negative.
std::optional<int32_t> loadSpaceUnreadKV(std::string_view nodeId, std::string_view accountId,
                                         std::string_view spaceId);
std::optional<int32_t> loadSpaceUnreadNodeKV(std::string_view nodeId, std::string_view accountId);

// A stored count: a 32-bit decimal integer that is not negative.
std::optional<int32_t> parseStoredUnreadCount(std::string_view text);

}  // namespace pc::api_impl::unread_reports
