/*
 * Streams the body of a GET straight into a destination file, trying addresses in turn until one
 * succeeds. Each attempt builds its own HTTPFileSink, whose Take receives the answer piece by
 * piece and whose Finish closes the file once the transfer has ended well. The sink opens the file
 * lazily, so a refused answer never creates or truncates it. The deadline is fixed once per call
 * and shared by the attempts, while the byte count starts again with each.
 */
#include "export/api_impl/media/object_download/http_file_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>

#include "compat/errcode/errcode.h"
#include "compat/fs/file_modes.h"
#include "compat/fs/unique_fd.h"
#include "compat/objectstore/object_client.h"
#include "export/api_impl/media/object_download/download_cancel.h"
#include "export/api_impl/media/object_download/part_files.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::file_object_download {
namespace {

using SteadyDeadline = std::optional<std::chrono::steady_clock::time_point>;
// Enough of a refusal is read to let a short body end normally; a longer one is cut off.
constexpr int64_t kRefusalReadLimit = 4096;

// A marker, not an error for callers: Take returns it to stop the transfer, and
// downloadHTTPFileUntil recognises it by comparison and puts the refused status in its place.
const errs::Error& httpFileRefusalRead() {
  static const auto* err = new errs::Error(errs::New("file download refusal read"));
  return *err;
}

errs::Error refusedDownload(const std::string& url, long status) {
  vylog::Warn(nullptr, "fileDownload refused " + objectstore::RedactURL(url), nullptr,
              {"http", static_cast<int64_t>(status)});
  // The host is told which status refused the download, not only that something failed.
  return errcode::NewRaw(errcode::kCoreUnknown, "err_core_unknown", "download http " + std::to_string(status));
}

// 0 stands for "no usable length": a header that is absent, malformed, zero or negative. The
// caller then has no total for progress and relies on the running byte count for the cap.
int64_t declaredLength(const objectstore::Head& head) {
  const std::string v = text::Trimmed(head.headers.Get("Content-Length").value_or(""));
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 10);
  return ec == std::errc() && end == v.data() + v.size() && n > 0 ? n : 0;
}

// The body of one successful answer, written to the destination as it arrives.
class HTTPFileSink {
 public:
  HTTPFileSink(const std::string& dest, std::string taskKey, int64_t knownSize, int64_t maxBytes)
      : dest_(dest), taskKey_(std::move(taskKey)), size_(knownSize), maxBytes_(maxBytes) {}

  errs::Error Take(const objectstore::Head& head, std::string_view piece) {
    if (head.status < 200 || head.status > 299) {
      // A refusal's body is not kept, and not read beyond its start.
      refusedStatus_ = head.status;
      // Pieces of 3000 and 3000 bytes make 6000, above the 4096 limit, so the second one stops the
      // transfer; a body of exactly 4096 bytes is still read to its end.
      refusalBytes_ += static_cast<int64_t>(piece.size());
      return refusalBytes_ > kRefusalReadLimit ? httpFileRefusalRead() : nullptr;
    }
    if (fd_.get() < 0) {
      const int64_t declared = declaredLength(head);
      // Checked before Open, so an answer that declares too much leaves an existing destination as
      // it was.
      if (maxBytes_ > 0 && declared > maxBytes_) return tooLong();
      // A size given by the caller takes precedence over the declared one as the progress total.
      if (size_ <= 0) size_ = declared;
      if (auto err = Open()) return err;
    }
    received_ += static_cast<int64_t>(piece.size());
    // Counted before the write, so the file never exceeds the cap. With a cap of 1000 and no
    // declared length, pieces of 600 and 600 fail on the second, and 600 bytes stay in the file.
    if (maxBytes_ > 0 && received_ > maxBytes_) return tooLong();
    if (auto err = writeAllToFd(fd_.get(), piece, dest_)) return err;
    if (size_ > 0 && !taskKey_.empty()) msg_progress::storeDownloadProgressRecord(taskKey_, received_, size_);
    return nullptr;
  }

  long refusedStatus() const { return refusedStatus_; }

  // An empty successful body still leaves an (empty) file.
  errs::Error Finish() {
    if (fd_.get() < 0) {
      if (auto err = Open()) return err;
    }
    // The descriptor is released first so that the destructor does not close it again, and the
    // result is checked because a write failure may surface only at close.
    if (::close(fd_.release()) != 0) return downloadFileError("close", dest_);
    return nullptr;
  }

