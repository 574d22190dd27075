/*
 * Carries one second-factor call from the host's thread to its answer. goMfaCall runs the guard,
 * gathers the inputs in an MfaCall and hands it with the work to goSignInTask; the work then posts
 * requests and finishes through fail or an answer method. Requests carry opId_, while answers
 * carry the host's own tId_, so the two must not be swapped.
 */
#include "export/api_impl/auth/signin/mfa_call.h"

#include <utility>

#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/auth/signin/mfa_binding.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/auth/signin/call_task.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::signin {
namespace {

// The task a call names is the operation identifier of its requests, as for every account flow;
// without one, the host's identifier.
std::string mfaOperationId(std::string_view params, std::string_view tId) {
  const auto p = export_api_impl_params::syncParseParam<MfaTaskParam>(params);
  const std::string taskId = text::Trimmed(p.taskId);
  // A "taskId" of " t7 " with tId "op1" gives "t7"; a blank one gives "op1".
  return taskId.empty() ? text::Trimmed(tId) : taskId;
}

}  // namespace

// opId_ is computed from the members params_ and tId_, as the arguments have been moved from by
// then. Members are initialised in the order the class declares them, so opId_ must stay declared
// after those two.
MfaCall::MfaCall(core::CorePtr core, std::string params, std::string tId, api_intf::RltCallbackPtr cb)
    : core_(std::move(core)),
      params_(std::move(params)),
      tId_(std::move(tId)),
      opId_(mfaOperationId(params_, tId_)),
      cb_(std::move(cb)) {}

MfaData MfaCall::postAuthenticated(std::string_view path, const nlohmann::json& body) const {
  // The local holds the host for the length of the request, which receives just the raw pointer.
  auto host = core_platform_host::hostOfCore(core_.get());
  return platform_session::doPlatformAuthWithRefresh(
      ccontext::WithOperationID(ccontext::Context::Background(), opId_), host.get(), opId_, "POST", path, body);
}

MfaData MfaCall::postPublic(std::string_view path, const nlohmann::json& body) const {
  auto host = core_platform_host::hostOfCore(core_.get());
  return platform_session::postPlatformPublicFrom(ccontext::WithOperationID(ccontext::Context::Background(), opId_),
                                                  host.get(), opId_, path, body);
}

MfaData MfaCall::postAuthOptional(std::string_view path, const nlohmann::json& body) const {
  auto host = core_platform_host::hostOfCore(core_.get());
  return platform_session::postPlatformAuthOptional(
      ccontext::WithOperationID(ccontext::Context::Background(), opId_), host.get(), opId_, path, body);
}

void MfaCall::fail(const errs::Error& err) const { answerError(tId_, cb_, err); }

void MfaCall::answerText(const std::expected<std::string, errs::Error>& text) const {
  // The namespace is spelled out because the bare name would find this member function instead of
  // the free one.
  signin::answerText(tId_, cb_, text);
}

void MfaCall::answerTyped(const AuthTypedActionResp& resp) const { answerText(marshalTypedAction(resp)); }

void MfaCall::answerObject(const nlohmann::ordered_json& object) const {
  answerText(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void goMfaCall(core::Core& c, std::string_view name, bool guarded, const std::string& params, const std::string& tId,
               api_intf::RltCallbackPtr cb, std::function<void(const MfaCall&)> work) {
  // The guard is given tId and the callback to answer a refusal itself, so answering again here
  // would be a second answer.
  if (guarded && !guard::guardCallbackInitOnly(&c, name, tId, cb)) return;
  // The work can run after this function has returned, so the closure owns all it needs: an owning
  // core pointer and copies of the strings and the callback. Capturing the reference parameters by
  // reference would leave them dangling.
  goSignInTask(name, tId, cb, [call = MfaCall(ownedCore(c), params, tId, cb), work = std::move(work)] { work(call); });
}

nlohmann::json mfaAnswerObject(std::string_view data) {
  if (text::IsBlank(data)) return nullptr;
  auto j = jsonx::ParseTree<nlohmann::json>(data);
  // An array or a scalar also turns into null, so callers need no more than is_object() before
  // they look for members.
  return j.is_object() ? j : nlohmann::json();
}

}  // namespace pc::api_impl::signin
