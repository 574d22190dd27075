/*
 * Chooses the log files for an upload and gathers the extra ones under the log folder.
 * prepareLogsForUpload leads: it copies the host log, captures profiles, turns the time ranges
 * into hourly file names, then adds the main log, staged crash dumps and profiles. One `seen` set
 * runs through these steps to keep names unique, and the temporary files are also listed in
 * needDeletes. Crash dumps are moved, not copied, into the staging folder;
 * returnCrashDumpsToPending takes them back, and the next staging calls it first for leftovers.
 */
#include "export/api_impl/media/log_upload/log_selection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "compat/fs/unique_fd.h"
#include "compat/fs/write_all.h"
#include "compat/platform/env.h"
#include "export/api_impl/core/instance/instance_log.h"
#include "export/api_impl/media/log_upload/log_upload_paths.h"
#include "export/api_impl/media/log_upload/profile_snapshots.h"
#include "vylog/hooks.h"

namespace pc::api_impl::log_upload_service {
namespace {

namespace stdfs = std::filesystem;

// Copies of logs are readable by their owner only.
constexpr mode_t kLogCopyFileMode = 0600;
constexpr size_t kLogCopyBufferBytes = 64 * 1024;

// Reads errno, so it must be called directly after the failed system call, before another call can
// change it.
errs::Error errnoError(std::string_view what, const std::string& path) {
  return errs::New(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// The directory's entry names in name order; the listing error when it cannot be read.
std::expected<std::vector<std::string>, std::error_code> sortedEntryNames(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::unexpected(ec);
  // Directory order is unspecified; sorting makes the lists and the log output repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Moves `src` to `dst` unless something already lies at `dst`.
errs::Error moveWithoutReplacing(const std::string& src, const std::string& dst) {
  // link fails when the target name exists, so the check and the claim are one step; rename alone
  // would silently replace a file there.
  if (::link(src.c_str(), dst.c_str()) == 0) {
    // If this fails the file has both names, and the caller gets an error although `dst` exists.
    if (::unlink(src.c_str()) != 0) return errnoError("unlink", src);
    return nullptr;
  }
  if (errno == EEXIST) return errnoError("link", dst);
  // File systems without hard links: a rename, when nothing lies at the target.
  struct stat st {};
  if (::lstat(dst.c_str(), &st) == 0) return errs::New("exists " + dst);
  if (::rename(src.c_str(), dst.c_str()) != 0) return errnoError("rename", src);
  return nullptr;
}

// The set answers whether a name is known, while the vector keeps the order of first appearance.
// Empty names are dropped.
void appendOnce(std::vector<std::string>& names, std::set<std::string>& seen, const std::string& name) {
  if (name.empty() || !seen.insert(name).second) return;
  names.push_back(name);
}

void appendRangeNames(const core::CoreInstance* inst, const std::string& op, const uploadLogRange& range,
                      int64_t limitMs, int64_t nowMs, std::vector<std::string>& names, std::set<std::string>& seen) {
  core::LogD(inst, op, "", "afile-uplog- range %#v", rangeLiteral(range));
  // The start alone decides: a range that begins before the limit is dropped whole, even when it
  // ends after it. A start exactly at the limit is kept.
  if (range.StartTime < limitMs) {
    core::LogD(inst, op, "",
               "afile-uplog- timestamp is 3 days ago, local only save latest 3 days log files, continue");
    return;
  }
  if (range.StartTime > nowMs) {
    core::LogD(inst, op, "", "afile-uplog- timestamp is out of range, continue");
    return;
  }
  const WallTime start = fromUnixMilli(range.StartTime);
  WallTime end = start;
  // An end of 0, or one before the start, leaves `end` equal to `start`, so the range stands for a
  // single moment.
  if (range.EndTime > 0 && range.EndTime >= range.StartTime) end = fromUnixMilli(range.EndTime);
  // Steps by the hour from the start and adds the end separately. From 10:30 to 12:10 the loop
  // takes 10:30 and 11:30 and stops at 12:30; without the line after it, the log of 12:10 would be
  // missed. Names met twice are dropped by `seen`.
  for (WallTime t = start; end > t; t += std::chrono::hours(1)) appendLogFileNames(names, seen, t);
  appendLogFileNames(names, seen, end);
}

}  // namespace

// Keeps names that end in ".log" or start with "log." or "log-", in exactly this case: "a.log" and
// "log.1" stay, "a.tmp" and "a.LOG" go. A folder that cannot be read is left alone.
void deleteInvalidLogFiles(const std::string& logFolder) {
  auto names = sortedEntryNames(logFolder);
  if (!names) return;
  for (const auto& name : *names) {
    const std::string path = platform::JoinPath(logFolder, name);
    struct stat st {};
    // Only regular files are candidates, so subfolders, such as those for staged dumps and the
    // host log, and links stay.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const size_t dot = name.rfind('.');
    const bool logExtension = dot != std::string::npos && name.substr(dot) == ".log";
    if (logExtension || name.starts_with("log.") || name.starts_with("log-")) continue;
    ::unlink(path.c_str());
  }
}

// Adds both spellings of the name for this time without looking at the disk, so a listed file need
// not exist.
void appendLogFileNames(std::vector<std::string>& names, std::set<std::string>& seen, WallTime t) {
  appendOnce(names, seen, hourlyLogNameDash(t));
  appendOnce(names, seen, hourlyLogNameDot(t));
}

// Replaces what `dst` held. On failure a partial `dst` may remain, and removing it is up to the
// caller.
errs::Error copyLogFile(const std::string& src, const std::string& dst) {
  fs::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errnoError("open", src);
  fs::UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kLogCopyFileMode));
  if (out.get() < 0) return errnoError("create", dst);
  // The mode given to open applies only to a newly created file; this also narrows one that was
  // there before.
  if (::fchmod(out.get(), kLogCopyFileMode) != 0) return errnoError("chmod", dst);
  std::vector<char> buf(kLogCopyBufferBytes);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it returned data; trying again loses nothing.
      if (errno == EINTR) continue;
      return errnoError("read", src);
    }
    if (!fs::WriteAll(out.get(), std::string_view(buf.data(), static_cast<size_t>(n)))) return errnoError("write", dst);
  }
  // Some file systems report a failed write only at close, so the result is checked. release gives
  // up ownership first, or the descriptor would be closed a second time.
  if (::close(out.release()) != 0) return errnoError("close", dst);
  return nullptr;
}

