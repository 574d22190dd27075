/*
 * Packs a folder into one zip archive, unpacks such an archive into a target folder, and lists a
 * folder's direct entries. Packing gathers the paths with collectEntries, addEntries registers
 * them in the open archive, and zip_close then reads the files and writes the result. Unpacking
 * clears the target, then unpackEntries checks an entry's name and place before writeEntry streams
 * its bytes out under a running total. The three routes share shouldSkipFolderEntry as their rule
 * for names to leave out. Errors come back as values, and ZipPtr discards an archive that was not
 * closed.
 */
#include "export/api_impl/media/folder_zip/folder_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "compat/errcode/errcode.h"
#include "compat/fs/file_modes.h"
#include "compat/fs/unique_fd.h"
#include "compat/fs/write_all.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/file_profile.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::folder_zip {
namespace {

namespace stdfs = std::filesystem;

constexpr mode_t kUnpackedDirMode = 0755;
constexpr mode_t kUnpackedFileMode = 0644;
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * 1024;
constexpr uint64_t kGiB = kMiB * 1024;
// The end-of-central-directory record of an archive without entries: the zip library writes no
// file at all for an empty archive, but an empty folder is still sent as one.
constexpr unsigned char kEmptyArchive[22] = {0x50, 0x4b, 0x05, 0x06};

errs::Error args() { return errcode::NewArgs(); }

// Takes the library's last message from the handle, so it must run while `za` is still open; a
// null handle gives a general text.
errs::Error zipError(zip_t* za, std::string_view what) {
  return errs::New(std::string(what) + ": " + (za ? zip_strerror(za) : "zip failure"));
}

// Discards instead of closing: an early return while packing drops the pending entries and writes
// nothing to the archive's path.
struct ZipCloser {
  void operator()(zip_t* za) const {
    if (za) zip_discard(za);
  }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Compares whole path components, so "/a/docs2" is not inside "/a/docs" although the text begins
// alike. Neither path is resolved here; links and ".." must be gone from both before the call.
bool pathInside(const stdfs::path& root, const stdfs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// The folder's kept entries below the root, in lexical order, skipped names with their subtree.
errs::Error collectEntries(const stdfs::path& dir, const stdfs::path& root, std::vector<stdfs::path>& out) {
  std::error_code ec;
  std::vector<stdfs::path> names;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path());
  }
  if (ec) return errs::New("cannot read " + dir.string() + ": " + ec.message());
  // Directory order is unspecified; sorting gives the same entry order for the same folder.
  std::sort(names.begin(), names.end());
  for (const auto& p : names) {
    if (shouldSkipFolderEntry(p.filename().string())) continue;
    // The folder goes in before its children, and one without kept children still gets an entry of
    // its own.
    out.push_back(p);
    // Looks at the entry itself, not a link's target, so a link to a folder is never descended
    // into and cannot cause an endless walk.
    const auto st = stdfs::symlink_status(p, ec);
    if (!ec && stdfs::is_directory(st)) {
      if (auto err = collectEntries(p, root, out)) return err;
    }
  }
  return nullptr;
}

errs::Error writeEmptyArchive(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(kEmptyArchive), sizeof kEmptyArchive);
  out.close();
  // The state is read after close, so a failed flush counts as a failure too.
  return out ? nullptr : errs::New("cannot write " + path);
}

