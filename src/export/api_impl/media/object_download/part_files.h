// The files of a download: a file written under "<path>.tmp" and renamed into place only when it is
// whole, the readiness of a finished part file, and the verified join of an object's part files.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/fs/unique_fd.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_records.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_object_download {

// Bytes appended to "<path>.tmp" (parent made 0755, file 0644); Commit() replaces what lies at the
// path with it. Whatever is not committed is removed when the writer goes, so no half-written file
// is ever found at the path.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the parent and opens the temporary file.
  errs::Error Open();
  errs::Error Append(std::string_view bytes);
  errs::Error Commit();
  int64_t written() const { return written_; }

 private:
  std::string path_;
  std::string temp_;
  fs::UniqueFd fd_;
  int64_t written_ = 0;
  bool committed_ = false;
};

errs::Error writePartFileAtomic(const std::string& path, std::string_view bytes);

// A file a download is written to before it is renamed into place; removed when the owner goes
// unless it was renamed.
class DownloadTempFile {
 public:
  // `path` itself, after removing what lay there.
  explicit DownloadTempFile(std::string path);
  // A new empty file of a name no other download uses: "<finalPath>.<6 random characters>.tmp".
  static std::expected<DownloadTempFile, errs::Error> UniqueBeside(const std::string& finalPath);
  ~DownloadTempFile();
  DownloadTempFile(DownloadTempFile&& o) noexcept;
  DownloadTempFile(const DownloadTempFile&) = delete;
  DownloadTempFile& operator=(const DownloadTempFile&) = delete;
  DownloadTempFile& operator=(DownloadTempFile&&) = delete;

  const std::string& path() const { return path_; }
  // Replaces what lies at `finalPath` (rename); the file is kept from then on.
  errs::Error RenameTo(const std::string& finalPath);

 private:
  DownloadTempFile() = default;
  std::string path_;
  bool kept_ = false;
};

// The path is a file (not a directory) of exactly `plainSize` bytes, and that size is above 0.
bool partFileReady(const std::string& path, int64_t plainSize);

// Joins the catalog's part files (in offset, then index order) into `dest`, copied in bounded
// slices. Checked first: the first part starts at 0, each ends where the next begins, every part
// file has exactly its recorded plain size, and the sum equals `expectedTotal` when given. A
// failed check is 50133 and nothing is written; any failure removes the destination.
errs::Error mergePartFilesToDest(std::string_view objectId, const msg_chunk_local_ex::downloadChunkLocal& catalog,
                                 const std::string& dest, std::optional<int64_t> expectedTotal = std::nullopt);

// A file system failure naming the operation, the path and the system's reason.
errs::Error downloadFileError(std::string_view what, const std::string& path);
// All of `bytes` written to `fd` (named `path` in the error).
errs::Error writeAllToFd(int fd, std::string_view bytes, const std::string& path);
// What is left of `in` from its position appended to `out`, read in slices of `buf`'s size.
errs::Error appendRestOfFile(int in, const std::string& inPath, int out, const std::string& outPath,
                             std::vector<char>& buf);

}  // namespace pc::api_impl::file_object_download
