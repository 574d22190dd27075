#include "export/api_impl/media/log_zip/log_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "compat/fs/unique_fd.h"
#include "export/api_impl/core/instance/instance_log.h"

namespace pc::api_impl::log_upload_zip {
namespace {

namespace stdfs = std::filesystem;

constexpr mode_t kLogZipFileMode = 0600;

struct LogZipDiscard {
  void operator()(zip_t* za) const {
    if (za) zip_discard(za);
  }
};
using LogZipPtr = std::unique_ptr<zip_t, LogZipDiscard>;

errs::Error logZipError(zip_t* za, const std::string& what) {
  return errs::New(what + ": " + (za ? zip_strerror(za) : "zip failure"));
}

struct LogZipWalk {
  const core::CoreInstance* inst;
  const std::string& op;
  const std::set<std::string>& selected;  // and within the cap
  zip_t* za;
};

// One entry of the folder, in the walk's order.
struct LogZipItem {
  stdfs::path path;
  std::string rel;
  struct stat st {};
};

// Entries of the header only, and what deflate may add to contents that do not shrink: kept out
// of the contents' share of the cap.
constexpr uint64_t kLogZipReserveBytes = 64 << 10;
constexpr uint64_t kLogZipHeaderBytes = 256;
// Fast deflate: log text still shrinks many times over, and a large set packs in seconds.
constexpr zip_uint32_t kLogZipDeflateLevel = 1;

// A regular file is listed only when selected (`shouldSkipZipFile`).
bool shouldSkipZipFile(const LogZipWalk& w, const std::string& rel) { return !w.selected.contains(rel); }

// The entry's header: its name, compression, modification time and the permission and type bits.
errs::Error buildZipFileHeader(zip_t* za, zip_int64_t idx, const std::string& rel, const struct stat& st,
                               bool deflate = false) {
  if (idx < 0) return logZipError(za, "add " + rel);
  const auto u = static_cast<zip_uint64_t>(idx);
  const int32_t method = deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
  if (zip_set_file_compression(za, u, method, deflate ? kLogZipDeflateLevel : 0) != 0) {
    return logZipError(za, "compression " + rel);
  }
  zip_file_set_mtime(za, u, st.st_mtime, 0);
  zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(st.st_mode) << 16);
  return nullptr;
}

// The file's bytes are read from disk while the archive is finished, never held in memory.
errs::Error writeFileToZip(const LogZipWalk& w, const LogZipItem& item) {
  const auto& [path, rel, st] = item;
  core::LogD(w.inst, w.op, "", "afile-uplog open file %v", path.string());
  // Opened once here so a file that cannot be read ends the walk now, not at the finish.
  fs::UniqueFd probe(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (probe.get() < 0) return errs::New("open " + path.string() + ": " + std::strerror(errno));
  // The length stated now: a log still being written cannot push the archive past its cap.
  zip_source_t* src = zip_source_file(w.za, path.c_str(), 0, static_cast<zip_int64_t>(st.st_size));
  if (!src) return logZipError(w.za, "open " + path.string());
  const zip_int64_t idx = zip_file_add(w.za, rel.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    return logZipError(w.za, "add " + rel);
  }
  if (auto err = buildZipFileHeader(w.za, idx, rel, st, /*deflate=*/true)) return err;
  core::LogD(w.inst, w.op, "", "afile-uplog zip file ok for %s size=%d", rel, static_cast<int64_t>(st.st_size));
  return nullptr;
}

// A header without content: folders, links and anything else that is not a regular file.
errs::Error writeEmptyEntry(const LogZipWalk& w, const std::string& rel, const struct stat& st) {
  zip_int64_t idx = -1;
  if (S_ISDIR(st.st_mode)) {
    idx = zip_dir_add(w.za, rel.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    zip_source_t* src = zip_source_buffer(w.za, nullptr, 0, 0);
    if (!src) return logZipError(w.za, "empty " + rel);
    idx = zip_file_add(w.za, rel.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) zip_source_free(src);
  }
  return buildZipFileHeader(w.za, idx, rel, st);
}

// Every entry below `dir`, each folder followed by its contents, in lexical order.
errs::Error collectZipItems(const stdfs::path& root, const stdfs::path& dir, std::vector<LogZipItem>& out) {
  std::error_code ec;
  std::vector<stdfs::path> children;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  if (ec) return errs::New("read " + dir.string() + ": " + ec.message());
  std::sort(children.begin(), children.end());
  for (auto& p : children) {
    LogZipItem item;
    if (::lstat(p.c_str(), &item.st) != 0) return errs::New("stat " + p.string() + ": " + std::strerror(errno));
    item.rel = p.lexically_relative(root).generic_string();
    const bool folder = S_ISDIR(item.st.st_mode);
    if (folder) item.rel += '/';
    item.path = std::move(p);
    out.push_back(std::move(item));
    if (folder) {
      if (auto sub = collectZipItems(root, out.back().path, out)) return sub;
    }
  }
  return nullptr;
}

bool newerZipItem(const LogZipItem* a, const LogZipItem* b) {
  if (a->st.st_mtim.tv_sec != b->st.st_mtim.tv_sec) return a->st.st_mtim.tv_sec > b->st.st_mtim.tv_sec;
  if (a->st.st_mtim.tv_nsec != b->st.st_mtim.tv_nsec) return a->st.st_mtim.tv_nsec > b->st.st_mtim.tv_nsec;
  return a->rel > b->rel;
}

// The selected regular files whose contents fit the cap, newest first; the others go to `leftOut`
// ("name size" lines, newest first).
std::set<std::string> fitZipItemsToCap(const std::vector<LogZipItem>& items, const std::set<std::string>& selected,
                                       uint64_t capBytes, std::string& leftOut) {
  std::vector<const LogZipItem*> files;
  uint64_t headers = kLogZipReserveBytes + capBytes / 1024;
  for (const auto& item : items) {
    headers += kLogZipHeaderBytes + 2 * item.rel.size();
    if (S_ISREG(item.st.st_mode) && selected.contains(item.rel)) files.push_back(&item);
  }
  std::sort(files.begin(), files.end(), newerZipItem);
  uint64_t room = capBytes > headers ? capBytes - headers : 0;
  std::set<std::string> kept;
  for (const LogZipItem* f : files) {
    const auto size = static_cast<uint64_t>(f->st.st_size);
    // Each left-out line takes room of its own.
    const uint64_t line = f->rel.size() + 24;
    if (size <= room) {
      room -= size;
      kept.insert(f->rel);
      continue;
    }
    leftOut += f->rel + " " + std::to_string(size) + "\n";
    room = room > line ? room - line : 0;
  }
  return kept;
}

errs::Error writeLeftOutEntry(zip_t* za, const std::string& text) {
  zip_source_t* src = zip_source_buffer(za, text.data(), text.size(), 0);
  if (!src) return logZipError(za, "list");
  const std::string name(kLeftOutEntryName);
  const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (idx < 0) {
    zip_source_free(src);
    return logZipError(za, "add " + name);
  }
  struct stat st {};
  st.st_mtime = ::time(nullptr);
  st.st_mode = S_IFREG | 0644;
  return buildZipFileHeader(za, idx, name, st, /*deflate=*/true);
}

errs::Error writeZipItems(const LogZipWalk& w, const std::vector<LogZipItem>& items) {
  for (const auto& item : items) {
    errs::Error err;
    if (S_ISREG(item.st.st_mode)) {
      if (!shouldSkipZipFile(w, item.rel)) err = writeFileToZip(w, item);
    } else {
      err = writeEmptyEntry(w, item.rel, item.st);
    }
    if (err) return err;
  }
  return nullptr;
}

}  // namespace

std::expected<int64_t, errs::Error> zipFileNamesInDir(const core::CoreInstance* inst, const std::string& op,
                                                     const std::string& folder, const std::vector<std::string>& names,
                                                     const std::string& archivePath, uint64_t capBytes) {
  {
    // Made private before the archive library writes it: it keeps the mode of the file it replaces.
    fs::UniqueFd created(
        ::open(archivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kLogZipFileMode));
    if (created.get() < 0) return std::unexpected(errs::New("create " + archivePath + ": " + std::strerror(errno)));
    if (::fchmod(created.get(), kLogZipFileMode) != 0) {
      return std::unexpected(errs::New("chmod " + archivePath + ": " + std::strerror(errno)));
    }
  }
  const stdfs::path root(folder);
  std::vector<LogZipItem> items;
  if (auto err = collectZipItems(root, root, items)) return std::unexpected(err);
  // Read by the archive library until the archive is finished.
  std::string leftOut;
  const std::set<std::string> kept =
      fitZipItemsToCap(items, std::set<std::string>(names.begin(), names.end()), capBytes, leftOut);
  if (!leftOut.empty()) {
    core::LogW(inst, op, "", "afile-uplog left out for the archive cap=%d files=%v", static_cast<int64_t>(capBytes),
               leftOut);
  }
  int openError = 0;
  LogZipPtr za(zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
  if (!za) return std::unexpected(errs::New("open archive " + archivePath + ": error " + std::to_string(openError)));
  const LogZipWalk walk{inst, op, kept, za.get()};
  if (auto err = writeZipItems(walk, items)) return std::unexpected(err);
  if (!leftOut.empty()) {
    if (auto err = writeLeftOutEntry(za.get(), leftOut)) return std::unexpected(err);
  }
  if (zip_get_num_entries(za.get(), 0) == 0) {
    // The library writes no file for an archive without entries; the empty archive is its end record.
    za.reset();
    static constexpr unsigned char kEmptyLogZip[22] = {0x50, 0x4b, 0x05, 0x06};
    fs::UniqueFd out(::open(archivePath.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0 || ::write(out.get(), kEmptyLogZip, sizeof kEmptyLogZip) != sizeof kEmptyLogZip) {
      return std::unexpected(errs::New("write " + archivePath + ": " + std::strerror(errno)));
    }
  } else if (zip_close(za.get()) != 0) {
    auto err = logZipError(za.get(), "close");
    core::LogD(inst, op, "", "afile-uplog zip close err=%v", err);
    return std::unexpected(err);
  } else {
    (void)za.release();
  }
  struct stat st {};
  if (::stat(archivePath.c_str(), &st) != 0) {
    return std::unexpected(errs::New("stat " + archivePath + ": " + std::strerror(errno)));
  }
  return static_cast<int64_t>(st.st_size);
}

}  // namespace pc::api_impl::log_upload_zip