// Gives the copy's name relative to the log folder, or nothing when the platform needs no copy or
// a step fails. Failures are only logged, so the upload goes on without this file. The previous
// copy is removed before the new one is made.
std::optional<std::string> copyElectronLogIfNeed(const core::CoreInstance* inst, const std::string& op,
                                                 const std::string& sharedDir) {
  const std::string plat = platform::GetMachPlat();
  if (plat != "mac" && plat != "win") return std::nullopt;
  const std::string appLogDir = platform::GetAppLogDir();
  if (appLogDir.empty()) {
    core::LogI(inst, op, "", "afile-uplog- AppLogDir is empty, skip copy electron log");
    return std::nullopt;
  }
  const std::string dstDir = platform::JoinPath(logFolderOf(sharedDir), kHostLogFolder);
  if (auto err = vylog::MakeLogDirectory(dstDir)) {
    core::LogI(inst, op, "", "afile-uplog- MkdirAll failed: %v dstLogDir=%v", err, dstDir);
    return std::nullopt;
  }
  const std::string src = hostLogSourcePath(appLogDir, logUploadNow());
  const std::string dst = platform::JoinPath(dstDir, kMainLogName);
  ::unlink(dst.c_str());
  core::LogI(inst, op, "", "afile-uplog- electron log cp-start- src: %s, dst: %s", src, dst);
  if (auto err = copyLogFile(src, dst)) {
    // A half copy is nobody's file: it would only wait for the next attempt.
    ::unlink(dst.c_str());
    core::LogI(inst, op, "", "afile-uplog- electron log cp-fail- src: %s, dst: %s err=%v", src, dst, err);
    return std::nullopt;
  }
  core::LogI(inst, op, "", "afile-uplog- electron log cp-succ- src: %s, dst: %s", src, dst);
  return std::string(kHostLogFolder) + "/" + std::string(kMainLogName);
}

