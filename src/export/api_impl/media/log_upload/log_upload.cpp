/*
 * Carries one diagnostics archive from selection through packing and upload to cleanup.
 * uploadLatestLogSync makes the early checks, takes the lease, sweeps the log folder and passes a
 * two-hour range to uploadLogWithRanges; that selects the files and calls uploadPreparedLogs,
 * which zips, uploads and starts two cleanup tasks. The lease travels down by value and is copied
 * into both tasks, so the gate opens when the last copy dies and not when the call returns. Gate,
 * archive cap and folder source are shared by the whole process.
 */
#include "export/api_impl/media/log_upload/log_upload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "compat/errcode/errcode.h"
#include "compat/platform/env.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/instance_log.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/media/chunk_upload/upload_flow.h"
#include "export/api_impl/media/log_upload/log_upload_paths.h"
#include "export/api_impl/media/log_zip/log_zip.h"
#include "pkg/executor/executor.h"
#include "tools/text/text.h"

namespace pc::api_impl::log_upload_service {
namespace {

// One upload at a time, from the cleaning of the log folder to the end of its cleanups, which run
// on tasks of their own: the lease is a shared object whose last holder frees the gate.
struct LogUploadGate {
  // Guards busy and waiting; cv is signalled after busy has gone back to false.
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false;
  // Raised and lowered under mu. A caller that finds the gate free does both without letting go of
  // the lock, so logUploadsWaiting sees callers that really block.
  size_t waiting = 0;
};
LogUploadGate& logUploadGate() {
  static LogUploadGate& g = *new LogUploadGate();  // tasks may still hold a lease while the process exits
  return g;
}

LogUploadLease acquireLogUploadLease() {
  auto& g = logUploadGate();
  std::unique_lock lock(g.mu);
  ++g.waiting;
  // The predicate is checked again after each wake-up: notify_all wakes all the waiters, the first
  // to get the lock sets busy, and the others go back to sleep.
  g.cv.wait(lock, [&] { return !g.busy; });
  --g.waiting;
  g.busy = true;
  // The pointer is null on purpose. A shared_ptr built with a deleter runs it even for null once
  // the last copy is gone, so the lease works as a counter but tests false as a bool.
  return std::shared_ptr<void>(nullptr, [](void*) {
    auto& gate = logUploadGate();
    {
      // The lock ends before notify_all, so a woken waiter does not run straight into a mutex that
      // is still held.
      std::lock_guard released(gate.mu);
      gate.busy = false;
    }
    gate.cv.notify_all();
  });
}

// Atomic because the setter may run during an upload; each run loads the value once, when it
// starts to pack.
std::atomic<uint64_t> g_log_archive_cap{log_upload_zip::kDefaultArchiveCapBytes};

std::mutex& sharedDirSourceMu() {
  static std::mutex mu;
  return mu;
}
std::function<std::string()>& sharedDirSourceSlot() {
  static std::function<std::string()> source;
  return source;
}
std::string logUploadSharedDir() {
  std::function<std::string()> source;
  {
    std::lock_guard lock(sharedDirSourceMu());
    // Copied under the lock and called outside it, so a source that runs long, or installs another
    // source, does not block on this mutex.
    source = sharedDirSourceSlot();
  }
  return source ? source() : platform::GetAppSharedDir();
}

// Runs `fn` on a task of its own; when none can start it runs here, so nothing is left behind.
void goCleanup(std::function<void()> fn) {
  // Shared between the task and the fallback: had the callable been moved into the task, a failed
  // start would leave nothing to run here.
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  if (executor::Go([shared] { (*shared)(); })) (*shared)();
}

void removeLogZipFileAsync(const core::CoreInstancePtr& inst, const std::string& op, const std::string& path,
                           const LogUploadLease& lease) {
  // Captures are copies because the caller normally returns before the task runs. The captured
  // lease keeps the next upload out until the file is gone.
  goCleanup([inst, op, path, lease] {
    // An archive that is already absent counts as removed, as after a packing step that left no
    // file.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      core::LogE(inst.get(), op, "", "TrcLogUp remove zip file err=%v", std::string(std::strerror(errno)));
      return;
    }
    core::LogD(inst.get(), op, "", "TrcLogUp remove OK");
  });
}

void removePreparedLogFilesAsync(const core::CoreInstancePtr& inst, const std::string& op,
                                 const std::string& sharedDir, const std::vector<std::string>& names, bool uploaded,
                                 const LogUploadLease& lease) {
  goCleanup([inst, op, sharedDir, names, uploaded, lease] {
    // Goes before the deletions. A dump that could not be moved back is still in the staging
    // folder, and the loop below skips it, so it stays on disk.
    if (!uploaded) returnCrashDumpsToPending(inst.get(), op, sharedDir, names);
    const std::string folder = logFolderOf(sharedDir);
    for (const auto& name : names) {
      // Dumps are deleted only once they reached the store.
      if (name.empty() || (!uploaded && isStagedCrashDump(name))) continue;
      const std::string path = platform::JoinPath(folder, name);
      if (::unlink(path.c_str()) != 0) {
        core::LogE(inst.get(), op, "", "afile-uplog-clean remove file err=%v path=%v",
                   std::string(std::strerror(errno)), path);
        // One file that cannot be removed does not keep the others from being deleted.
        continue;
      }
      core::LogD(inst.get(), op, "", "afile-uplog-clean remove file ok path=%v", path);
    }
  });
}

}  // namespace

