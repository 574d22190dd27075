/*
 * Keeps an index entry for each stored object id and moves finished staging content to the path
 * computed from that id. Commits and rekeys share one order: answer with content already in place,
 * create the parent directory, move or unpack, mark read-only, then write the index, so a new
 * entry is recorded only after its content has arrived. Lookups check the disk again before they
 * trust the index. No lock per object is taken here; the local import claims an id before it
 * commits.
 */
#include "export/api_impl/media/cas/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <mutex>
#include <system_error>

#include "compat/errcode/errcode.h"
#include "compat/fs/file_copy.h"
#include "compat/fs/file_modes.h"
#include "compat/kv/kv.h"
#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/folder_zip/folder_zip.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::media_cas {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kIndexKeyPrefix = "oid:";

std::string indexKey(std::string_view trimmedId) { return std::string(kIndexKeyPrefix) + std::string(trimmedId); }

errs::Error casError() { return errcode::New(errcode::kMediaCas); }

struct RenameHook {
  std::mutex mu;
  std::function<int(const std::string&, const std::string&)> fn;
};
RenameHook& renameHook() {
  static RenameHook hook;
  return hook;
}

// Both already resolved: `p` is `root` or lies below it.
bool insideResolved(const stdfs::path& root, const stdfs::path& p) {
  // Compares whole path elements rather than text, so with root "/d/media_cas" the path
  // "/d/media_cas/ab/x" is inside while "/d/media_cas2/x" is not. The root itself counts as
  // inside.
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// A root that cannot be determined or resolved counts as "outside", so callers then leave the path
// alone. The root is resolved too, because a link in its own path would otherwise make it differ
// from the resolved path it is compared with.
bool insideRoot(const std::expected<std::string, errs::Error>& root, const stdfs::path& resolved) {
  if (!root || root->empty()) return false;
  std::error_code ec;
  const stdfs::path r = stdfs::weakly_canonical(*root, ec);
  return !ec && insideResolved(r, resolved);
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// Modes are opened up first because POSIX lets entries be removed only from a directory with write
// permission. Failures are ignored: by then the content has been copied to its new place.
void removeTree(const std::string& path) {
  (void)fs::ChmodTreeReadWrite(path);
  std::error_code ec;
  stdfs::remove_all(path, ec);
}

errs::Error makeParentOf(const std::string& path) {
  const std::string parent = stdfs::path(path).parent_path().string();
  if (auto err = media_temp::makeDirs(parent)) return errs::WrapMsg(err, "create " + parent);
  return nullptr;
}

// Moves a file or folder onto `to`, copying it when the rename fails (another volume).
errs::Error moveInto(const std::string& from, const std::string& to, bool folder) {
  if (auto err = fs::EnsureWritableForReplace(to)) return err;
  // Any rename error leads to the copy, not just the one for crossing volumes. The source is
  // removed only after the copy succeeded, so a failed move leaves it where it was.
  if (const int rc = renameInStore(from, to); rc == 0) return nullptr;
  if (folder) {
    if (auto err = fs::copyDirReadWrite(from, to)) return err;
    removeTree(from);
  } else {
    if (auto err = fs::copyFile(from, to)) return err;
    removeFile(from);
  }
  return nullptr;
}

}  // namespace

int renameInStore(const std::string& from, const std::string& to) {
  std::function<int(const std::string&, const std::string&)> fn;
  {
    // The hook is copied under the lock and called after it is released, so a hook may itself call
    // SetRename without deadlock.
    std::lock_guard lock(renameHook().mu);
    fn = renameHook().fn;
  }
  if (fn) return fn(from, to);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

errs::Error putMediaCASIndex(std::string_view objectId, std::string_view path) {
  const std::string_view id = text::TrimSpace(objectId);
  const std::string_view p = text::TrimSpace(path);
  if (id.empty() || p.empty()) return casError();
  return kv::PutBytes(kv::kScopeMediaCas, indexKey(id), p);
}

std::string getMediaCASIndex(std::string_view objectId) {
  const std::string_view id = text::TrimSpace(objectId);
  if (id.empty()) return {};
  auto bytes = kv::GetBytes(kv::kScopeMediaCas, indexKey(id));
  return bytes ? text::Trimmed(*bytes) : std::string();
}

void deleteMediaCASIndex(std::string_view objectId) {
  const std::string_view id = text::TrimSpace(objectId);
  if (id.empty()) return;
  (void)kv::Delete(kv::kScopeMediaCas, indexKey(id));
}

bool isValidCASEntry(std::string_view path) {
  const std::string p = text::Trimmed(path);
  if (p.empty()) return false;
  struct stat st {};
  // stat follows links: a link to a non-empty file passes and a dangling one fails.
  if (::stat(p.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return st.st_size > 0;
  if (!S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  stdfs::directory_iterator it(p, ec);
  // An iterator equal to the end one right after opening means an empty directory, which counts as
  // no entry.
  return !ec && it != stdfs::directory_iterator();
}

std::string lookupCASByObjectId(std::string_view objectId) {
  const std::string_view id = text::TrimSpace(objectId);
  if (id.empty()) return {};
  const std::string path = getMediaCASIndex(id);
  if (path.empty()) return {};
  // The index alone is no proof, as the content may have been deleted since it was written. A good
  // entry is marked read-only again on each lookup.
  if (isValidCASEntry(path)) {
    markDownloadedCacheReadonly(path);
    return path;
  }
  // Only the index entry goes; whatever is left on disk stays. A later commit or import can then
  // record the id anew.
  deleteMediaCASIndex(id);
  return {};
}

bool pathUnderMediaCAS(std::string_view path) {
  const std::string p = text::Trimmed(path);
  if (p.empty()) return false;
  std::error_code ec;
  // weakly_canonical also resolves a path whose last parts do not exist, so a true answer does not
  // mean the file is there. Callers that need content also ask isValidCASEntry.
  const stdfs::path resolved = stdfs::weakly_canonical(p, ec);
  return !ec && insideRoot(mediaCASRoot(), resolved);
}

namespace {

// The canonical form of an existing path in the store root or its staging area.
std::optional<stdfs::path> resolvedInMediaStore(std::string_view path) {
  const std::string p = text::Trimmed(path);
  if (p.empty() || msg_ex::isHTTPURL(p)) return std::nullopt;
  std::error_code ec;
  // Unlike weakly_canonical, canonical fails on a missing path, which is how existence is enforced
  // here. Links are followed before the root check, so a link in the store that leads elsewhere is
  // judged by its destination.
  stdfs::path resolved = stdfs::canonical(p, ec);
  if (ec) return std::nullopt;
  if (!insideRoot(mediaCASRoot(), resolved) && !insideRoot(mediaStagingRoot(), resolved)) {
    vylog::Debug(nullptr, "media path outside the store", {"path", p});
    return std::nullopt;
  }
  return resolved;
}

}  // namespace

bool pathUnderMediaStore(std::string_view path) { return resolvedInMediaStore(path).has_value(); }

void markDownloadedCacheReadonly(std::string_view path) {
  if (auto resolved = resolvedInMediaStore(path)) (void)fs::ChmodTreeReadonly(resolved->string());
}

std::expected<std::string, errs::Error> commitStagingToCAS(std::string_view objectId, std::string_view stagingFile,
                                                           std::string_view ext) {
  const std::string id = text::Trimmed(objectId);
  const std::string staging = text::Trimmed(stagingFile);
  if (id.empty() || staging.empty()) return std::unexpected(errcode::NewArgs());
  const std::string target = mediaCASBlobPath(id, ext);
  if (target.empty()) return std::unexpected(casError());
  // The target depends on id and extension alone, so content already there is taken as the same
  // object without comparing bytes, and the staging file is discarded. The index write may fail
  // without harm to the answer, since the path can be computed again.
  if (isValidCASEntry(target)) {
    removeFile(staging);
    markDownloadedCacheReadonly(target);
    (void)putMediaCASIndex(id, target);
    return target;
  }
  if (auto err = makeParentOf(target)) return std::unexpected(err);
  if (auto err = moveInto(staging, target, false)) return std::unexpected(err);
  markDownloadedCacheReadonly(target);
  // Here an index error is reported although the blob is in place. Another commit with the same id
  // and extension would find it valid above and return it.
  if (auto err = putMediaCASIndex(id, target)) return std::unexpected(err);
  return target;
}

std::expected<std::string, errs::Error> commitStagingFolderToCAS(std::string_view objectId,
                                                                 std::string_view stagingZip) {
  const std::string id = text::Trimmed(objectId);
  const std::string archive = text::Trimmed(stagingZip);
  if (id.empty() || archive.empty()) return std::unexpected(errcode::NewArgs());
  const std::string target = mediaCASFolderPath(id);
  if (target.empty()) return std::unexpected(casError());
  // An empty directory at the target is not valid, so it does not count as the stored folder and
  // unpacking goes ahead.
  if (isValidCASEntry(target)) {
    removeFile(archive);
    markDownloadedCacheReadonly(target);
    (void)putMediaCASIndex(id, target);
    return target;
  }
  if (auto err = makeParentOf(target)) return std::unexpected(err);
  if (auto err = folder_zip::zipToFolder(archive, target)) return std::unexpected(err);
  // The archive is deleted only once unpacking succeeded, so a failed commit can be repeated from
  // it.
  removeFile(archive);
  markDownloadedCacheReadonly(target);
  if (auto err = putMediaCASIndex(id, target)) return std::unexpected(err);
  return target;
}

std::expected<std::string, errs::Error> rekeyMediaCAS(std::string_view oldId, std::string_view newId, bool folder) {
  const std::string from = text::Trimmed(oldId);
  const std::string to = text::Trimmed(newId);
  if (to.empty()) return std::unexpected(errcode::NewArgs());
  // With no old id, or the same one, there is nothing to move; the call succeeds only if the id is
  // stored already.
  if (from.empty() || from == to) {
    std::string stored = lookupCASByObjectId(to);
    if (stored.empty()) return std::unexpected(casError());
    return stored;
  }
  if (std::string stored = lookupCASByObjectId(to); !stored.empty()) {
    deleteMediaCASIndex(from);
    return stored;
  }
  const std::string oldPath = lookupCASByObjectId(from);
  if (oldPath.empty()) return std::unexpected(casError());
  // The new blob name takes its extension from the stored file: an old path ending in ".jpg" gives
  // the new key plus ".jpg".
  const std::string target = folder ? mediaCASFolderPath(to) : mediaCASBlobPath(to, extensionOfPath(oldPath));
  if (target.empty()) return std::unexpected(casError());
  // An index entry may point at any path in the store, so the old id can already name the new id's
  // own path. Then only the index changes; in moveInto, the copy fallback would end by removing
  // the very file it had just written.
  if (stdfs::path(oldPath).lexically_normal() == stdfs::path(target).lexically_normal()) {
    (void)putMediaCASIndex(to, target);
    deleteMediaCASIndex(from);
    markDownloadedCacheReadonly(target);
    return target;
  }
  if (auto err = makeParentOf(target)) return std::unexpected(err);
  if (auto err = moveInto(oldPath, target, folder)) return std::unexpected(err);
  markDownloadedCacheReadonly(target);
  if (auto err = putMediaCASIndex(to, target)) return std::unexpected(err);
  // The old entry is dropped only after the new one is written, so a successful rekey leaves just
  // the new id pointing at the moved content.
  deleteMediaCASIndex(from);
  return target;
}

namespace testing_hooks {
void SetRename(std::function<int(const std::string& from, const std::string& to)> rename) {
  std::lock_guard lock(renameHook().mu);
  renameHook().fn = std::move(rename);
}
}  // namespace testing_hooks

}  // namespace pc::api_impl::media_cas