// Needs the staging folder, a slash and at least one more character: for a folder "f", "f/a"
// passes, while "f/" and "fa" do not.
bool isStagedCrashDump(const std::string& name) {
  return name.size() > kCrashStagingFolder.size() + 1 && name.starts_with(kCrashStagingFolder) &&
         name[kCrashStagingFolder.size()] == '/';
}

// Passes over names that are not staged dumps, so a mixed list such as needDeletes can be given. A
// dump that cannot be moved is logged and stays in staging, and the rest are still tried.
void returnCrashDumpsToPending(const core::CoreInstance* inst, const std::string& op, const std::string& sharedDir,
                               const std::vector<std::string>& names) {
  const std::string pending = getCrashFileDir(platform::GetBaseDir());
  if (pending.empty()) return;
  const std::string staging = platform::JoinPath(logFolderOf(sharedDir), kCrashStagingFolder);
  bool pendingReady = false;
  for (const auto& name : names) {
    if (!isStagedCrashDump(name)) continue;
    const std::string file = name.substr(kCrashStagingFolder.size() + 1);
    const std::string src = platform::JoinPath(staging, file);
    struct stat st {};
    // Already gone from staging, so there is nothing to give back.
    if (::lstat(src.c_str(), &st) != 0) continue;
    // The pending folder is made at most once, and only when there really is a dump to return.
    if (!pendingReady) {
      // The crash reporter's folder may have gone meanwhile; the dumps still need a place.
      if (auto err = vylog::MakeLogDirectory(pending)) {
        core::LogE(inst, op, "", "afile-uplog-pcCrash restore err %v", err);
        return;
      }
      pendingReady = true;
    }
    // A file of the same name in the pending folder is never replaced; the staged one then stays
    // where it is.
    if (auto err = moveWithoutReplacing(src, platform::JoinPath(pending, file))) {
      core::LogE(inst, op, "", "afile-uplog-pcCrash restore err %v", err);
      continue;
    }
    core::LogD(inst, op, "", "afile-uplog-pcCrash restore ok: %v", file);
  }
}

// Empties and remakes the staging folder, then moves the pending dumps into it.
std::vector<std::string> moveElectronCrashLog(const core::CoreInstance* inst, const std::string& op,
                                              const std::string& sharedDir, const std::string& pending) {
  const std::string staging = platform::JoinPath(logFolderOf(sharedDir), kCrashStagingFolder);
  // Dumps an earlier attempt left staged (the process ended before it could finish) go back first,
  // so that emptying the folder never loses a report that was not uploaded.
  if (auto left = sortedEntryNames(staging)) {
    std::vector<std::string> staged;
    for (const auto& name : *left) {
      // The names get the staging folder in front, because returnCrashDumpsToPending accepts only
      // that form.
      if (name.ends_with(kCrashDumpSuffix)) staged.push_back(std::string(kCrashStagingFolder) + "/" + name);
    }
    returnCrashDumpsToPending(inst, op, sharedDir, staged);
  }
  std::error_code ec;
  stdfs::remove_all(staging, ec);
  if (ec) {
    core::LogD(inst, op, "", "afile-uplog-pcCrash remove failed: %v", ec.message());
  } else {
    core::LogD(inst, op, "", "afile-uplog-pcCrash remove ok: %v", staging);
  }
  if (auto err = vylog::MakeLogDirectory(staging)) {
    core::LogD(inst, op, "", "afile-uplog-pcCrash makedir failed: %v", err);
    return {};
  }
  core::LogD(inst, op, "", "afile-uplog-pcCrash makedir ok: %v", staging);
  // Read only after the leftovers went back, so dumps from an earlier attempt are picked up again
  // with the new ones.
  auto names = sortedEntryNames(pending);
  if (!names) {
    core::LogD(inst, op, "", "afile-uplog-pcCrash ReadDir err: %v %v", pending, names.error().message());
    return {};
  }
  std::vector<std::string> out;
  for (const auto& name : *names) {
    const std::string src = platform::JoinPath(pending, name);
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) {
      core::LogD(inst, op, "", "afile-uplog-pcCrash info err %v", std::string(std::strerror(errno)));
      continue;
    }
    if (!name.ends_with(kCrashDumpSuffix)) continue;
    out.push_back(std::string(kCrashStagingFolder) + "/" + name);
    if (::rename(src.c_str(), platform::JoinPath(staging, name).c_str()) != 0) {
      core::LogD(inst, op, "", "afile-uplog-pcCrash Rename err %v", errnoError("rename", src));
    }
  }
  return out;
}

