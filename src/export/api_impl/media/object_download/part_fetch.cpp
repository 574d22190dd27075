/*
 * Streams one HTTP body into a file and decrypts its head on the way. The object-store client
 * passes the body piece by piece to a PartBodySink, which counts wire bytes, holds back the
 * encrypted prefix and hands the rest to an AtomicFileWriter. Pieces must arrive in order, because
 * the prefix is taken from the front. The sink's Finish runs only after a 2xx answer and is the
 * one place that commits the file; on other paths the sink goes uncommitted and its writer removes
 * the temporary file.
 */
#include "export/api_impl/media/object_download/part_fetch.h"

#include <algorithm>

#include "compat/errcode/errcode.h"
#include "compat/objectstore/object_client.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/media/object_download/download_cancel.h"
#include "export/api_impl/media/object_download/part_files.h"
#include "export/api_impl/media/object_platform/object_http_error.h"
#include "pkg/filecrypt/filecrypt.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::file_object_download {
namespace {

namespace fop = file_object_platform;

bool partStatusOk(long status) { return status >= 200 && status <= 299; }

// Ends the read of a refused answer once enough of its body is kept.
const errs::Error& partRefusalRead() {
  // Created once and never freed, so each refusal ends with the same error object and
  // downloadObjectPartToFile can recognise it by comparison.
  static const auto* err = new errs::Error(errs::New("object part refusal read"));
  return *err;
}

// The body of one part as it arrives: the head collected and decrypted, the rest written through.
class PartBodySink {
 public:
  explicit PartBodySink(const ObjectPartFetch& part) : part_(part), file_(part.dest) {}

  errs::Error Take(const objectstore::Head& head, std::string_view piece) {
    if (!partStatusOk(head.status)) {
      refusedStatus_ = head.status;
      // The inner min keeps the unsigned subtraction from wrapping. With a limit of 4096, 4000
      // bytes kept and a piece of 500, 96 bytes are added and the read ends.
      refusal_.append(piece.substr(0, fop::kObjectErrorDetailLimit - std::min(refusal_.size(), fop::kObjectErrorDetailLimit)));
      return refusal_.size() >= fop::kObjectErrorDetailLimit ? partRefusalRead() : nullptr;
    }
    // Opened on the first accepted piece, so a refused answer creates no file.
    if (!opened_) {
      if (auto err = file_.Open()) return err;
      opened_ = true;
    }
    received_ += static_cast<int64_t>(piece.size());
    // An exact wire size takes precedence over the cap. The count includes the encrypted head and
    // is checked before the piece is written.
    const int64_t limit = part_.wireSize > 0 ? part_.wireSize : part_.maxWireBytes;
    if (limit > 0 && received_ > limit) {
      vylog::Warn(nullptr, "objectDownload part longer than expected", nullptr,
                  {"objectKey", part_.objectKey, "limit", limit});
      return errcode::New(errcode::kObjLocal);
    }
    if (!headDone_) {
      // With a prefix of 1040, 1000 bytes held and a piece of 100, 40 bytes complete the head and
      // the other 60 are appended below. Until the head is full, the piece ends up empty here and
      // nothing is appended.
      const size_t take = std::min(filecrypt::kWirePrefix - head_.size(), piece.size());
      head_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (head_.size() == filecrypt::kWirePrefix) {
        if (auto err = FlushHead()) return err;
      }
    }
    if (!piece.empty()) {
      if (auto err = file_.Append(piece)) return err;
    }
    if (part_.progressTotal > 0) {
      msg_progress::setDownloadProgress(part_.inst, part_.ident, part_.doneBefore + received_, part_.progressTotal);
    }
    return nullptr;
  }

  // After the whole body: the length check, a short head decrypted, the file renamed into place.
  std::expected<int64_t, errs::Error> Finish() {
    // Take stops a body that is too long; one that ended early is found here.
    if (part_.wireSize > 0 && received_ != part_.wireSize) {
      vylog::Warn(nullptr, "objectDownload part length differs", nullptr,
                  {"objectKey", part_.objectKey, "wireSize", part_.wireSize, "received", received_});
      return std::unexpected(errcode::New(errcode::kObjLocal));
    }
    // Still closed when no piece arrived; Commit needs an open file.
    if (!opened_) {
      if (auto err = file_.Open()) return std::unexpected(err);
      opened_ = true;
    }
    // A body shorter than the prefix is still waiting in head_ and has to be decrypted at its
    // actual length.
    if (!headDone_) {
      if (auto err = FlushHead()) return std::unexpected(err);
    }
    if (auto err = file_.Commit()) return std::unexpected(err);
    // Plain bytes as written, which need not equal the wire count in received_.
    return file_.written();
  }

  const std::string& refusal() const { return refusal_; }
  long refusedStatus() const { return refusedStatus_; }

 private:
  errs::Error FlushHead() {
    auto plain = filecrypt::DecryptPartPrefix(head_, part_.providerId, part_.objectKey);
    if (!plain) return plain.error();
    headDone_ = true;
    head_.clear();
    return file_.Append(*plain);
  }

  // Held by reference, so the caller's part must outlive the sink.
  const ObjectPartFetch& part_;
  AtomicFileWriter file_;
  bool opened_ = false;
  bool headDone_ = false;
  std::string head_;
  std::string refusal_;
  long refusedStatus_ = 0;
  int64_t received_ = 0;
};

}  // namespace

std::expected<int64_t, errs::Error> downloadObjectPartToFile(const ccontext::ContextPtr& ctx,
                                                             const ObjectPartFetch& part) {
  const std::string url = text::Trimmed(part.url);
  if (url.empty() || text::IsBlank(part.dest)) return std::unexpected(errcode::NewArgs());
  PartBodySink body(part);
  objectstore::Request req;
  req.method = "GET";
  req.url = url;
  const platform_session::TaskCallCtx call(ctx);
  const std::string taskKey = part.taskKey;
  auto answer = objectstore::TransferClient()->Send(
      call.get(), req, [&](const objectstore::Head& head, std::string_view piece) { return body.Take(head, piece); },
      [&taskKey] { return downloadCancelError(taskKey); });
  // The sink's own stop also comes back as an error, but it means an HTTP refusal and is reported
  // as one below; other errors go to the caller unchanged.
  if (!answer && answer.error() != partRefusalRead()) return std::unexpected(answer.error());
  const long status = answer ? answer->status : 0;
  if (!answer || !partStatusOk(status)) {
    // A refusal whose body was cut short carries the status it was read under.
    const long shown = answer ? status : body.refusedStatus();
    vylog::Warn(ctx.get(), "objectDownload part http", nullptr,
                {"http", static_cast<int64_t>(shown), "objectKey", part.objectKey, "url",
                 objectstore::RedactURL(url)});
    return std::unexpected(fop::newObjectHTTPError(static_cast<int>(shown), body.refusal()));
  }
  return body.Finish();
}

}  // namespace pc::api_impl::file_object_download
