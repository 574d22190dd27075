/*
 * Runs the host's two upload calls, avatar and latest log, away from the calling thread. Both
 * entry points wrap their work in a function and pass it to runUploadCall, which applies the
 * guard, starts a task and turns the result or error into a callback answer. The avatar work
 * checks its input and the login before it enters the shared object upload flow. Install hands
 * both entry points to the core in one table.
 */
#include "export/api_impl/log_upload_service/upload_calls.h"

#include <sys/stat.h>

#include <exception>
#include <expected>
#include <functional>
#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/upload_calls.h"
#include "export/api_impl/core_platform_host/instance_host.h"
#include "export/api_impl/file_chunk_upload/part_plan.h"
#include "export/api_impl/file_chunk_upload/upload_flow.h"
#include "export/api_impl/guard/guards.h"
#include "export/api_impl/guard/inst_ctx.h"
#include "export/api_impl/log_upload_service/log_upload.h"
#include "export/api_impl/params/params.h"
#include "export/api_impl/platform_session/base/access_token.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/executor/executor.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::log_upload_service {
namespace {

using UploadWork = std::function<std::expected<uploadAvatarResult, errs::Error>(const core::CoreInstancePtr&)>;

// The guard, then `work` on a worker task of its own; exactly one answer, also when the task
// cannot start or the work fails unexpectedly.
void runUploadCall(core::Core& c, std::string_view name, const std::string& tId, const api_intf::RltCallbackPtr& cb,
                   UploadWork work) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  // The instance is taken now and held by the task, so the work stays on the instance that was
  // current at the call and never touches the Core reference later.
  auto err = executor::Go([inst = c.Inst(), tId, cb, work = std::move(work)] {
    try {
      auto answer = work(inst);
      if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
      api_model::DealRltCallback(tId, cb, jsonx::Write(*answer), nullptr);
    } catch (const std::exception& e) {
      // A throw from the work or from writing its JSON becomes an error answer here, so the host
      // is not left waiting.
      api_model::DealRltCallback(tId, cb, errs::New(e.what()));
    }
  });
  // Without a started task nothing else would answer, so the start error is reported from the
  // calling thread.
  if (err) api_model::DealRltCallback(tId, cb, err);
}

std::expected<uploadAvatarResult, errs::Error> uploadAvatarFile(const core::CoreInstancePtr& inst,
                                                                const std::string& params, const std::string& tId) {
  // The checks run from local to session: bad JSON, blank path, missing file, then login. A
  // missing file is thus reported as such even when nobody is signed in.
  auto p = export_api_impl_params::parseJSONParam<uploadAvatarParam>(params);
  if (!p) return std::unexpected(p.error());
  const std::string path = text::Trimmed(p->path);
  if (path.empty()) return std::unexpected(errcode::NewArgs());
  // stat follows links, so for a link the size sent in the request is that of its target.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errcode::New(errcode::kFileLocal));
  const auto host = core_platform_host::hostOf(inst);
  if (text::IsBlank(platform_session::currentAccessToken(host.get()))) {
    return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  }
  file_chunk_upload::ObjectUploadRequest req;
  req.ctx = guard::instCtx(inst.get(), tId);
  // The request borrows a raw pointer; the task's own instance pointer keeps it valid until the
  // upload flow returns.
  req.inst = inst.get();
  req.tId = tId;
  req.path = path;
  req.size = static_cast<int64_t>(st.st_size);
  req.plan = &file_chunk_upload::buildSingleObjectPartPlan;
  auto up = file_chunk_upload::uploadViaObjectFlow(req, false);
  if (!up) return std::unexpected(up.error());
  uploadAvatarResult out;
  out.FileUrl = up->publicURL;
  // The order is object id, provider id, object key. All three are texts, so a swapped pair would
  // still compile.
  out.Avatar = vymodel::AvatarRef{up->objectId, up->providerId, up->objectKey};
  return out;
}

}  // namespace

void UploadAvatar(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // The parameters and the id are copied into the work because the caller's references may be gone
  // when the task runs.
  runUploadCall(c, "UploadAvatar", tId, cb,
                [params, tId](const core::CoreInstancePtr& inst) { return uploadAvatarFile(inst, params, tId); });
}

void UploadLatestLog(core::Core& c, const std::string& /*params*/, const std::string& tId,
                     api_intf::RltCallbackPtr cb) {
  runUploadCall(c, "UploadLatestLog", tId, cb,
                [tId](const core::CoreInstancePtr& inst) { return uploadLatestLogSync(inst, tId); });
}

void Install() {
  core::UploadCalls calls;
  calls.uploadAvatar = &UploadAvatar;
  calls.uploadLatestLog = &UploadLatestLog;
  core::SetUploadCalls(std::move(calls));
}

}  // namespace pc::api_impl::log_upload_service
