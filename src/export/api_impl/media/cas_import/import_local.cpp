/*
 * Copies a local file or folder into the store so that the source stays where it was. Both entry
 * points check their arguments, look for an existing entry, check the source and only then claim
 * the object id. The caller that gets the claim copies through staging and commits; the ones that
 * waited read the path from the index. The index is thus what connects owner and waiters, and it
 * must be written before the claim is released.
 */
#include "export/api_impl/media/cas_import/import_local.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "compat/errcode/errcode.h"
#include "compat/fs/file_copy.h"
#include "compat/fs/file_modes.h"
#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/cas/store.h"
#include "export/api_impl/media/cas_inflight/inflight.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::media_cas_import {
namespace {

namespace stdfs = std::filesystem;
using media_cas_inflight::InflightHandle;
using Stored = std::expected<std::string, errs::Error>;

struct ImportHooks {
  std::mutex mu;
  std::function<errs::Error(const std::string&)> beforeCopy;
};
ImportHooks& importHooks() {
  static ImportHooks hooks;
  return hooks;
}

errs::Error stagingCopyHook(const std::string& source) {
  std::function<errs::Error(const std::string&)> hook;
  {
    // The hook is copied out under the lock and run without it, so a hook that blocks or replaces
    // itself does not hold up other imports on this mutex.
    std::lock_guard lock(importHooks().mu);
    hook = importHooks().beforeCopy;
  }
  return hook ? hook(source) : nullptr;
}

errs::Error casError() { return errcode::New(errcode::kMediaCas); }

// An entry found before any copy: stored under the id, or the path itself lying in the store.
std::string alreadyStored(const std::string& id, const std::string& path) {
  if (std::string stored = media_cas::lookupCASByObjectId(id); !stored.empty()) return stored;
  // A path that is already in the store is only indexed under this id, not copied, so two ids can
  // point at one blob. The validity check is needed because pathUnderMediaCAS also accepts paths
  // that do not exist.
  if (media_cas::pathUnderMediaCAS(path) && media_cas::isValidCASEntry(path)) {
    media_cas::markDownloadedCacheReadonly(path);
    (void)media_cas::putMediaCASIndex(id, path);
    return path;
  }
  return {};
}

Stored waitForOwner(const InflightHandle& claim, const std::string& id) {
  // The claim hands over only the owner's error. On success the path comes from the index, and an
  // entry that is missing by then becomes the store's error.
  if (auto err = claim.Wait()) return std::unexpected(err);
  std::string stored = media_cas::lookupCASByObjectId(id);
  if (stored.empty()) return std::unexpected(casError());
  return stored;
}

// Runs the owner's work and hands its result to the waiters on every way out.
template <class Work>
Stored ownWork(const InflightHandle& claim, Work&& work) {
  Stored result = work();
  // Releasing after the work has returned means the commit and its index write are finished before
  // a waiter looks the id up.
  claim.Release(result ? nullptr : result.error());
  return result;
}

Stored copyFileIn(const std::string& id, const std::string& local) {
  const std::string ext = media_cas::extensionOfPath(local);
  // A fresh staging name for each import keeps two copies from writing to the same file. For
  // "/a/photo.jpg" both the staging file and the blob end in ".jpg".
  const std::string staging = media_cas::mediaStagingFile(media_cas::newMediaStagingId(), ext);
  if (staging.empty()) return std::unexpected(casError());
  if (auto err = media_temp::makeDirs(stdfs::path(staging).parent_path().string())) return std::unexpected(err);
  errs::Error err = stagingCopyHook(local);
  if (!err) err = fs::copyFile(local, staging);
  if (!err) {
    auto committed = media_cas::commitStagingToCAS(id, staging, ext);
    if (committed) return committed;
    err = committed.error();
  }
  std::error_code ec;
  // Reached when the hook, the copy or the commit failed. The commit may already have moved the
  // file away, so a missing one is fine and errors are ignored.
  stdfs::remove(staging, ec);
  return std::unexpected(err);
}

Stored copyFolderIn(const std::string& id, const std::string& local) {
  const std::string target = media_cas::mediaCASFolderPath(id);
  if (target.empty()) return std::unexpected(casError());
  // The folder may be in place although the index does not know it, for example after an index
  // write failed. Recording it again saves the copy.
  if (media_cas::isValidCASEntry(target)) {
    media_cas::markDownloadedCacheReadonly(target);
    (void)media_cas::putMediaCASIndex(id, target);
    return target;
  }
  const std::string staging = media_cas::mediaStagingFolder(media_cas::newMediaStagingId());
  if (staging.empty()) return std::unexpected(casError());
  fs::TreeCopyOptions options;
  // Links are filtered during this first copy because the stored tree is what gets sent; entries
  // left out are logged, not treated as errors.
  options.links = fs::TreeLinks::kStayInside;
  options.onSkipped = [](const std::string& path, std::string_view why) {
    vylog::Info(nullptr, "media import left an entry out", {"path", path, "reason", std::string(why)});
  };
  errs::Error err = media_temp::makeDirs(stdfs::path(staging).parent_path().string());
  if (!err) err = stagingCopyHook(local);
  // The tree is built in staging, so the target is not touched while the source is still being
  // read. Each later step runs only if no error has occurred, and the first error is the one
  // returned.
  if (!err) err = fs::copyDirReadWrite(local, staging, options);
  if (!err) err = media_temp::makeDirs(stdfs::path(target).parent_path().string());
  if (!err) err = fs::EnsureWritableForReplace(target);
  // When the rename fails, the staging tree is copied instead. No link options are needed, since
  // that tree was already filtered.
  if (!err && media_cas::renameInStore(staging, target) != 0) err = fs::copyDirReadWrite(staging, target);
  if (err) {
    (void)fs::ChmodTreeReadWrite(staging);
    std::error_code ec;
    stdfs::remove_all(staging, ec);
    return std::unexpected(err);
  }
  std::error_code ec;
  // After a rename the staging folder is gone; after the copy fallback it is still there and has
  // to be removed. symlink_status looks at the name itself without following a link.
  if (stdfs::exists(stdfs::symlink_status(staging, ec))) stdfs::remove_all(staging, ec);
  media_cas::markDownloadedCacheReadonly(target);
  if (auto putErr = media_cas::putMediaCASIndex(id, target)) return std::unexpected(putErr);
  return target;
}

}  // namespace

