/*
 * Writes download files so that a reader finds them whole or not at all, and joins finished parts
 * into one destination. AtomicFileWriter and DownloadTempFile both own a temporary name, rename it
 * on success and unlink it in the destructor otherwise. The join first checks the whole catalog
 * against the part files on disk, then copies them in that order through one shared buffer. Unlike
 * the two classes it writes straight to the destination, so each of its failures has to remove
 * that file.
 */
#include "export/api_impl/media/object_download/part_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "compat/errcode/errcode.h"
#include "compat/fs/file_modes.h"
#include "compat/fs/write_all.h"
#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "vylog/vylog.h"

namespace pc::api_impl::file_object_download {
namespace {

constexpr size_t kMergeSlice = 256 * 1024;
constexpr mode_t kPartFileMode = 0644;

using msg_chunk_local_ex::downloadChunkPart;

std::string dlParentOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// A bare file name has no parent and needs no directory.
errs::Error makeDlParent(const std::string& path) {
  const std::string parent = dlParentOf(path);
  if (parent.empty()) return nullptr;
  return media_temp::makeDirs(parent);
}

errs::Error refuseJoin(std::string_view why, std::string_view objectId) {
  vylog::Warn(nullptr, "objectDownload merge refused: " + std::string(why), nullptr,
              {"objectId", std::string(objectId)});
  return errcode::New(errcode::kObjLocal);
}

// The parts in join order, checked against each other and their files; the total of the parts.
std::expected<int64_t, errs::Error> checkedJoin(std::string_view objectId, const std::vector<downloadChunkPart>& parts,
                                                std::vector<std::string>& files) {
  int64_t end = 0;
  // `end` is where the next part must start. Parts (0, 100 bytes) and (100, 50 bytes) give 150; a
  // second offset of 120 is a gap, and 80 is an overlap.
  for (const auto& p : parts) {
    if (p.partOffset != end) return std::unexpected(refuseJoin(p.partOffset > end ? "gap" : "overlap", objectId));
    const std::string file = media_cas::mediaPartStagingFile(objectId, p.objectKey);
    if (file.empty()) return std::unexpected(refuseJoin("no part file name", objectId));
    // Refuses sizes of 0 or less too, so `end` grows with each accepted part.
    if (!partFileReady(file, p.plainSize)) return std::unexpected(refuseJoin("part file size", objectId));
    files.push_back(file);
    end += p.plainSize;
  }
  return end;
}

errs::Error copyInto(int out, const std::string& dest, const std::string& file, std::vector<char>& buf) {
  fs::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return downloadFileError("open", file);
  return appendRestOfFile(in.get(), file, out, dest, buf);
}

}  // namespace

// Reads errno, so it must be called right after the failing system call, before cleanup can change
// it.
errs::Error downloadFileError(std::string_view what, const std::string& path) {
  return errs::New(std::string(what) + " " + path + ": " + std::strerror(errno));
}

errs::Error writeAllToFd(int fd, std::string_view bytes, const std::string& path) {
  return fs::WriteAll(fd, bytes) ? nullptr : downloadFileError("write", path);
}

// `buf` must not be empty: a read of 0 bytes returns 0, which would pass for the end of the file.
errs::Error appendRestOfFile(int in, const std::string& inPath, int out, const std::string& outPath,
                             std::vector<char>& buf) {
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      // Interrupted by a signal before any byte was read, so the same read is tried again.
      if (errno == EINTR) continue;
      return downloadFileError("read", inPath);
    }
    if (n == 0) return nullptr;
    if (auto err = writeAllToFd(out, std::string_view(buf.data(), static_cast<size_t>(n)), outPath)) return err;
  }
}

// temp_ is built from path_, which works because path_ is declared first in the class.
AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)), temp_(path_ + ".tmp") {}

// After a commit the temporary name no longer belongs to this writer, so it is left alone.
AtomicFileWriter::~AtomicFileWriter() {
  fd_.reset();
  if (!committed_) ::unlink(temp_.c_str());
}

errs::Error AtomicFileWriter::Open() {
  if (auto err = makeDlParent(path_)) return err;
  // O_TRUNC drops what an earlier attempt left under this name, and O_NOFOLLOW makes the open fail
  // if the name is a symbolic link. The name is fixed per path, so two writers for one path must
  // not run at the same time.
  fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPartFileMode));
  if (fd_.get() < 0) return downloadFileError("open", temp_);
  written_ = 0;
  return nullptr;
}

errs::Error AtomicFileWriter::Append(std::string_view bytes) {
  if (fd_.get() < 0) return errs::New("write " + temp_ + ": not open");
  if (auto err = writeAllToFd(fd_.get(), bytes, temp_)) return err;
  written_ += static_cast<int64_t>(bytes.size());
  return nullptr;
}

