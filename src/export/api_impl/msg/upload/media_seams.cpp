/*
 * Routes the media operations of an upload or download through one process-wide table of
 * functions. A forwarder copies its function out of the table under the mutex and calls it with
 * the lock released. When none is installed, operations that return a value or an error mostly
 * answer with kNotImplemented, while the rest do nothing or return an empty or plain default. The
 * upload context made by newChunkUploadCtx carries the instance and message that
 * reportUploadProgress needs.
 */
#include "export/api_impl/msg/upload/media_seams.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "export/api_impl/msg/upload/upload_needs.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_upload {

namespace detail {
std::mutex& mediaSeamsMu() {
  // Created on first use, so code running during static initialisation can already reach the table
  // and its lock.
  static std::mutex mu;
  return mu;
}
MediaSeams& mediaSeamsState() {
  static MediaSeams seams;
  return seams;
}
}  // namespace detail

namespace {

// The member pointer picks the field, and only that one function is copied. As the lock ends with
// this call, a seam may itself install or reset seams, and a slow transfer does not block other
// callers.
template <class Fn>
Fn installed(Fn MediaSeams::* field) {
  std::lock_guard lock(detail::mediaSeamsMu());
  return detail::mediaSeamsState().*field;
}

errs::Error notBuilt() { return errcode::New(errcode::kNotImplemented); }

}  // namespace

void resetMediaSeams() {
  std::lock_guard lock(detail::mediaSeamsMu());
  // Calls that have already copied their function still finish with the old one, so a reset does
  // not wait for them.
  detail::mediaSeamsState() = MediaSeams{};
}

std::expected<ObjectPartPlan, errs::Error> buildObjectPartPlan(const std::string& path, int64_t size) {
  if (auto fn = installed(&MediaSeams::objectPartPlan)) return fn(path, size);
  return std::unexpected(notBuilt());
}

std::expected<ObjectPartPlan, errs::Error> buildSingleObjectPartPlan(const std::string& path, int64_t size) {
  if (auto fn = installed(&MediaSeams::singlePartPlan)) return fn(path, size);
  return std::unexpected(notBuilt());
}

ChunkUploadCtxPtr newChunkUploadCtx(core::CoreInstance* inst, std::string_view tId,
                                    std::shared_ptr<vymodel::Message> msg, std::string_view localPath) {
  // The path is trimmed before the test, so one made only of blanks gives a null context, and the
  // trimmed form is what the context stores. The context shares ownership of the message but does
  // not keep the instance alive.
  const std::string path = text::Trimmed(localPath);
  if (!inst || !msg || path.empty()) return nullptr;
  return std::make_shared<ChunkUploadCtx>(ChunkUploadCtx{inst, std::string(tId), std::move(msg), path});
}

void reportUploadProgress(const ChunkUploadCtxPtr& uctx, std::string_view progressKey, ProgressScope scope,
                          int64_t done, int64_t size) {
  // A null context is not an early exit: setUploadProgress is still called, with a null instance
  // and message.
  core::CoreInstance* inst = uctx ? uctx->inst : nullptr;
  const vymodel::Message* msg = uctx ? uctx->msg.get() : nullptr;
  // A positive total means this transfer is one piece of a larger one. With base 300, total 1000
  // and done 50 the report is 350 of 1000; without a total it is 50 of the piece's own size.
  if (scope.total > 0) {
    msg_progress::setUploadProgress(inst, msg, progressKey, scope.base + done, scope.total);
  } else {
    msg_progress::setUploadProgress(inst, msg, progressKey, done, size);
  }
}

std::expected<ObjectUploadResult, errs::Error> uploadViaObjectFlow(const ObjectUploadRequest& req) {
  if (auto fn = installed(&MediaSeams::uploadViaObjectFlow)) return fn(req);
  return std::unexpected(notBuilt());
}

errs::Error importMessageMediaToCAS(core::CoreInstance* inst, vymodel::Message& msg) {
  // A null error means success, both from an installed function and from the fallback below.
  if (auto fn = installed(&MediaSeams::importMessageMediaToCAS)) return fn(inst, msg);
  // Without the media store only messages that have nothing local to bring in can go on.
  return messageNeedsPlatformUpload(msg) ? notBuilt() : nullptr;
}

std::expected<std::string, errs::Error> rekeyMediaCAS(core::CoreInstance* inst, const std::string& oldId,
                                                      const std::string& newId, bool folder) {
  if (auto fn = installed(&MediaSeams::rekeyMediaCAS)) return fn(inst, oldId, newId, folder);
  return std::unexpected(notBuilt());
}

std::expected<std::string, errs::Error> folderZipTempPath(core::CoreInstance* inst, const std::string& msgId) {
  if (auto fn = installed(&MediaSeams::folderZipTempPath)) return fn(inst, msgId);
  return std::unexpected(notBuilt());
}

std::expected<int64_t, errs::Error> folderToZip(const std::string& folder, const std::string& zip) {
  if (auto fn = installed(&MediaSeams::folderToZip)) return fn(folder, zip);
  return std::unexpected(notBuilt());
}

void markDownloadedCacheReadonly(const std::string& path) {
  // With no function installed this does nothing, and the caller gets no sign of it.
  if (auto fn = installed(&MediaSeams::markDownloadedCacheReadonly)) fn(path);
}

void persistImportedMediaPaths(core::CoreInstance& inst, const std::string& tId, const vymodel::Message& msg) {
  if (auto fn = installed(&MediaSeams::persistImportedMediaPaths)) fn(inst, tId, msg);
}

std::expected<std::string, errs::Error> runMessageElemDownload(const ElementDownloadRequest& req) {
  if (auto fn = installed(&MediaSeams::runMessageElemDownload)) return fn(req);
  return std::unexpected(notBuilt());
}

std::string resolveMediaObjectID(const vymodel::Message& msg, int32_t subType) {
  // An empty id is also the answer when no function is installed, so callers cannot tell that case
  // from a function that returned an empty id.
  if (auto fn = installed(&MediaSeams::resolveMediaObjectID)) return fn(msg, subType);
  return {};
}

std::pair<std::string, std::string> resolveMediaObjectRef(const vymodel::Message& msg, int32_t subType) {
  if (auto fn = installed(&MediaSeams::resolveMediaObjectRef)) return fn(msg, subType);
  return {};
}

bool cancelDownloadTask(const std::string& key) {
  // False with no function installed, since nothing was asked to stop.
  if (auto fn = installed(&MediaSeams::cancelDownloadTask)) return fn(key);
  return false;
}

bool localMediaPathTrusted(core::CoreInstance* inst, const std::string& tId, const vymodel::Message& msg,
                           const std::string& path) {
  // Without an installed function the answer is the message's isSelf flag alone; the path is not
  // looked at.
  if (auto fn = installed(&MediaSeams::localMediaPathTrusted)) return fn(inst, tId, msg, path);
  return msg.isSelf;
}

// Both parts are required, so the empty pair that resolveMediaObjectRef returns with no function
// installed does not count as ready.
bool mediaObjectRefReady(std::string_view providerId, std::string_view objectKey) {
  return !providerId.empty() && !objectKey.empty();
}

}  // namespace pc::api_impl::msg_upload
