// The files of a download: a file written under "<path>.tmp" and renamed into place only when it is
// whole, the readiness of a finished part file, and the verified join of an object's part files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compat/fs/unique_fd.h"
#include "export/api_impl/msg_chunk_local_ex/chunk_records.h"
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

}  // namespace pc::api_impl::file_object_download