void setLogUploadSharedDirSource(std::function<std::string()> source) {
  std::lock_guard lock(sharedDirSourceMu());
  sharedDirSourceSlot() = std::move(source);
}

void setLogArchiveCap(uint64_t bytes) {
  g_log_archive_cap = bytes == 0 ? log_upload_zip::kDefaultArchiveCapBytes : bytes;
}

size_t logUploadsWaiting() {
  auto& g = logUploadGate();
  std::lock_guard lock(g.mu);
  return g.waiting;
}

std::string logUploadFileURL(const msg_upload::ObjectUploadResult& up) {
  return up.publicURL.empty() ? up.objectId : up.publicURL;
}

// With no instance or no cached account, both name parts stay empty and the name is still valid,
// such as "log___darwin_20261215T093005.zip". The stamp counts whole seconds, so two runs of one
// account within a second get the same path; holding the lease keeps the first one's cleanup away
// from the second one's archive.
LogZipPlace getLogZipfile(core::CoreInstance* inst, const std::string& sharedDir) {
  std::string accountId;
  std::string nickname;
  if (inst) {
    if (const auto cache = inst->getAccountCache()) {
      accountId = cache->Info.accountId;
      nickname = core::lookupSelfSpaceMemberFace(*inst, "").nickname;
    }
  }
  LogZipPlace place;
  place.name = logZipFileName(nickname, accountId, logUploadNow());
  // Placed beside the log folder, not in it: a name starting with "log_" matches none of the
  // patterns that deleteInvalidLogFiles spares.
  place.path = platform::JoinPath(sharedDir, place.name);
  return place;
}

std::expected<msg_upload::ObjectUploadResult, errs::Error> uploadLogZip(const ccontext::ContextPtr& ctx,
                                                                        core::CoreInstance* inst,
                                                                        const std::string& op,
                                                                        const std::string& path, int64_t size) {
  if (size <= 0) {
    struct stat st {};
    // Reached when the caller does not know the size. A file that cannot be examined ends the
    // attempt before any upload call.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errcode::New(errcode::kFileLocal));
    size = static_cast<int64_t>(st.st_size);
  }
  return file_chunk_upload::uploadLocalFileViaSingleChunk(ctx, inst, op, path, size);
}

