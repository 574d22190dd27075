// ForgetPwdMarkNeedRegist and RegisterPrepareFromForgetPwd: a forgotten-password task whose address
// has no account is marked, and its last proof carried into a registration task as the verified
// session, so the address is not verified twice. Neither asks the platform anything.
#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/call_task.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/regist_calls.h"
#include "export/api_impl/auth/signin/regist_requests.h"
#include "export/api_impl/auth/signin/regist_task.h"

namespace pc::api_impl::signin {
namespace {

constexpr std::string_view kRegistPrepareOk = R"({"ok":true})";

void markNeedRegistTask(const std::string& params, const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  auto req = parseForgetPwdMarkNeedRegistReq(params);
  if (!req) return answerError(tId, cb, req.error());
  if (req->forgetPwdTaskId.empty()) return answerError(tId, cb, errcode::New(errcode::kTaskGone));
  if (auto err = markForgetPwdNeedRegist(req->forgetPwdTaskId)) return answerError(tId, cb, err);
  answerText(tId, cb, std::string(kRegistPrepareOk));
}

void prepareFromForgetPwdTask(const std::string& params, const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  auto req = parseRegisterPrepareFromForgetPwdReq(params);
  if (!req) return answerError(tId, cb, req.error());
  if (req->registTaskId.empty() || req->forgetPwdTaskId.empty()) {
    return answerError(tId, cb, errcode::New(errcode::kTaskGone));
  }
  if (req->email.empty()) return answerError(tId, cb, errcode::NewArgs());
  auto carried = peekForgetPwdNeedRegistImport(req->forgetPwdTaskId);
  if (!carried) return answerError(tId, cb, carried.error());
  // The address given here is the one registered, and the carried proof stands in for verifying
  // it: only a proof made for this very address may.
  if (!forgetPwdProofMadeFor(*carried, req->email)) {
    wipeSecret(carried->proof);
    return answerError(tId, cb, errcode::NewArgs());
  }
  importNeedRegistToRegistTask(req->registTaskId, req->email, carried->proof);
  wipeSecret(carried->proof);
  answerText(tId, cb, std::string(kRegistPrepareOk));
}

}  // namespace

void ForgetPwdMarkNeedRegist(core::Core& c, const std::string& params, const std::string& tId,
                             api_intf::RltCallbackPtr cb) {
  if (!c.Inst()) return answerError(tId, cb, errcode::New(errcode::kCoreNotReady));
  goSignInTask("ForgetPwdMarkNeedRegist", tId, cb, [params, tId, cb] { markNeedRegistTask(params, tId, cb); });
}

void RegisterPrepareFromForgetPwd(core::Core& c, const std::string& params, const std::string& tId,
                                  api_intf::RltCallbackPtr cb) {
  if (!c.Inst()) return answerError(tId, cb, errcode::New(errcode::kCoreNotReady));
  goSignInTask("RegisterPrepareFromForgetPwd", tId, cb,
               [params, tId, cb] { prepareFromForgetPwdTask(params, tId, cb); });
}

}  // namespace pc::api_impl::signin