// Without a pending folder there is nothing to stage, and the upload simply has no crash dumps.
std::vector<std::string> getCrashFileNamesForUpload(const core::CoreInstance* inst, const std::string& op,
                                                    const std::string& sharedDir) {
  const std::string pending = getCrashFileDir(platform::GetBaseDir());
  struct stat st {};
  if (pending.empty() || ::stat(pending.c_str(), &st) != 0) {
    core::LogD(inst, op, "", "afile-uplog-crash Failed to stat %v %v", pending, std::string(std::strerror(errno)));
    return {};
  }
  return moveElectronCrashLog(inst, op, sharedDir, pending);
}

// Fails on an empty range list. Trouble with the host log or the crash dumps only makes the result
// shorter.
std::expected<preparedLogUpload, errs::Error> prepareLogsForUpload(
    const core::CoreInstance* inst, const std::string& op, const std::string& sharedDir,
    const std::vector<std::optional<uploadLogRange>>& ranges) {
  if (ranges.empty()) return std::unexpected(errs::New("upload log range list is empty"));
  const std::optional<std::string> hostLog = copyElectronLogIfNeed(inst, op, sharedDir);
  // Must come before getLatestProfileFileNames below, so that the profiles captured now can be
  // among the latest.
  capturePprofProfiles(inst, op, sharedDir);

  // Taken once, so all ranges are measured against the same moment and the same three-day limit.
  const WallTime now = logUploadNow();
  const int64_t nowMs = unixMilli(now);
  const int64_t limitMs = unixMilli(localDaysEarlier(now, 3));
  preparedLogUpload out;
  std::set<std::string> seen;
  for (const auto& range : ranges) {
    // An empty range is skipped; if all are empty, the main log and the temporary files are still
    // collected.
    if (range) appendRangeNames(inst, op, *range, limitMs, nowMs, out.fileNames, seen);
  }
  appendOnce(out.fileNames, seen, std::string(kMainLogName));
  // Enters the name in both lists: fileNames for the upload and needDeletes for the files made or
  // moved only for it.
  auto addTemporary = [&](const std::string& name) {
    appendOnce(out.fileNames, seen, name);
    out.needDeletes.push_back(name);
  };
  // The host copy carries its folder in the name, so `seen` does not take it for the main log
  // added above.
  if (hostLog) addTemporary(*hostLog);
  for (const auto& name : getCrashFileNamesForUpload(inst, op, sharedDir)) addTemporary(name);
  for (const auto& name : getLatestProfileFileNames(inst, op, sharedDir)) addTemporary(name);
  if (out.fileNames.empty()) return std::unexpected(errs::New("get upload log file list is empty"));
  return out;
}

// Renders a list for the log: a and b give []string{"a", "b"}, and an empty list gives []string{}.
std::string stringListLiteral(const std::vector<std::string>& list) {
  std::string out = "[]string{";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += vylog::Sprintf("%q", list[i]);
  }
  return out + "}";
}

std::string rangeLiteral(const uploadLogRange& range) {
  return vylog::Sprintf("log_upload_service.uploadLogRange{StartTime:%d, EndTime:%d}", range.StartTime,
                        range.EndTime);
}

}  // namespace pc::api_impl::log_upload_service
