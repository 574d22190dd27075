// The process-wide table from avatar cache key to local file, shared by every core instance and
// mirrored in the shared key-value store (scope "avatar_cache") so that it survives a restart.
// Entries whose file has gone are dropped from memory on the next lookup.
#pragma once

#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"

namespace pc::api_impl::avatar_cache {

// The remembered path of the trimmed key when its file exists (memory first, then the store, whose
// hit is put back into memory); "" otherwise. A stored entry whose file is gone stays stored.
std::string lookupAvatarLocalPathByKey(std::string_view cacheKey);
// "" for an empty reference; otherwise the lookup of its cache key.
std::string lookupAvatarLocalPath(const vymodel::AvatarRef& ref);
// Both trimmed; nothing when either is empty. A failure of the store is ignored.
void persistAvatarLocalPath(std::string_view cacheKey, std::string_view path);
void removeAvatarLocalPath(std::string_view cacheKey);
// Forgets the key; the file itself is deleted only when it lies in the avatar directory, so a
// remembered path elsewhere (a local provider's file) is never touched.
void dropInvalidAvatarFile(std::string_view cacheKey, const std::string& path);

}  // namespace pc::api_impl::avatar_cache