errs::Error addEntries(zip_t* za, const stdfs::path& root, const std::vector<stdfs::path>& entries,
                       int64_t* added) {
  std::error_code ec;
  const stdfs::path canonicalRoot = stdfs::canonical(root, ec);
  for (const auto& p : entries) {
    // Names are relative to the packed folder: with root "/a/docs", the file "/a/docs/x/y.txt" is
    // stored as "x/y.txt", without "docs".
    const std::string rel = p.lexically_relative(root).generic_string();
    stdfs::path source = p;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return errs::New("cannot examine " + p.string() + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
      // A peer must get nothing from outside the folder the user sent.
      source = stdfs::canonical(p, ec);
      // The stat call refills `st` from the link's target, so the type check, time and mode used
      // below are those of the real file. A link to a folder fails the regular-file test and is
      // left out.
      if (ec || !pathInside(canonicalRoot, source) || ::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        vylog::Info(nullptr, "folder-zip link left out", {"path", p.string()});
        ec.clear();
        continue;
      }
    }
    zip_int64_t idx = -1;
    if (S_ISDIR(st.st_mode)) {
      idx = zip_dir_add(za, rel.c_str(), ZIP_FL_ENC_UTF_8);
      if (idx < 0) return zipError(za, "add " + rel);
    } else if (S_ISREG(st.st_mode)) {
      // Only registers the file; the library reads its bytes at zip_close, so the file must stay
      // in place until then.
      zip_source_t* src = zip_source_file(za, source.c_str(), 0, -1);
      if (!src) return zipError(za, "open " + source.string());
      idx = zip_file_add(za, rel.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (idx < 0) {
        // A successful zip_file_add takes over the source; only after a failure is it still ours
        // to free.
        zip_source_free(src);
        return zipError(za, "add " + rel);
      }
      if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) {
        return zipError(za, "compress " + rel);
      }
    } else {
      continue;  // pipes, sockets and devices are not files to send
    }
    const auto u = static_cast<zip_uint64_t>(idx);
    zip_file_set_mtime(za, u, st.st_mtime, 0);
    // The Unix mode sits in the upper 16 bits: a folder with mode 040755 (0x41ED) is stored as
    // 0x41ED0000. unpackEntries shifts it back.
    zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(st.st_mode) << 16);
    ++*added;
  }
  return nullptr;
}

// One entry's bytes into a new file, counting what it inflates against the limit.
errs::Error writeEntry(zip_t* za, zip_uint64_t idx, const stdfs::path& dest, int64_t& inflated) {
  zip_file_t* zf = zip_fopen_index(za, idx, 0);
  if (!zf) return zipError(za, "open entry");
  // O_NOFOLLOW refuses a link as the last path component. O_TRUNC means that of two entries with
  // the same name, the later one's bytes remain.
  fs::UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kUnpackedFileMode));
  errs::Error err;
  if (out.get() < 0) err = errs::New("create " + dest.string() + ": " + std::strerror(errno));
  char buf[1 << 16];
  // Failures are kept in `err` instead of returning at once, so that zip_fclose below runs on
  // every way out of the loop.
  while (!err) {
    const zip_int64_t n = zip_fread(zf, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      err = errs::New("read entry " + dest.filename().string() + ": " + zip_file_strerror(zf));
      break;
    }
    // `inflated` belongs to the caller and runs on over all entries, so the limit holds for the
    // whole archive. It counts bytes really produced, not sizes the archive declares, and is
    // tested before the chunk is written.
    inflated += n;
    if (inflated > unpackLimits().maxInflatedBytes) {
      err = args();
      break;
    }
    if (!fs::WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)))) {
      err = errs::New("write " + dest.string() + ": " + std::strerror(errno));
    }
  }
  zip_fclose(zf);
  // The mode given to open is narrowed by the umask; this sets exactly 0644.
  if (!err && ::fchmod(out.get(), kUnpackedFileMode) != 0) err = errs::New("chmod " + dest.string());
  return err;
}

