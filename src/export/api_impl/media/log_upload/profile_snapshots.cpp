/*
 * Writes three files describing the running process and finds the newest file in each of their
 * folders. capturePprofProfiles pairs each SnapshotKind with a callback producing its bytes;
 * recoverProfileWrite builds the path and contains exceptions, and writeSnapshot creates the file,
 * runs the callback and writes its result. The lookup goes only by what is on disk, so files of
 * earlier runs count too, and a capture must finish first for its files to be found.
 */
#include "export/api_impl/media/log_upload/profile_snapshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>

#include "compat/fs/unique_fd.h"
#include "compat/fs/write_all.h"
#include "compat/platform/env.h"
#include "export/api_impl/core/instance/instance_log.h"
#include "export/api_impl/media/log_upload/log_upload_paths.h"
#include "export/api_impl/media/log_upload/process_memory.h"
#include "vylog/hooks.h"

namespace pc::api_impl::log_upload_service {
namespace {

constexpr mode_t kSnapshotFileMode = 0600;

struct SnapshotKind {
  std::string_view word;    // in the log lines
  std::string_view folder;  // below the log folder
  std::string_view prefix;
  std::string_view suffix;
};
constexpr SnapshotKind kHeapSnapshot{"heap", kHeapProfileFolder, "heap_profile_", ".pprof"};
constexpr SnapshotKind kTaskSnapshot{"task", kTaskProfileFolder, "task_", ".txt"};
constexpr SnapshotKind kMemStatsSnapshot{"mem_stats", kMemStatsFolder, "mem_stats_", ".txt"};

using SnapshotContent = std::function<std::expected<std::string, errs::Error>(const std::string& path)>;

errs::Error writeAll(int fd, std::string_view bytes) {
  if (!fs::WriteAll(fd, bytes)) return errs::New(std::string("write: ") + std::strerror(errno));
  return nullptr;
}

void writeSnapshot(const core::CoreInstance* inst, const std::string& op, const std::string& dir,
                   const std::string& path, const SnapshotKind& kind, const SnapshotContent& content) {
  const std::string w(kind.word);
  if (auto err = vylog::MakeLogDirectory(dir)) {
    core::LogE(inst, op, "", "afile-uplog-profile mkdir " + w + " dir err=%v path=%v", err, dir);
    return;
  }
  // O_NOFOLLOW makes the open fail on a link at this name instead of writing to its target. A
  // second snapshot with the same stamp truncates the first.
  fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kSnapshotFileMode));
  // A file that already existed keeps its old mode through open, so the mode is set again before
  // any content goes in.
  if (fd.get() < 0 || ::fchmod(fd.get(), kSnapshotFileMode) != 0) {
    core::LogE(inst, op, "", "afile-uplog-profile create " + w + " file err=%v path=%v",
               std::string(std::strerror(errno)), path);
    return;
  }
  auto bytes = content(path);
  errs::Error err = bytes ? writeAll(fd.get(), *bytes) : bytes.error();
  // close can report a write error held back until now, so its result counts. release gives up the
  // descriptor first, so that the destructor does not close it again.
  if (!err && ::close(fd.release()) != 0) err = errs::New(std::string("close: ") + std::strerror(errno));
  if (err) {
    core::LogE(inst, op, "", "afile-uplog-profile write " + w + " err=%v path=%v", err, path);
    return;
  }
  core::LogD(inst, op, "", "afile-uplog-profile write " + w + " ok path=%v", path);
}

// Catches a failure escaping a writer, so that a snapshot never stops the upload.
void recoverProfileWrite(const core::CoreInstance* inst, const std::string& op, const std::string& sharedDir,
                         const SnapshotKind& kind, const SnapshotContent& content) {
  const std::string dir = platform::JoinPath(logFolderOf(sharedDir), kind.folder);
  const std::string path = platform::JoinPath(
      dir, std::string(kind.prefix) + localSnapshotStamp(logUploadNow()) + std::string(kind.suffix));
  try {
    writeSnapshot(inst, op, dir, path, kind, content);
  } catch (const std::exception& e) {
    core::LogE(inst, op, "", "afile-uplog-profile write %s panic=%v path=%v", kind.word, std::string(e.what()), path);
  } catch (...) {
    core::LogE(inst, op, "", "afile-uplog-profile write %s panic=%v path=%v", kind.word, "unknown failure", path);
  }
}

}  // namespace

