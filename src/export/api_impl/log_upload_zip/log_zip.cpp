/*
 * Builds an uncompressed zip of a folder tree with libzip. zipFileNamesInDir creates the target
 * with a private mode, opens it as an archive, lets zipPathInDir register the entries recursively
 * and then closes it, which is when file contents are read. LogZipWalk carries the archive, root
 * and selection through the recursion. The first error ends the walk, and the owning pointer then
 * discards the pending archive.
 */
#include "export/api_impl/log_upload_zip/log_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "compat/fs/unique_fd.h"
#include "export/api_impl/core/instance_log.h"

namespace pc::api_impl::log_upload_zip {
namespace {

namespace stdfs = std::filesystem;

constexpr mode_t kLogZipFileMode = 0600;

// Drops an unfinished archive without writing it. A successful zip_close frees the handle itself,
// so the pointer must be released after that, not discarded.
struct LogZipDiscard {
  void operator()(zip_t* za) const {
    if (za) zip_discard(za);
  }
};
using LogZipPtr = std::unique_ptr<zip_t, LogZipDiscard>;

// The reason is read from the archive handle, so this has to be called before the handle is closed
// or discarded.
errs::Error logZipError(zip_t* za, const std::string& what) {
  return errs::New(what + ": " + (za ? zip_strerror(za) : "zip failure"));
}

// Holds references and a borrowed handle, so the caller's texts, set and archive must outlive the
// walk.
struct LogZipWalk {
  const core::CoreInstance* inst;
  const std::string& op;
  const stdfs::path& root;
  const std::set<std::string>& selected;
  zip_t* za;
};

// A regular file is listed only when selected (`shouldSkipZipFile`).
bool shouldSkipZipFile(const LogZipWalk& w, const std::string& rel) { return !w.selected.contains(rel); }

// The entry's header: its name, modification time and the permission and type bits.
errs::Error buildZipFileHeader(zip_t* za, zip_int64_t idx, const std::string& rel, const struct stat& st) {
  // Takes the raw result of an add call, so a failed add may be passed straight in;
  // writeEmptyEntry relies on this.
  if (idx < 0) return logZipError(za, "add " + rel);
  const auto u = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(za, u, ZIP_CM_STORE, 0) != 0) return logZipError(za, "store " + rel);
  zip_file_set_mtime(za, u, st.st_mtime, 0);
  // For Unix entries the mode sits in the upper 16 bits: a regular file with 0644 has mode 0x81A4,
  // stored as 0x81A40000.
  zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(st.st_mode) << 16);
  return nullptr;
}