errs::Error unpackEntries(zip_t* za, const stdfs::path& target) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return zipError(za, "read archive");
  // Refused before anything is written; with the default limit 200000 entries pass and 200001 do
  // not.
  if (count > unpackLimits().maxEntries) return args();
  const std::string prefix = target.string() + "/";
  int64_t inflated = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za, idx, ZIP_FL_ENC_GUESS);
    if (!raw) return zipError(za, "read entry name");
    std::string name(raw);
    // Cuts the name down to its last component for the skip rule: "a/b/" and "a/b" both give "b".
    std::string_view last = name;
    while (!last.empty() && last.back() == '/') last.remove_suffix(1);
    if (const auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    if (shouldSkipFolderEntry(last)) continue;
    // Joined as text, so an entry named from the root still lands inside the target.
    const stdfs::path dest = stdfs::path(prefix + name).lexically_normal();
    std::string destText = dest.string();
    while (destText.size() > 1 && destText.back() == '/') destText.pop_back();
    // The prefix ends in a slash, so a sibling such as "/m/x2" does not pass for a path below
    // "/m/x".
    if (destText != target.string() && !destText.starts_with(prefix)) return args();
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, idx, 0, &opsys, &attributes);
    // The upper bits are a Unix mode only when the entry says it was made on Unix; otherwise the
    // mode is 0 and just a trailing slash marks a folder.
    const mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    std::error_code ec;
    if (name.ends_with('/') || S_ISDIR(mode)) {
      stdfs::create_directories(destText, ec);
      if (ec) return errs::New("mkdir " + destText + ": " + ec.message());
      ::chmod(destText.c_str(), kUnpackedDirMode);
      continue;
    }
    const stdfs::path destPath(destText);
    // An archive may name a file without an entry for its folder, or before it, so the parents are
    // made here.
    stdfs::create_directories(destPath.parent_path(), ec);
    if (ec) return errs::New("mkdir " + destPath.parent_path().string() + ": " + ec.message());
    // A link entry becomes a plain file holding its text: nothing unpacked is ever a link.
    if (auto err = writeEntry(za, idx, destPath, inflated)) return err;
  }
  return nullptr;
}

}  // namespace

// One object for the whole process, handed out by reference: a changed limit applies to later
// checks, even in an unpacking already under way.
UnpackLimits& unpackLimits() {
  static UnpackLimits limits;
  return limits;
}

// The blank test must come first, because front() on an empty name is undefined.
bool shouldSkipFolderEntry(std::string_view name) { return text::IsBlank(name) || name.front() == '.'; }

std::expected<int64_t, errs::Error> folderToZip(std::string_view folder, std::string_view zipPath) {
  const std::string dir = text::Trimmed(folder);
  if (dir.empty()) return std::unexpected(args());
  struct stat st {};
  // Follows links, so a folder given through a link is accepted.
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errcode::New(errcode::kFolderGone));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errcode::New(errcode::kFileLocal));
  const std::string archive(zipPath);
  if (auto parent = stdfs::path(archive).parent_path(); !parent.empty()) {
    std::error_code ec;
    stdfs::create_directories(parent, ec);
    if (ec) return std::unexpected(errs::New("mkdir " + parent.string() + ": " + ec.message()));
  }
  std::vector<stdfs::path> entries;
  // Runs before the archive is opened, so an unreadable folder ends the call without touching an
  // archive already at that path.
  if (auto err = collectEntries(dir, dir, entries)) return std::unexpected(err);
  int error = 0;
  ZipPtr za(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!za) return std::unexpected(errs::New("open archive " + archive + ": error " + std::to_string(error)));
  int64_t added = 0;
  if (auto err = addEntries(za.get(), dir, entries, &added)) return std::unexpected(err);
  if (added == 0) {
    // Drops the library's handle before the same path is written by hand.
    za.reset();
    if (auto err = writeEmptyArchive(archive)) return std::unexpected(err);
  } else {
    // A failed close leaves the handle open, so its message can still be read and ZipPtr still
    // discards it. A successful close frees it, hence the release.
    if (zip_close(za.get()) != 0) return std::unexpected(zipError(za.get(), "write archive"));
    (void)za.release();
  }
  std::error_code ec;
  const auto size = stdfs::file_size(archive, ec);
  if (ec) return std::unexpected(errs::New("archive size: " + ec.message()));
  return static_cast<int64_t>(size);
}

