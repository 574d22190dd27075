// The object upload of one local file: plan, prepare (or resume the session kept with the message),
// send the pending parts one after another, confirm them, and look up the public address. A message
// upload whose part is refused with 400, 403, 404, 409 or 429 starts over once from a fresh prepare.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "export/api_impl/msg/chunk_local_ex/chunk_records.h"
#include "export/api_impl/msg/upload/media_seams.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_chunk_upload {

using msg_upload::ObjectUploadRequest;
using msg_upload::ObjectUploadResult;

// `skipPublicURL`: the result's address stays empty (thumbnails and covers).
std::expected<ObjectUploadResult, errs::Error> uploadViaObjectFlow(const ObjectUploadRequest& req, bool skipPublicURL);
std::expected<ObjectUploadResult, errs::Error> uploadViaObjectFlowOnce(const ObjectUploadRequest& req,
                                                                       bool skipPublicURL);
// One part, no message, no cancel, no progress, the address looked up.
std::expected<ObjectUploadResult, errs::Error> uploadLocalFileViaSingleChunk(const ccontext::ContextPtr& ctx,
                                                                             core::CoreInstance* inst,
                                                                             const std::string& tId,
                                                                             const std::string& path, int64_t size);

// The message's stored session for this file when it can go on: a pending part with an address,
// the same file MD5 and path (when it names them), an object and a provider.
std::optional<msg_chunk_local_ex::uploadChunkLocal> loadResumableUploadSession(const msg_upload::ChunkUploadCtxPtr& uctx,
                                                                               const std::string& path,
                                                                               const std::string& fileMd5);

struct FreshSession {
  std::optional<msg_chunk_local_ex::uploadChunkLocal> session;  // none when stored already
  bool storedAlready = false;
  std::string objectId;
  std::string providerId;
  std::string objectKey;
};
std::expected<FreshSession, errs::Error> prepareFreshUploadSession(const ObjectUploadRequest& req,
                                                                   core::CoreInstance* inst, const std::string& path,
                                                                   const msg_upload::ObjectPartPlan& plan);

// The first non-blank key of the completed parts, else of the pending ones, trimmed.
std::string firstSessionObjectKey(const msg_chunk_local_ex::uploadChunkLocal& session);

}  // namespace pc::api_impl::file_chunk_upload