// The file's bytes are read from disk while the archive is finished, never held in memory.
errs::Error writeFileToZip(const LogZipWalk& w, const stdfs::path& path, const std::string& rel,
                           const struct stat& st) {
  core::LogD(w.inst, w.op, "", "afile-uplog open file %v", path.string());
  // Opened once here so a file that cannot be read ends the walk now, not at the finish.
  fs::UniqueFd probe(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // O_NOFOLLOW makes this fail when the name has turned into a link since lstat. The descriptor is
  // only a test; libzip opens the path itself.
  if (probe.get() < 0) return errs::New("open " + path.string() + ": " + std::strerror(errno));
  zip_source_t* src = zip_source_file(w.za, path.c_str(), 0, -1);
  if (!src) return logZipError(w.za, "open " + path.string());
  const zip_int64_t idx = zip_file_add(w.za, rel.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // libzip takes over the source only when the add succeeds. After a failure it is still ours
    // and would leak; freeing it after a success would release it twice.
    zip_source_free(src);
    return logZipError(w.za, "add " + rel);
  }
  if (auto err = buildZipFileHeader(w.za, idx, rel, st)) return err;
  core::LogD(w.inst, w.op, "", "afile-uplog zip file ok for %s size=%d", rel, static_cast<int64_t>(st.st_size));
  return nullptr;
}

// A header without content: folders, links and anything else that is not a regular file.
errs::Error writeEmptyEntry(const LogZipWalk& w, const std::string& rel, const struct stat& st) {
  zip_int64_t idx = -1;
  if (S_ISDIR(st.st_mode)) {
    idx = zip_dir_add(w.za, rel.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    // A source of zero bytes needs no buffer. A link is thus kept as a name, time and mode,
    // without its target.
    zip_source_t* src = zip_source_buffer(w.za, nullptr, 0, 0);
    if (!src) return logZipError(w.za, "empty " + rel);
    idx = zip_file_add(w.za, rel.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) zip_source_free(src);
  }
  return buildZipFileHeader(w.za, idx, rel, st);
}

// Handles one folder level. Each subfolder is entered right after its own entry, so a parent
// precedes its children in the archive.
errs::Error zipPathInDir(const LogZipWalk& w, const stdfs::path& dir) {
  std::error_code ec;
  std::vector<stdfs::path> children;
  // The error code forms keep the iterator from throwing; a failed step ends the loop and is
  // reported just below, so a partly read folder is not taken for a full one.
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  if (ec) return errs::New("read " + dir.string() + ": " + ec.message());
  // Directory order is unspecified; sorting gives the same tree the same entry order.
  std::sort(children.begin(), children.end());
  for (const auto& p : children) {
    struct stat st {};
    // lstat describes a link itself, so a link to a folder is not seen as a folder and cannot lead
    // the recursion outside the root or into a loop.
    if (::lstat(p.c_str(), &st) != 0) return errs::New("stat " + p.string() + ": " + std::strerror(errno));
    // With root /logs, the file /logs/a/b.log becomes "a/b.log" and the folder /logs/a becomes
    // "a/". Selected names are compared with exactly this form.
    std::string rel = p.lexically_relative(w.root).generic_string();
    if (S_ISDIR(st.st_mode)) rel += '/';
    errs::Error err;
    if (S_ISREG(st.st_mode)) {
      if (!shouldSkipZipFile(w, rel)) err = writeFileToZip(w, p, rel, st);
    } else {
      err = writeEmptyEntry(w, rel, st);
    }
    if (err) return err;
    if (S_ISDIR(st.st_mode)) {
      if (auto sub = zipPathInDir(w, p)) return sub;
    }
  }
  return nullptr;
}

}  // namespace

std::expected<int64_t, errs::Error> zipFileNamesInDir(const core::CoreInstance* inst, const std::string& op,
                                                     const std::string& folder, const std::vector<std::string>& names,
                                                     const std::string& archivePath) {
  {
    // Made private before the archive library writes it: it keeps the mode of the file it replaces.
    fs::UniqueFd created(
        ::open(archivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kLogZipFileMode));
    if (created.get() < 0) return std::unexpected(errs::New("create " + archivePath + ": " + std::strerror(errno)));
    // The mode given to open applies only to a newly created file and is narrowed by the umask;
    // this also sets it on a file that was already there.
    if (::fchmod(created.get(), kLogZipFileMode) != 0) {
      return std::unexpected(errs::New("chmod " + archivePath + ": " + std::strerror(errno)));
    }
  }
  const std::set<std::string> selected(names.begin(), names.end());
  int openError = 0;
  // ZIP_TRUNCATE makes libzip ignore the present content instead of reading the empty file as an
  // archive. No handle exists on failure, hence the separate error number.
  LogZipPtr za(zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
  if (!za) return std::unexpected(errs::New("open archive " + archivePath + ": error " + std::to_string(openError)));
  const stdfs::path root(folder);
  const LogZipWalk walk{inst, op, root, selected, za.get()};
  if (auto err = zipPathInDir(walk, root)) return std::unexpected(err);
  // Happens when the folder has no subfolders, links or other special entries and none of its
  // regular files is selected.
  if (zip_get_num_entries(za.get(), 0) == 0) {
    // The library writes no file for an archive without entries; the empty archive is its end record.
    za.reset();
    static constexpr unsigned char kEmptyLogZip[22] = {0x50, 0x4b, 0x05, 0x06};
    fs::UniqueFd out(::open(archivePath.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    // A short write counts as a failure too, since a partial record is no readable archive.
    if (out.get() < 0 || ::write(out.get(), kEmptyLogZip, sizeof kEmptyLogZip) != sizeof kEmptyLogZip) {
      return std::unexpected(errs::New("write " + archivePath + ": " + std::strerror(errno)));
    }
  } else if (zip_close(za.get()) != 0) {
    // After a failed close the handle is still valid: the reason is read from it and the owning
    // pointer discards it on return.
    auto err = logZipError(za.get(), "close");
    core::LogD(inst, op, "", "afile-uplog zip close err=%v", err);
    return std::unexpected(err);
  } else {
    (void)za.release();
  }
  struct stat st {};
  // Measured after the close, so the size covers headers and the directory as well as contents; an
  // archive without entries gives 22.
  if (::stat(archivePath.c_str(), &st) != 0) {
    return std::unexpected(errs::New("stat " + archivePath + ": " + std::strerror(errno)));
  }
  return static_cast<int64_t>(st.st_size);
}

}  // namespace pc::api_impl::log_upload_zip
