// The media store's index and its moves. The index lives in the shared key-value store (scope
// "media_cas", key "oid:<trimmed id>", value the stored path). Entries are committed read-only
// (files 0444); a path is only ever marked read-only when it lies, links resolved, inside the store
// or its staging area, so a host's own files keep their modes.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::media_cas {

// 50132 when either argument is blank; otherwise the key-value store's error.
errs::Error putMediaCASIndex(std::string_view objectId, std::string_view path);
// The trimmed stored path; "" when absent, empty or unreadable.
std::string getMediaCASIndex(std::string_view objectId);
void deleteMediaCASIndex(std::string_view objectId);

// Exists and is a file above 0 bytes or a listable directory with at least one entry.
bool isValidCASEntry(std::string_view path);

// The stored path of the object (marked read-only); an entry that went missing or empty is dropped.
std::string lookupCASByObjectId(std::string_view objectId);

// The path lies in the store root, compared with links resolved.
bool pathUnderMediaCAS(std::string_view path);

// The path exists and lies, links resolved, in the store root or its staging area: a file this
// installation wrote.
bool pathUnderMediaStore(std::string_view path);

// Files at or below the path become 0444, but only inside the store or its staging area; a URL, a
// blank or missing path and anything elsewhere are left alone.
void markDownloadedCacheReadonly(std::string_view path);

// Moves a finished staging file into the store as the object's blob; the stored path.
std::expected<std::string, errs::Error> commitStagingToCAS(std::string_view objectId, std::string_view stagingFile,
                                                           std::string_view ext);
// Unpacks a staging archive into the store as the object's folder; the stored folder. On failure
// the archive stays and no partial folder is left.
std::expected<std::string, errs::Error> commitStagingFolderToCAS(std::string_view objectId,
                                                                 std::string_view stagingZip);

// Moves the entry of a provisional id to the id the platform assigned; the stored path under the
// new id. When the new id is stored already, the old index entry is dropped and its blob kept
// (recorded message paths may still point at it).
std::expected<std::string, errs::Error> rekeyMediaCAS(std::string_view oldId, std::string_view newId, bool folder);

// rename(2) inside the store; moves across volumes fail and are copied instead.
int renameInStore(const std::string& from, const std::string& to);

namespace testing_hooks {
// Replaces rename(2) for the store's moves: return 0 or an errno value (null restores rename).
void SetRename(std::function<int(const std::string& from, const std::string& to)> rename);
}  // namespace testing_hooks

}  // namespace pc::api_impl::media_cas
