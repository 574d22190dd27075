// What sending and the element calls ask of the media store and the object transfers, which are
// built with the media area: the object upload and its part plans, the media-store import, re-key
// and read-only marking, folder packing, the element download and its cancel, and the lookups of an
// element's object. Each is a seam: the media area installs its function; until then a stand-in
// serves, which answers 50101 "not implemented" where the operation can fail and does nothing (or
// finds nothing) elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "compat/vymodel/message.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/upload/cancel_signal.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_upload {

// Main files go in parts of 5 MiB; thumbnails and covers as one part.
inline constexpr int64_t kObjectPartSize = 5'242'880;

struct ObjectPart {
  int64_t index = 0;
  int64_t offset = 0;
  int64_t size = 0;
  std::string md5;
};
struct ObjectPartPlan {
  std::string fileMd5;
  std::vector<ObjectPart> parts;
};
using PartPlanBuilder = std::expected<ObjectPartPlan, errs::Error> (*)(const std::string& path, int64_t size);
// Parts of kObjectPartSize (the last shorter), each with its MD5.
std::expected<ObjectPartPlan, errs::Error> buildObjectPartPlan(const std::string& path, int64_t size);
// The whole file as one part.
std::expected<ObjectPartPlan, errs::Error> buildSingleObjectPartPlan(const std::string& path, int64_t size);

struct ObjectUploadResult {
  std::string objectId;
  std::string providerId;
  std::string objectKey;
  std::string contentMd5;
  std::string publicURL;
};

// One message file upload: lets the flow keep its resumable state with the message and report
// progress for it.
struct ChunkUploadCtx {
  core::CoreInstance* inst = nullptr;
  std::string tId;
  std::shared_ptr<vymodel::Message> msg;
  std::string localPath;
};
using ChunkUploadCtxPtr = std::shared_ptr<ChunkUploadCtx>;
// None without instance, message or path.
ChunkUploadCtxPtr newChunkUploadCtx(core::CoreInstance* inst, std::string_view tId,
                                    std::shared_ptr<vymodel::Message> msg, std::string_view localPath);

// Progress of one file inside a sequence of files: reported as base + done of total when total > 0.
struct ProgressScope {
  int64_t base = 0;
  int64_t total = 0;
};
// Reports done of size, or base + done of the scope's total, as the upload progress of the key.
void reportUploadProgress(const ChunkUploadCtxPtr& uctx, std::string_view progressKey, ProgressScope scope,
                          int64_t done, int64_t size);

struct ObjectUploadRequest {
  ccontext::ContextPtr ctx;
  core::CoreInstance* inst = nullptr;
  std::string tId;
  std::string accessToken;
  std::string path;
  int64_t size = 0;
  PartPlanBuilder plan = nullptr;
  CancelSignalPtr cancel;
  std::string progressKey;
  ChunkUploadCtxPtr uploadCtx;
  bool singlePart = false;
  ProgressScope scope;
};

struct ElementDownloadRequest {
  core::Core* core = nullptr;
  std::string tId;
  vymodel::DownloadMsgElemOption opt;
};

struct MediaSeams {
  std::function<std::expected<ObjectUploadResult, errs::Error>(const ObjectUploadRequest&)> uploadViaObjectFlow;
  std::function<std::expected<ObjectPartPlan, errs::Error>(const std::string& path, int64_t size)> objectPartPlan;
  std::function<std::expected<ObjectPartPlan, errs::Error>(const std::string& path, int64_t size)> singlePartPlan;
  // Copies the message's local media into the media store and points the message at the copies.
  std::function<errs::Error(core::CoreInstance*, vymodel::Message&)> importMessageMediaToCAS;
  // Moves a media-store entry to a new object id; its new path.
  std::function<std::expected<std::string, errs::Error>(core::CoreInstance*, const std::string& oldId,
                                                        const std::string& newId, bool folder)>
      rekeyMediaCAS;
  // Where a folder of this message is packed before its upload.
  std::function<std::expected<std::string, errs::Error>(core::CoreInstance*, const std::string& msgId)>
      folderZipTempPath;
  // Packs a folder; the archive's size.
  std::function<std::expected<int64_t, errs::Error>(const std::string& folder, const std::string& zip)> folderToZip;
  std::function<void(const std::string& path)> markDownloadedCacheReadonly;
  // Records the message's media-store paths with its stored copy and raises it at status 1.
  std::function<void(core::CoreInstance&, const std::string& tId, const vymodel::Message&)> persistImportedMediaPaths;
  std::function<std::expected<std::string, errs::Error>(const ElementDownloadRequest&)> runMessageElemDownload;
  std::function<std::string(const vymodel::Message&, int32_t subType)> resolveMediaObjectID;
  // (provider id, object key)
  std::function<std::pair<std::string, std::string>(const vymodel::Message&, int32_t subType)> resolveMediaObjectRef;
  // Closes a running download's signal; false when none runs under the key.
  std::function<bool(const std::string& key)> cancelDownloadTask;
  // Whether a local path the message names may be answered as its media (see below).
  std::function<bool(core::CoreInstance*, const std::string& tId, const vymodel::Message&, const std::string& path)>
      localMediaPathTrusted;
};

namespace detail {
std::mutex& mediaSeamsMu();
MediaSeams& mediaSeamsState();
}  // namespace detail

// Installs one seam; an empty function restores its stand-in.
template <class Fn>
void installMediaSeam(Fn MediaSeams::* field, Fn fn) {
  std::lock_guard lock(detail::mediaSeamsMu());
  detail::mediaSeamsState().*field = std::move(fn);
}
// Restores every stand-in (tests).
void resetMediaSeams();

std::expected<ObjectUploadResult, errs::Error> uploadViaObjectFlow(const ObjectUploadRequest& req);
errs::Error importMessageMediaToCAS(core::CoreInstance* inst, vymodel::Message& msg);
std::expected<std::string, errs::Error> rekeyMediaCAS(core::CoreInstance* inst, const std::string& oldId,
                                                      const std::string& newId, bool folder);
std::expected<std::string, errs::Error> folderZipTempPath(core::CoreInstance* inst, const std::string& msgId);
std::expected<int64_t, errs::Error> folderToZip(const std::string& folder, const std::string& zip);
void markDownloadedCacheReadonly(const std::string& path);
void persistImportedMediaPaths(core::CoreInstance& inst, const std::string& tId, const vymodel::Message& msg);
std::expected<std::string, errs::Error> runMessageElemDownload(const ElementDownloadRequest& req);
std::string resolveMediaObjectID(const vymodel::Message& msg, int32_t subType);
std::pair<std::string, std::string> resolveMediaObjectRef(const vymodel::Message& msg, int32_t subType);
bool cancelDownloadTask(const std::string& key);
// A message received from someone else may carry any path its sender chose: a local path is only
// answered as the element's media when this device wrote it (the media store, or a path recorded in
// the stored message's local extension), or when the message is the account's own. The stand-in
// trusts only the account's own messages.
bool localMediaPathTrusted(core::CoreInstance* inst, const std::string& tId, const vymodel::Message& msg,
                           const std::string& path);
// Both the provider id and the object key are given.
bool mediaObjectRefReady(std::string_view providerId, std::string_view objectKey);

}  // namespace pc::api_impl::msg_upload
