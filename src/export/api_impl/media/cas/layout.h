// Where the media store keeps things. Every object is addressed by K, the SHA-256 of its trimmed
// object id in lower-case hex: a file object is the blob "media_cas/<K[0..2]>/<K><ext>", a folder
// object the directory "media_cas/<K[0..2]>/<K>_folder". Downloads and imports are first written in
// "media_staging" and then moved into the store. Both live under the shared app directory, so every
// account of the installation shares one copy of each object. A builder that cannot make a path
// (blank id, unusable root, a name that would leave its directory) gives "".
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::media_cas {

// 64 lower-case hex digits of the SHA-256 of the trimmed id; "" for a blank id.
std::string mediaCASPathKey(std::string_view objectId);

// The shared app directory; without one, "ParlovaCore-media" of the temporary directory, created
// private (0700) and refused with 50132 when it is a link or another user's.
std::expected<std::string, errs::Error> mediaDataRoot();
// "media_cas" and "media_staging" under the data root.
std::expected<std::string, errs::Error> mediaCASRoot();
std::expected<std::string, errs::Error> mediaStagingRoot();

// ".jpg" for "jpg", " .jpg " or ".jpg"; "" for a blank one.
std::string normalizeExtension(std::string_view ext);
// The last element's part from its last "." on ("" when it has none).
std::string extensionOfPath(std::string_view path);

std::string mediaCASBlobPath(std::string_view objectId, std::string_view ext);
std::string mediaCASFolderPath(std::string_view objectId);
// staging root / <staging id><ext>; the id is used as it is (trimmed) and must be a plain name.
std::string mediaStagingFile(std::string_view stagingId, std::string_view ext);
// staging root / <staging id>_folder.
std::string mediaStagingFolder(std::string_view stagingId);
// staging root / K: the resumable parts of one download.
std::string mediaPartStagingDir(std::string_view objectId);
// The part staging directory / SHA-256 (hex) of the whole trimmed part key: two keys that share a
// base name never share a file. "" when the key is blank or its base name is ".", "/" or empty.
std::string mediaPartStagingFile(std::string_view objectId, std::string_view partKey);
// Removes the part staging directory with all it holds; errors are ignored.
void removeMediaPartStaging(std::string_view objectId);

// 32 hex digits of 16 random bytes; without random bytes, "<pid>-<process-wide counter>", so two
// imports of one process never share a staging name.
std::string newMediaStagingId();

// Where a folder is packed before its upload: the media temporary root (created 0755 when missing)
// joined with "<name>_folder.zip". The name is the message id as a file-name stem (an id that is
// no plain name is hashed), or "folder_<pid>" for a blank one.
std::expected<std::string, errs::Error> folderZipTempPath(std::string_view name);

namespace testing_hooks {
// Replaces the shared app directory the data root starts from (null restores the real one).
void SetSharedDirSource(std::function<std::string()> source);
// Replaces the random source of staging ids: false means no random bytes could be read.
void SetRandomSource(std::function<bool(unsigned char* out, size_t n)> source);
}  // namespace testing_hooks

}  // namespace pc::api_impl::media_cas