Stored importLocalFileToCAS(std::string_view objectId, std::string_view localPath) {
  const std::string id = text::Trimmed(objectId);
  const std::string local = text::Trimmed(localPath);
  if (id.empty() || local.empty() || msg_ex::isHTTPURL(local)) return std::unexpected(errcode::NewArgs());
  // This comes before the source check, so an id that is already stored is answered even if the
  // local file has since been deleted.
  if (std::string stored = alreadyStored(id, local); !stored.empty()) return stored;
  struct stat st {};
  // stat follows links, so a link to a file is accepted as the file.
  if (::stat(local.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::unexpected(errcode::New(errcode::kFileLocal));
  const InflightHandle claim = media_cas_inflight::acquireMediaCASInflight(id);
  // A claim that had to wait means another caller was importing this id, so this one must not copy
  // again.
  if (claim.waited()) return waitForOwner(claim, id);
  return ownWork(claim, [&] { return copyFileIn(id, local); });
}

Stored importLocalFolderToCAS(std::string_view objectId, std::string_view localPath) {
  const std::string id = text::Trimmed(objectId);
  const std::string local = text::Trimmed(localPath);
  if (id.empty() || local.empty() || msg_ex::isHTTPURL(local)) return std::unexpected(errcode::NewArgs());
  if (std::string stored = alreadyStored(id, local); !stored.empty()) return stored;
  struct stat st {};
  // A missing folder and a path that is no directory get different codes, while the file import
  // uses one code for both cases.
  if (::stat(local.c_str(), &st) != 0) return std::unexpected(errcode::New(errcode::kFolderGone));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errcode::New(errcode::kFileLocal));
  // The claim is keyed by the id alone, as in the file import, so a file and a folder import of
  // the same id also wait for each other.
  const InflightHandle claim = media_cas_inflight::acquireMediaCASInflight(id);
  if (claim.waited()) return waitForOwner(claim, id);
  return ownWork(claim, [&] { return copyFolderIn(id, local); });
}

namespace testing_hooks {
void SetBeforeStagingCopy(std::function<errs::Error(const std::string& source)> hook) {
  std::lock_guard lock(importHooks().mu);
  importHooks().beforeCopy = std::move(hook);
}
}  // namespace testing_hooks

}  // namespace pc::api_impl::media_cas_import