errs::Error zipToFolder(std::string_view zipPath, std::string_view target) {
  const std::string archive = text::Trimmed(zipPath);
  const std::string targetText = text::Trimmed(target);
  if (archive.empty() || targetText.empty()) return args();
  int error = 0;
  // Opened before the target is touched: an archive that cannot be opened leaves the old folder as
  // it was.
  ZipPtr za(zip_open(archive.c_str(), ZIP_RDONLY, &error));
  if (!za) return errs::New("open archive " + archive + ": error " + std::to_string(error));
  // Normalizing "/m/x/" keeps the trailing slash; it is cut because unpackEntries adds its own
  // when it builds the prefix.
  std::string cleaned = stdfs::path(targetText).lexically_normal().string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  const stdfs::path dest(cleaned);
  std::error_code ec;
  // Checks the path itself, so a link whose target is gone also counts as existing and is removed.
  if (stdfs::exists(stdfs::symlink_status(dest, ec))) {
    (void)fs::ChmodTreeReadWrite(cleaned);
    stdfs::remove_all(dest, ec);
    if (ec) return errs::New("remove " + cleaned + ": " + ec.message());
  }
  stdfs::create_directories(dest, ec);
  if (ec) return errs::New("mkdir " + cleaned + ": " + ec.message());
  ::chmod(dest.c_str(), kUnpackedDirMode);
  if (auto err = unpackEntries(za.get(), dest)) {
    // Half a folder would pass for a stored one at the next attempt.
    (void)fs::ChmodTreeReadWrite(cleaned);
    stdfs::remove_all(dest, ec);
    return err;
  }
  return nullptr;
}

FolderListing listFolderInfo(std::string_view folder) {
  FolderListing out;
  const std::string dir = text::Trimmed(folder);
  // Path, name and size are filled before the checks, so the caller has them along with an error.
  out.info.path = dir;
  out.info.fileName = stdfs::path(dir).filename().string();
  out.info.fileSize = msg_files::folderSize(dir);
  if (dir.empty()) {
    out.err = args();
    return out;
  }
  struct stat st {};
  if (msg_ex::isHTTPURL(dir) || ::stat(dir.c_str(), &st) != 0) {
    out.err = errcode::New(errcode::kFolderGone);
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.err = errcode::New(errcode::kFileLocal);
    return out;
  }
  std::error_code ec;
  std::vector<stdfs::path> names;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
  if (ec) {
    out.err = errs::New("cannot read " + dir + ": " + ec.message());
    return out;
  }
  std::sort(names.begin(), names.end());
  for (const auto& p : names) {
    const std::string name = p.filename().string();
    if (shouldSkipFolderEntry(name)) continue;
    struct stat est {};
    // Follows links, unlike packing: a link is listed with its target's type and size, and one
    // that leads nowhere is left out.
    if (::stat(p.c_str(), &est) != 0) continue;
    vymodel::FolderFile f;
    f.filePath = (stdfs::path(dir) / name).string();
    f.fileName = name;
    f.fileType = p.extension().string();
    f.isFolder = S_ISDIR(est.st_mode);
    f.fileSize = f.isFolder ? msg_files::folderSize(p.string()) : static_cast<int64_t>(est.st_size);
    f.calcFileSize = formatFileSize(static_cast<uint64_t>(f.fileSize));
    out.info.files.push_back(std::move(f));
  }
  return out;
}

// Integer division truncates: 1536 gives "1KB" and 1048575 gives "1023KB". Gigabytes are the
// largest unit, so 2048 GiB is "2048GB".
std::string formatFileSize(uint64_t size) {
  if (size < kKiB) return std::to_string(size) + "B";
  if (size < kMiB) return std::to_string(size / kKiB) + "KB";
  if (size >= kGiB) return std::to_string(size / kGiB) + "GB";
  return std::to_string(size / kMiB) + "MB";
}

std::string addZipSuffix(std::string_view name) {
  std::string lower(name);
  // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
  // of UTF-8 names can have as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.size() > 3 && lower.ends_with(".zip")) return std::string(name);
  return std::string(name) + ".zip";
}

}  // namespace pc::api_impl::folder_zip
