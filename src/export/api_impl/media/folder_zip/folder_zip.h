// A folder sent in a message travels as one zip archive: packed from the local folder before its
// upload, unpacked into the media store after its download. Hidden names (a leading ".") and blank
// names are left out of archives and listings. Unpacking a peer's archive is bounded and never
// creates a link, a special mode or anything outside its target; a failed unpacking leaves nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "compat/vymodel/msg_calls.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::folder_zip {

// Bounds of one unpacking; beyond either it stops with 50110. Tests may lower them.
struct UnpackLimits {
  int64_t maxEntries = 200'000;
  int64_t maxInflatedBytes = int64_t{4} << 30;  // 4 GiB
};
UnpackLimits& unpackLimits();

bool shouldSkipFolderEntry(std::string_view name);

// Packs the folder's kept entries (Deflate, modification times and modes of the file system) into
// the archive; its size. 50110 for a blank path, 50127 when the folder cannot be read, 50126 when it
// is no folder. A link inside the folder is packed with its target's bytes when the target is a file
// inside the folder; other links are left out.
std::expected<int64_t, errs::Error> folderToZip(std::string_view folder, std::string_view zipPath);

// Empties the target (read-only entries included) and unpacks the archive into it: directories
// 0755, files 0644, link entries as plain files holding their text. 50110 for a blank path, an entry
// that would land outside the target, or an archive past the limits; on any failure the target is
// removed and the archive kept.
errs::Error zipToFolder(std::string_view zipPath, std::string_view target);

// The listing of the folder's direct entries. The listing is always filled as far as it got.
struct FolderListing {
  vymodel::FolderInfo info;
  errs::Error err;
};
FolderListing listFolderInfo(std::string_view folder);

// "1023B", "1KB", "1MB", "1GB": the size in the largest unit it reaches, truncated.
std::string formatFileSize(uint64_t size);
// The name with ".zip" appended unless it already ends so (any case).
std::string addZipSuffix(std::string_view name);

}  // namespace pc::api_impl::folder_zip
