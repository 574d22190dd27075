/*
 * Runs two host calls, the upload of one local file and the upload of the latest log, through
 * guard::runTaskCall. Each entry point passes a callback that does the work and lets answerText
 * turn the record into JSON or pass the error on unchanged. Install hands both entry points to the
 * core as function pointers.
 */
#include "export/api_impl/media/log_upload/upload_calls.h"

#include <sys/stat.h>

#include <expected>
#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/guard/task_call.h"
#include "export/api_impl/core/instance/upload_calls.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/media/chunk_upload/upload_flow.h"
#include "export/api_impl/media/log_upload/log_upload.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::log_upload_service {
namespace {

// The answer record as the host's text, or the call's error.
std::expected<std::string, errs::Error> answerText(const std::expected<uploadAvatarResult, errs::Error>& answer) {
  if (!answer) return std::unexpected(answer.error());
  return jsonx::Write(*answer);
}

// The checks run from local to remote: with both a missing file and no token, the caller gets
// kFileLocal, not kNotLoggedIn.
std::expected<uploadAvatarResult, errs::Error> uploadAvatarFile(const core::CoreInstancePtr& inst,
                                                                const std::string& params, const std::string& tId) {
  auto p = export_api_impl_params::parseJSONParam<uploadAvatarParam>(params);
  if (!p) return std::unexpected(p.error());
  // The trimmed path serves the check and the upload alike, so both see the same file.
  const std::string path = text::Trimmed(p->path);
  if (path.empty()) return std::unexpected(errcode::NewArgs());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errcode::New(errcode::kFileLocal));
  const auto host = core_platform_host::hostOf(inst);
  if (text::IsBlank(platform_session::currentAccessToken(host.get()))) {
    return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  }
  // The size comes from the stat above, which follows links, so for a link it is the target's
  // size.
  auto up = file_chunk_upload::uploadLocalFileViaSingleChunk(guard::instCtx(inst.get(), tId), inst.get(), tId, path,
                                                             static_cast<int64_t>(st.st_size));
  if (!up) return std::unexpected(up.error());
  uploadAvatarResult out;
  out.FileUrl = up->publicURL;
  // Filled by position, so the order here must match AvatarRef.
  out.Avatar = vymodel::AvatarRef{up->objectId, up->providerId, up->objectKey};
  return out;
}

}  // namespace

void UploadAvatar(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // The callback captures nothing and takes the instance, parameters and task id from the scope,
  // so it does not depend on this call's arguments staying alive.
  guard::runTaskCall(c, "UploadAvatar", guard::CallSpaceEntry::kNone, params, tId, cb,
                     [](const guard::TaskCallScope& s, const std::string& raw) {
                       return answerText(uploadAvatarFile(s.inst, raw, s.tId));
                     });
}

void UploadLatestLog(core::Core& c, const std::string& params, const std::string& tId,
                     api_intf::RltCallbackPtr cb) {
  // params still goes to runTaskCall; only the callback ignores it.
  guard::runTaskCall(c, "UploadLatestLog", guard::CallSpaceEntry::kNone, params, tId, cb,
                     [](const guard::TaskCallScope& s, const std::string&) {
                       return answerText(uploadLatestLogSync(s.inst, s.tId));
                     });
}

void Install() {
  core::UploadCalls calls;
  calls.uploadAvatar = &UploadAvatar;
  calls.uploadLatestLog = &UploadLatestLog;
  core::SetUploadCalls(std::move(calls));
}

}  // namespace pc::api_impl::log_upload_service
