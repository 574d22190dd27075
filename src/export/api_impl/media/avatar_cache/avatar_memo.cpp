/*
 * Remembers which local file belongs to a cache key, in a map backed by the key-value store.
 * Lookups try the map, then the store, and copy a store hit into the map; persist and remove
 * change the map first and the store second. The map's lock is released before any file or store
 * access, so slow I/O does not block other callers. Lookups test existence alone, and judging the
 * content is left to the caller.
 */
#include "export/api_impl/media/avatar_cache/avatar_memo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "compat/kv/kv.h"
#include "export/api_impl/media/avatar_cache/avatar_files.h"
#include "tools/text/text.h"

namespace pc::api_impl::avatar_cache {
namespace {

struct AvatarPathMemo {
  std::shared_mutex mu;
  std::map<std::string, std::string, std::less<>> paths;
};
// Never destroyed: downloads may still end while the process exits.
AvatarPathMemo& avatarPathMemo() {
  static auto* memo = new AvatarPathMemo();
  return *memo;
}

// stat follows links, so a link counts as existing when its target does.
bool avatarPathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string lookupAvatarLocalPathByKey(std::string_view cacheKey) {
  const std::string key = text::Trimmed(cacheKey);
  if (key.empty()) return {};
  auto& memo = avatarPathMemo();
  std::string remembered;
  {
    std::shared_lock lock(memo.mu);
    if (auto it = memo.paths.find(key); it != memo.paths.end()) remembered = it->second;
  }
  if (!remembered.empty()) {
    if (avatarPathExists(remembered)) return remembered;
    std::unique_lock lock(memo.mu);
    // The shared lock was given up before the file was tested, so another thread may have stored a
    // new path since. Comparing with the tested value keeps that newer entry.
    if (auto it = memo.paths.find(key); it != memo.paths.end() && it->second == remembered) memo.paths.erase(it);
  }
  // Also reached after a stale memory entry was dropped, as the store may hold a different path
  // that still exists.
  auto stored = kv::GetBytes(kv::kScopeAvatarCache, key);
  if (!stored) return {};
  std::string path = text::Trimmed(*stored);
  if (path.empty() || !avatarPathExists(path)) return {};
  {
    std::unique_lock lock(memo.mu);
    memo.paths[key] = path;
  }
  return path;
}

std::string lookupAvatarLocalPath(const vymodel::AvatarRef& ref) {
  if (ref.IsEmpty()) return {};
  return lookupAvatarLocalPathByKey(avatarCacheKey(ref));
}

void persistAvatarLocalPath(std::string_view cacheKey, std::string_view path) {
  const std::string key = text::Trimmed(cacheKey);
  const std::string value = text::Trimmed(path);
  if (key.empty() || value.empty()) return;
  {
    auto& memo = avatarPathMemo();
    std::unique_lock lock(memo.mu);
    memo.paths[key] = value;
  }
  (void)kv::PutBytes(kv::kScopeAvatarCache, key, value);
}

void removeAvatarLocalPath(std::string_view cacheKey) {
  const std::string key = text::Trimmed(cacheKey);
  if (key.empty()) return;
  {
    auto& memo = avatarPathMemo();
    std::unique_lock lock(memo.mu);
    memo.paths.erase(key);
  }
  (void)kv::Delete(kv::kScopeAvatarCache, key);
}

void dropInvalidAvatarFile(std::string_view cacheKey, const std::string& path) {
  // unlink removes a link itself and not its target. Its result is not looked at: the key is
  // forgotten whether or not a file was deleted.
  if (avatarPathInSaveDir(path)) ::unlink(text::Trimmed(path).c_str());
  removeAvatarLocalPath(cacheKey);
}

}  // namespace pc::api_impl::avatar_cache
