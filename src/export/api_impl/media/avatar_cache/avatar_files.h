// Where avatar files live and what counts as one. Every avatar reference has one file in the avatar
// directory ("avatar_res" under the shared app directory), named by the MD5 of its cache key; a
// download is written beside it under the same name plus ".tmp". Only JPEG and PNG files count.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::avatar_cache {

inline constexpr std::string_view kAvatarDirName = "avatar_res";
inline constexpr std::string_view kAvatarTempSuffix = ".tmp";

// Trimmed provider id, the byte 0x1F, trimmed object key.
std::string avatarCacheKey(std::string_view providerId, std::string_view objectKey);
inline std::string avatarCacheKey(const vymodel::AvatarRef& ref) {
  return avatarCacheKey(ref.providerId, ref.objectKey);
}

// "avatar_res" under the shared app directory; "" without one (avatars are then not kept: a shared
// temporary directory would let other local users plant files there).
std::string avatarSaveDir();
// The avatar directory, created 0700 when missing. 50127 without a shared app directory; a link or
// anything but a directory there is refused.
std::expected<std::string, errs::Error> ensureAvatarSaveDir();

// 32 lower-case hex digits of the MD5 of the cache key, no extension.
std::string avatarLocalFileName(std::string_view cacheKey);
// The reference's place in the avatar directory; "" without a directory or for an empty reference.
std::string avatarCanonicalPath(const vymodel::AvatarRef& ref);
// The path names an entry directly inside the avatar directory (compared lexically).
bool avatarPathInSaveDir(std::string_view path);

// The first min(n, size) bytes in lower-case hex; "" for n <= 0 or no bytes.
std::string fileMagicHex(std::string_view bytes, int n);

struct AvatarFileCheck {
  bool valid = false;  // a regular file (not a link) starting FF D8 FF or 89 50 4E 47
  std::string magic;   // its first 3 bytes in hex, for the log
  int64_t bytes = 0;   // its size
};
// Reads only the first 4 bytes and the size.
AvatarFileCheck avatarFileLooksValid(const std::string& path);

namespace testing_hooks {
// Replaces the shared app directory the avatar directory lies under (null restores the real one).
void SetAvatarSharedDirSource(std::function<std::string()> source);
}  // namespace testing_hooks

}  // namespace pc::api_impl::avatar_cache
