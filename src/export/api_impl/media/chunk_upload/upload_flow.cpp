/*
 * Uploads a local file to the object store: plan the parts, resume a saved session or prepare a
 * new one, PUT the pending parts, complete the object and look up its address. The session is the
 * state that ties the steps together; it lists finished and pending parts and is saved after the
 * prepare and after each finished part, so a later attempt can go on from there. Part ranges and
 * hashes come from the plan, upload addresses from the prepare answer, and the two are joined by
 * part index. A refusal that a fresh prepare may cure leads to one more run without the saved
 * session.
 */
#include "export/api_impl/media/chunk_upload/upload_flow.h"

#include <filesystem>
#include <map>

#include "compat/errcode/errcode.h"
#include "export/api_impl/media/chunk_upload/part_plan.h"
#include "export/api_impl/media/chunk_upload/part_put.h"
#include "export/api_impl/media/object_platform/object_api.h"
#include "export/api_impl/media/object_platform/object_http_error.h"
#include "export/api_impl/media/object_platform/provider_choice.h"
#include "export/api_impl/media/object_providers/provider_cache.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_sessions.h"
#include "tools/text/text.h"

namespace pc::api_impl::file_chunk_upload {
namespace {

using msg_chunk_local_ex::uploadChunkLocal;
using msg_chunk_local_ex::uploadChunkPart;
namespace fop = file_object_platform;

// The request's own instance wins over the one in the upload context. The result may be null,
// which prepareFreshUploadSession turns into the not-logged-in error.
core::CoreInstance* instanceOf(const ObjectUploadRequest& req) {
  if (req.inst) return req.inst;
  return req.uploadCtx ? req.uploadCtx->inst : nullptr;
}

void report(const ObjectUploadRequest& req, int64_t done) {
  if (req.progressKey.empty()) return;
  msg_upload::reportUploadProgress(req.uploadCtx, req.progressKey, req.scope, done, req.size);
}

void storeSession(const ObjectUploadRequest& req, const std::optional<uploadChunkLocal>& session) {
  const auto& u = req.uploadCtx;
  // Sessions are kept per message, so an upload without a message context saves nothing and cannot
  // be resumed.
  if (!u || !u->msg) return;
  // A failed write costs only the resume of a later attempt.
  (void)msg_chunk_local_ex::saveUploadChunkSession(u->inst, u->tId, *u->msg, u->localPath, session);
}

std::expected<std::string, errs::Error> publicURL(const ObjectUploadRequest& req, core::CoreInstance* inst,
                                                  bool skip, const std::string& objectId) {
  // Skipping is a success with an empty address.
  if (skip) return std::string();
  return fop::resolveObjectPublicURL(req.ctx, inst, req.tId, objectId);
}

}  // namespace

// Finished parts are searched before pending ones, and blank keys are passed over; "" when no part
// has a key.
std::string firstSessionObjectKey(const uploadChunkLocal& session) {
  for (const auto* list : {&session.completedParts, &session.uploadParts}) {
    for (const auto& p : *list) {
      if (!text::IsBlank(p.objectKey)) return text::Trimmed(p.objectKey);
    }
  }
  return {};
}

// A saved session is used only if it still has addresses to upload to, names its object and
// provider, and belongs to the same content and path. A file edited since then has another MD5 and
// starts afresh. A blank saved MD5 or path does not count as a mismatch.
std::optional<uploadChunkLocal> loadResumableUploadSession(const msg_upload::ChunkUploadCtxPtr& uctx,
                                                           const std::string& path, const std::string& fileMd5) {
  if (!uctx || !uctx->msg) return std::nullopt;
  auto s = msg_chunk_local_ex::loadUploadChunkSession(uctx->inst, uctx->tId, *uctx->msg, uctx->localPath);
  if (!s || !s->hasRemainingURL()) return std::nullopt;
  if (const std::string md5 = text::Trimmed(s->originMd5); !md5.empty() && md5 != fileMd5) return std::nullopt;
  if (const std::string local = text::Trimmed(s->localPath); !local.empty() && local != text::Trimmed(path)) {
    return std::nullopt;
  }
  if (text::IsBlank(s->objectId) || text::IsBlank(s->providerId)) return std::nullopt;
  return s;
}

std::expected<FreshSession, errs::Error> prepareFreshUploadSession(const ObjectUploadRequest& req,
                                                                   core::CoreInstance* inst, const std::string& path,
                                                                   const msg_upload::ObjectPartPlan& plan) {
  if (!inst) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  auto instPtr = inst->shared_from_this();
  // The cache has to be filled before the next step, which picks a provider from the cached list.
  if (auto err = object_providers::ensureProviderCache(req.ctx, instPtr, req.tId)) return std::unexpected(err);
  auto provider = fop::selectObjectProvider(object_providers::cachedProviderList(inst->selectNodeId()));
  if (!provider) return std::unexpected(provider.error());
  const std::string providerId = text::Trimmed(provider->providerId);

  const std::filesystem::path fsPath(path);
  std::string ext = fsPath.extension().string();
  // The extension is sent without its dot and in lower case: "Photo.JPG" gives "jpg".
  if (!ext.empty()) ext = text::ToLowerAscii(ext.substr(1));
  fop::objectPrepareRequest body;
  body.originObjectName = fsPath.filename().string();
  body.originObjectExt = ext;
  body.originTotalSize = req.size;
  body.originContentMd5 = plan.fileMd5;
  body.providerId = provider->providerId;
  body.parts.emplace();
  for (const auto& p : plan.parts) {
    // Offset and MD5 describe the plain bytes, while the size is that of the encrypted part. The
    // first of two 5 MiB parts is declared with 5242896 bytes, yet the second still starts at
    // 5242880.
    body.parts->push_back({static_cast<int32_t>(p.index), p.offset, objectPartWireSize(p.size), p.md5});
  }
  body.extProp = fop::objectPrepareExtProp{object_providers::kDefaultEndpoint};
  body.contentType = guessObjectContentType(path);
  auto answer = fop::prepareObjectUpload(req.ctx, inst, req.tId, body);
  if (!answer) return std::unexpected(answer.error());

  FreshSession out;
  out.objectId = fop::objectIDFromSummary(answer->object);
  // Without an object id the upload could not be completed later, so it fails before any part is
  // sent.
  if (out.objectId.empty()) return std::unexpected(errcode::New(errcode::kObjLocal));
  // The first usable key is taken now because the already-stored case returns without a session to
  // search for it.
  for (const auto& view : answer->parts) {
    if (!text::IsBlank(view.objectKey)) {
      out.objectKey = text::Trimmed(view.objectKey);
      break;
    }
  }
  out.providerId = providerId;
  // The store already has this content: no session is built, and the caller skips both the PUTs
  // and the completion.
  if (!answer->needUpload) {
    out.storedAlready = true;
    return out;
  }
  // Holds pointers into plan.parts, which stays unchanged for the whole call.
  std::map<int64_t, const msg_upload::ObjectPart*> planned;
  for (const auto& p : plan.parts) planned[p.index] = &p;
  uploadChunkLocal session;
  session.objectId = out.objectId;
  session.providerId = providerId;
  session.originMd5 = plan.fileMd5;
  session.localPath = text::Trimmed(path);
  for (const auto& view : answer->parts) {
    uploadChunkPart part;
    part.partIndex = view.partIndex;
    // Parts are matched by index, so the answer may list them in another order. An index the plan
    // does not know keeps the answer's MD5 here, and uploadViaObjectFlowOnce refuses it before
    // sending it.
    auto p = planned.find(view.partIndex);
    if (p != planned.end()) {
      part.partOffset = p->second->offset;
      part.partSize = p->second->size;
      part.partMd5 = p->second->md5;
    }
    if (part.partMd5.empty()) part.partMd5 = view.partMd5;
    part.objectKey = view.objectKey;
    part.uploadUrl = view.uploadUrl;
    session.uploadParts.push_back(std::move(part));
  }
  if (session.uploadParts.empty()) return std::unexpected(errcode::New(errcode::kObjLocal));
  out.session = std::move(session);
  return out;
}

std::expected<ObjectUploadResult, errs::Error> uploadViaObjectFlowOnce(const ObjectUploadRequest& req,
                                                                       bool skipPublicURL) {
  core::CoreInstance* inst = instanceOf(req);
  const std::string path = text::Trimmed(req.path);
  if (!req.plan || path.empty()) return std::unexpected(errcode::NewArgs());
  // The plan comes before the session lookup because its file MD5 decides whether a saved session
  // still fits. Even a resumed upload therefore reads the whole file once.
  auto plan = req.plan(path, req.size);
  if (!plan) return std::unexpected(plan.error());
  if (plan->parts.empty()) return std::unexpected(errcode::New(errcode::kObjLocal));
  std::map<int64_t, const msg_upload::ObjectPart*> planned;
  for (const auto& p : plan->parts) planned[p.index] = &p;
  const std::string contentType = guessObjectContentType(path);

  std::optional<uploadChunkLocal> session = loadResumableUploadSession(req.uploadCtx, path, plan->fileMd5);
  if (!session) {
    auto fresh = prepareFreshUploadSession(req, inst, path, *plan);
    if (!fresh) return std::unexpected(fresh.error());
    if (fresh->storedAlready) {
      auto url = publicURL(req, inst, skipPublicURL, fresh->objectId);
      // An address lookup that fails makes the upload fail even though the object is stored; full
      // progress is reported only after it succeeded.
      if (!url) return std::unexpected(url.error());
      report(req, req.size);
      return ObjectUploadResult{fresh->objectId, fresh->providerId, fresh->objectKey, plan->fileMd5, *url};
    }
    session = std::move(fresh->session);
    // Saved before the first PUT, so that an upload interrupted during its first part can reuse
    // the addresses.
    storeSession(req, session);
  }

  // Progress counts plain bytes and starts from the parts finished earlier: with parts of 5, 5 and
  // 2 MiB and the first one done, it begins at 5 MiB.
  int64_t done = 0;
  for (const auto& p : session->completedParts) done += p.partSize;
  if (done > 0) report(req, done);

  const std::string providerId = text::Trimmed(session->providerId);
  // A copy, because markCompleted updates the session while the loop is running.
  const std::vector<uploadChunkPart> pending = session->uploadParts;
  for (const auto& part : pending) {
    // This check works between parts; a PUT already under way is stopped through the request's
    // context.
    if (msg_upload::isClosed(req.cancel)) return std::unexpected(errcode::New(errcode::kUpCancel));
    auto plannedPart = planned.find(part.partIndex);
    // The bytes to send are taken from the current plan, not from the saved session, so a part
    // index outside the plan cannot be sent.
    if (plannedPart == planned.end()) return std::unexpected(errcode::New(errcode::kObjLocal));
    const msg_upload::ObjectPart& pp = *plannedPart->second;
    auto etag = putObjectPart(req.ctx, PartPut{path, part.uploadUrl, pp.offset, pp.size, contentType, providerId,
                                               part.objectKey});
    if (!etag) return std::unexpected(etag.error());
    // The ETag is recorded and saved before progress is reported. If the process stops between the
    // PUT and the save, the next attempt sends that part again.
    if (!session->markCompleted(part.partIndex, *etag)) return std::unexpected(errcode::New(errcode::kObjLocal));
    storeSession(req, session);
    done += pp.size;
    report(req, done);
  }

  std::vector<fop::objectPartCompleteItem> items;
  // The list is built from the session and so includes parts finished in earlier attempts, with
  // the ETags saved then.
  for (const auto& p : session->completedParts) items.push_back({p.partIndex, p.etag, p.partMd5});
  auto completed = fop::completeObjectParts(req.ctx, inst, req.tId, session->objectId, items);
  if (!completed) return std::unexpected(completed.error());
  // A successful answer is not enough: the store must also say that the object is complete.
  if (!completed->objectCompleted) return std::unexpected(errcode::New(errcode::kObjLocal));
  auto url = publicURL(req, inst, skipPublicURL, session->objectId);
  if (!url) return std::unexpected(url.error());
  report(req, req.size);
  return ObjectUploadResult{session->objectId, session->providerId, firstSessionObjectKey(*session), plan->fileMd5,
                            *url};
}

std::expected<ObjectUploadResult, errs::Error> uploadViaObjectFlow(const ObjectUploadRequest& req, bool skipPublicURL) {
  auto first = uploadViaObjectFlowOnce(req, skipPublicURL);
  // The second run needs an upload context and an error that isRetryUploadHTTP accepts. File
  // errors, for instance, are returned as they are.
  if (first || !req.uploadCtx || !fop::isRetryUploadHTTP(first.error())) return first;
  // The addresses or the object were refused: forget them and start from a fresh prepare once.
  storeSession(req, std::nullopt);
  // Whatever this run returns is final, so there are at most two attempts.
  return uploadViaObjectFlowOnce(req, skipPublicURL);
}

// Sets no upload context, so nothing is resumed or saved and there is no second attempt. The
// public address is looked up, and a failure there fails the call.
std::expected<ObjectUploadResult, errs::Error> uploadLocalFileViaSingleChunk(const ccontext::ContextPtr& ctx,
                                                                             core::CoreInstance* inst,
                                                                             const std::string& tId,
                                                                             const std::string& path, int64_t size) {
  ObjectUploadRequest req;
  req.ctx = ctx;
  req.inst = inst;
  req.tId = tId;
  req.path = path;
  req.size = size;
  req.plan = &buildSingleObjectPartPlan;
  return uploadViaObjectFlow(req, false);
}

}  // namespace pc::api_impl::file_chunk_upload