std::expected<uploadAvatarResult, errs::Error> uploadPreparedLogs(const core::CoreInstancePtr& inst,
                                                                  const std::string& op, const std::string& sharedDir,
                                                                  const std::vector<std::string>& fileNames,
                                                                  const std::vector<std::string>& needDeletes,
                                                                  const std::string& tag, LogUploadLease lease) {
  // Worked out once, since the name holds the current time: packing, upload and removal must use
  // the same path.
  const LogZipPlace zip = getLogZipfile(inst.get(), sharedDir);
  // Every return below calls this exactly once. The flag decides what happens to the staged dumps:
  // true deletes them, false sends them back to the pending folder.
  auto cleanups = [&](bool uploaded) {
    removeLogZipFileAsync(inst, op, zip.path, lease);
    removePreparedLogFilesAsync(inst, op, sharedDir, needDeletes, uploaded, lease);
  };
  auto size = log_upload_zip::zipFileNamesInDir(inst.get(), op, logFolderOf(sharedDir), fileNames, zip.path,
                                                g_log_archive_cap.load());
  if (!size) {
    core::LogW(inst.get(), op, "", "afile-uplog-%s zip file err=%v", tag, size.error());
    cleanups(false);
    // The packing error itself goes to the log; the caller gets the general local-file code.
    return std::unexpected(errcode::New(errcode::kFileLocal));
  }
  core::LogD(inst.get(), op, "", "afile-uplog-%s zip file OK size=%d", tag, *size);
  auto up = uploadLogZip(guard::instCtx(inst.get(), op), inst.get(), op, zip.path, *size);
  if (!up) {
    core::LogE(inst.get(), op, "", "afile-uplog-%s error err=%v", tag, up.error());
    cleanups(false);
    return std::unexpected(up.error());
  }
  uploadAvatarResult out;
  out.FileUrl = logUploadFileURL(*up);
  core::LogW(inst.get(), op, "", "afile-uplog-%s success fileUrl=%s pvd=%s obk=%s", tag, out.FileUrl, up->providerId,
             up->objectKey);
  // The result does not wait for these tasks, so the caller can have the address while the
  // temporary files still exist.
  cleanups(true);
  return out;
}

std::expected<uploadAvatarResult, errs::Error> uploadLogWithRanges(
    const core::CoreInstancePtr& inst, const std::string& op, const std::string& sharedDir,
    const std::vector<std::optional<uploadLogRange>>& ranges, const std::string& tag, LogUploadLease lease) {
  auto prepared = prepareLogsForUpload(inst.get(), op, sharedDir, ranges);
  // A failed selection starts no cleanup task, so a lease passed in here ends with this call.
  if (!prepared) return std::unexpected(errcode::New(errcode::kFileLocal));
  core::LogD(inst.get(), op, "", "afile-uplog-%s prepared file names:%#v needDeletes:%#v", tag,
             stringListLiteral(prepared->fileNames), stringListLiteral(prepared->needDeletes));
  return uploadPreparedLogs(inst, op, sharedDir, prepared->fileNames, prepared->needDeletes, tag, std::move(lease));
}

std::expected<uploadAvatarResult, errs::Error> uploadLatestLogSync(const core::CoreInstancePtr& inst,
                                                                   const std::string& op) {
  // Only the presence is checked: the object calls read the live token themselves.
  const auto host = core_platform_host::hostOf(inst);
  if (text::IsBlank(platform_session::currentAccessToken(host.get()))) {
    return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  }
  const std::string sharedDir = logUploadSharedDir();
  if (sharedDir.empty()) return std::unexpected(errcode::New(errcode::kFolderGone));

  // Must come before the sweep, which could otherwise delete files that a running upload has
  // prepared. The call blocks here until that run's cleanups are done.
  LogUploadLease lease = acquireLogUploadLease();
  deleteInvalidLogFiles(logFolderOf(sharedDir));
  // Read after the wait, so the two hours end when this run starts and not when it was asked for.
  // At 09:30 the range begins at 07:30 and touches the clock hours 07, 08 and 09.
  const WallTime now = logUploadNow();
  const uploadLogRange range{unixMilli(now - std::chrono::hours(2)), unixMilli(now)};
  core::LogD(inst.get(), op, "", "afile-uplog-self range start=%d end=%d", range.StartTime, range.EndTime);
  return uploadLogWithRanges(inst, op, sharedDir, {range}, "self", std::move(lease));
}

}  // namespace pc::api_impl::log_upload_service