 private:
  errs::Error tooLong() const {
    vylog::Warn(nullptr, "fileDownload body above its cap", nullptr, {"maxBytes", maxBytes_});
    return errcode::New(errcode::kObjLocal);
  }

  errs::Error Open() {
    const std::string parent = std::filesystem::path(dest_).parent_path().string();
    if (!parent.empty()) {
      if (auto err = media_temp::makeDirs(parent)) return err;
    }
    if (auto err = fs::EnsureWritableForReplace(dest_)) return err;
    // Truncation matters when an earlier candidate left part of its body here: the next one starts
    // from an empty file.
    fd_.reset(::open(dest_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, fs::kReadWriteFileMode));
    if (fd_.get() < 0) return downloadFileError("open", dest_);
    return nullptr;
  }

  // A reference, so the path must outlive the sink; the sink is local to downloadHTTPFileUntil,
  // whose caller owns the string.
  const std::string& dest_;
  std::string taskKey_;
  int64_t size_;
  int64_t maxBytes_;
  int64_t received_ = 0;
  long refusedStatus_ = 0;
  int64_t refusalBytes_ = 0;
  fs::UniqueFd fd_;
};

errs::Error downloadHTTPFileUntil(const std::string& url, const std::string& destPath, std::string_view taskKey,
                                  int64_t knownSize, const HTTPHeaderMap& headers, int64_t maxBytes,
                                  SteadyDeadline deadline) {
  const std::string target = text::Trimmed(url);
  if (target.empty() || text::IsBlank(destPath)) return errcode::NewArgs();
  objectstore::Request req;
  req.method = "GET";
  req.url = target;
  for (const auto& [name, value] : headers) {
    if (!text::IsBlank(value) && !text::IsBlank(name)) req.headers.Set(text::Trimmed(name), value);
  }
  transport::CallCtx call;
  call.deadline = deadline;
  const std::string key = text::Trimmed(taskKey);
  HTTPFileSink sink(destPath, key, knownSize, maxBytes);
  auto answer = objectstore::TransferClient()->Send(
      call, req, [&](const objectstore::Head& head, std::string_view piece) { return sink.Take(head, piece); },
      [&key] { return downloadCancelError(key); });
  if (!answer) {
    // A transfer stopped by the marker has no answer to ask for its status, so the sink remembers
    // it.
    if (answer.error() == httpFileRefusalRead()) return refusedDownload(target, sink.refusedStatus());
    return answer.error();
  }
  // Refusals whose body stayed within the read limit arrive here as completed answers, and must
  // not reach Finish, which would create an empty file.
  if (answer->status < 200 || answer->status > 299) return refusedDownload(target, answer->status);
  return sink.Finish();
}

SteadyDeadline deadlineOf(const HTTPFileLimits& limits) {
  if (limits.overall.count() <= 0) return std::nullopt;
  // The steady clock keeps the limit independent of changes to the system time.
  return std::chrono::steady_clock::now() + limits.overall;
}

}  // namespace

errs::Error downloadHTTPFileFromCandidates(const std::vector<std::string>& candidates, const std::string& destPath,
                                           std::string_view taskKey, int64_t knownSize,
                                           const HTTPHeaderMap& headers, const HTTPFileLimits& limits) {
  // Taken before the loop so that the candidates share one time budget: of 10 seconds, a first
  // address that fails after 7 leaves 3 for the rest.
  const SteadyDeadline deadline = deadlineOf(limits);
  errs::Error last;
  bool tried = false;
  for (const auto& candidate : candidates) {
    if (text::IsBlank(candidate)) continue;
    tried = true;
    // Any failure moves on to the next candidate, and its error is kept in case no later one
    // succeeds.
    last = downloadHTTPFileUntil(candidate, destPath, taskKey, knownSize, headers, limits.maxBytes, deadline);
    if (!last) return nullptr;
  }
  return tried ? last : errcode::NewArgs();
}

errs::Error downloadHTTPFileOnce(const std::string& url, const std::string& destPath, std::string_view taskKey,
                                 int64_t knownSize, const HTTPHeaderMap& headers, const HTTPFileLimits& limits) {
  return downloadHTTPFileUntil(url, destPath, taskKey, knownSize, headers, limits.maxBytes, deadlineOf(limits));
}

}  // namespace pc::api_impl::file_object_download