void capturePprofProfiles(const core::CoreInstance* inst, const std::string& op, const std::string& sharedDir) {
  // There is no collector to force here: the figures are read as they are.
  const ProcessMemory mem = readProcessMemory();
  // The callbacks capture locals by reference, which holds because each runs before
  // recoverProfileWrite returns. This one uses the figures read at the top.
  recoverProfileWrite(inst, op, sharedDir, kHeapSnapshot,
                      [&](const std::string&) { return heapProfileBytes(mem, logUploadNow()); });
  recoverProfileWrite(inst, op, sharedDir, kTaskSnapshot,
                      [&](const std::string& path) -> std::expected<std::string, errs::Error> {
                        TaskSnapshot snap = taskSnapshotText();
                        if (snap.listError) {
                          core::LogE(inst, op, "", "afile-uplog-profile lookup task profile err=%v path=%v",
                                     snap.listError, path);
                        }
                        // A member is not moved from implicitly on return; without std::move the
                        // text would be copied.
                        return std::move(snap.text);
                      });
  recoverProfileWrite(inst, op, sharedDir, kMemStatsSnapshot,
                      [&](const std::string&) -> std::expected<std::string, errs::Error> {
                        // Read afresh, so these totals can differ from those in the heap profile.
                        return memStatsText(readProcessMemory(), logUploadNow());
                      });
}

std::string getLatestFilePathInDir(const core::CoreInstance* inst, const std::string& op, const std::string& folder) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> names;
  // A failed step sets ec instead of throwing, and the check after the loop then drops the names
  // gathered so far.
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    // A folder not yet created is an ordinary case and gives an empty result without a log line.
    if (ec != std::errc::no_such_file_or_directory) {
      core::LogD(inst, op, "", "afile-uplog-profile ReadDir err=%v dir=%v", ec.message(), folder);
    }
    return {};
  }
  // Directory order is unspecified; sorting makes the choice among equal times repeatable.
  std::sort(names.begin(), names.end());
  std::string newest;
  struct timespec newestTime {};
  for (const auto& name : names) {
    const std::string path = platform::JoinPath(folder, name);
    struct stat st {};
    // A file gone since the listing is skipped; lstat judges a link as itself, so the next check
    // drops it.
    if (::lstat(path.c_str(), &st) != 0) {
      core::LogD(inst, op, "", "afile-uplog-profile Info err=%v dir=%v file=%v", std::string(std::strerror(errno)),
                 folder, name);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // Strictly newer: within the same second, 7 ns beats 5 ns, but a second file at 7 ns does not
    // replace the first. The empty check admits the first regular file whatever its time.
    const bool newer = newest.empty() || st.st_mtim.tv_sec > newestTime.tv_sec ||
                       (st.st_mtim.tv_sec == newestTime.tv_sec && st.st_mtim.tv_nsec > newestTime.tv_nsec);
    if (!newer) continue;
    newest = path;
    newestTime = st.st_mtim;
  }
  return newest;
}

std::vector<std::string> getLatestProfileFileNames(const core::CoreInstance* inst, const std::string& op,
                                                   const std::string& sharedDir) {
  std::vector<std::string> out;
  for (std::string_view folder : {kHeapProfileFolder, kTaskProfileFolder, kMemStatsFolder}) {
    const std::string path = getLatestFilePathInDir(inst, op, platform::JoinPath(logFolderOf(sharedDir), folder));
    if (path.empty()) continue;
    // Relative to the log folder with a forward slash, the form in which log_zip compares selected
    // names.
    out.push_back(std::string(folder) + "/" + std::filesystem::path(path).filename().string());
  }
  return out;
}

}  // namespace pc::api_impl::log_upload_service