errs::Error AtomicFileWriter::Commit() {
  if (fd_.get() < 0) return errs::New("write " + temp_ + ": not open");
  // A delayed write error may only show at close, so the result is checked before the rename.
  // release() gives up the descriptor first, so the destructor won't close it again.
  if (::close(fd_.release()) != 0) return downloadFileError("close", temp_);
  (void)fs::EnsureWritableForReplace(path_);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return downloadFileError("rename", temp_);
  // Set only after the rename; a Commit that failed earlier leaves the temporary file to the
  // destructor.
  committed_ = true;
  return nullptr;
}

errs::Error writePartFileAtomic(const std::string& path, std::string_view bytes) {
  AtomicFileWriter w(path);
  if (auto err = w.Open()) return err;
  if (auto err = w.Append(bytes)) return err;
  return w.Commit();
}

DownloadTempFile::DownloadTempFile(std::string path) : path_(std::move(path)) { ::unlink(path_.c_str()); }

std::expected<DownloadTempFile, errs::Error> DownloadTempFile::UniqueBeside(const std::string& finalPath) {
  static constexpr std::string_view kUniqueTail = ".XXXXXX.tmp";
  DownloadTempFile temp;
  std::string name = finalPath + std::string(kUniqueTail);
  // The 4 is the length of the ".tmp" suffix that mkostemps must leave as it is; the six X before
  // it are replaced in place. The created file keeps the name reserved after the descriptor is
  // closed.
  const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return std::unexpected(downloadFileError("create", name));
  ::close(fd);
  // Set only once the file exists, so on the failure path above the destructor has nothing to
  // unlink.
  temp.path_ = std::move(name);
  return temp;
}

DownloadTempFile::~DownloadTempFile() {
  if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

// Emptying the source's path leaves one owner; otherwise the moved-from object would delete the
// file when it goes.
DownloadTempFile::DownloadTempFile(DownloadTempFile&& o) noexcept
    : path_(std::exchange(o.path_, std::string())), kept_(o.kept_) {}

// rename works only within one file system, which a file made by UniqueBeside meets by lying next
// to its final path. After a failure the file is still removed by the destructor.
errs::Error DownloadTempFile::RenameTo(const std::string& finalPath) {
  if (::rename(path_.c_str(), finalPath.c_str()) != 0) return downloadFileError("rename", path_);
  kept_ = true;
  return nullptr;
}

bool partFileReady(const std::string& path, int64_t plainSize) {
  if (path.empty() || plainSize <= 0) return false;
  // stat follows links, so a link to a file of the right size counts as ready.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return static_cast<int64_t>(st.st_size) == plainSize;
}

errs::Error mergePartFilesToDest(std::string_view objectId, const msg_chunk_local_ex::downloadChunkLocal& catalog,
                                 const std::string& dest, std::optional<int64_t> expectedTotal) {
  // The error argument is built before the body runs, so unlink can't disturb the errno it
  // reports.
  auto fail = [&](errs::Error err) {
    ::unlink(dest.c_str());
    return err;
  };
  if (catalog.parts.empty()) return fail(refuseJoin("empty catalog", objectId));
  std::vector<downloadChunkPart> parts = catalog.parts;
  std::stable_sort(parts.begin(), parts.end(), [](const downloadChunkPart& a, const downloadChunkPart& b) {
    // Equal offsets never join, whatever the index order: sizes must be above 0, so the second
    // part is refused as an overlap.
    return a.partOffset != b.partOffset ? a.partOffset < b.partOffset : a.partIndex < b.partIndex;
  });
  std::vector<std::string> files;
  auto total = checkedJoin(objectId, parts, files);
  if (!total) return fail(total.error());
  // An expected total of 0 or less counts as unknown and isn't compared.
  if (expectedTotal && *expectedTotal > 0 && *total != *expectedTotal) {
    return fail(refuseJoin("total differs from the object's size", objectId));
  }
  if (auto err = makeDlParent(dest)) return fail(err);
  if (auto err = fs::EnsureWritableForReplace(dest)) return fail(err);
  // Truncates only after all the checks have passed.
  fs::UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, fs::kReadWriteFileMode));
  if (out.get() < 0) return fail(downloadFileError("open", dest));
  std::vector<char> buf(kMergeSlice);
  for (const auto& file : files) {
    if (auto err = copyInto(out.get(), dest, file, buf)) return fail(err);
  }
  if (::close(out.release()) != 0) return fail(downloadFileError("close", dest));
  return nullptr;
}

}  // namespace pc::api_impl::file_object_download
