/*
 * Parses the host's JSON parameters for the registration steps and sends the platform requests
 * those steps make. The parsers share one template that decodes and trims, then add their own
 * check for blank required fields. The senders build a small JSON body, post it and hand the
 * result to a shared reader that prefers an action the platform sent and falls back to the
 * request's own reading of the data. No state is kept between calls: the caller passes in the
 * session id, and can get the next one out of an answer with extractAuthActionSessionId.
 */
#include "export/api_impl/auth/signin/regist_requests.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/node/endpoints.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/auth/signin/platform_login.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::signin {
namespace {

// The record from `paramsJSON` (an empty text is a decoding error), every listed text trimmed.
template <class Req, class... Fields>
std::expected<Req, errs::Error> readRegistReq(std::string_view paramsJSON, Fields... fields) {
  Req req;
  // Decoding comes first and ends the call on failure, so the trimming below works on a fully read
  // record.
  if (auto err = jsonx::Read(paramsJSON, req)) return std::unexpected(err);
  ((req.*fields = text::Trimmed(req.*fields)), ...);
  return req;
}

// The action as sent when the data is one with a non-blank action; none otherwise.
std::optional<AuthActionResp> sentAction(const transport::PlatformResult& r) {
  // An answer without an envelope is passed on as a null pointer, so the decoder has to be able to
  // take one.
  auto decoded = decodeAuthActionEnvelope(r.envelope ? &*r.envelope : nullptr);
  // A decoded envelope whose action is blank, such as "  ", counts as no action, which sends the
  // caller to its fallback instead of returning a step without a name.
  if (!decoded || text::IsBlank(decoded->action)) return std::nullopt;
  return std::move(*decoded);
}

// The order matters: a failed request returns its error even if an envelope came with it, an
// action is taken next, and only an answer without one is converted as sign-in data. That
// conversion can fail too, and its error is then the result.
std::expected<AuthActionResp, errs::Error> actionOrLoginData(const transport::PlatformResult& r) {
  if (r.err) return std::unexpected(r.err);
  if (auto action = sentAction(r)) return std::move(*action);
  return convertPlatformLoginDataToAction(platform_session::DataBytes(r));
}

// A null context becomes the background context, so callers may pass none; such a request then has
// no cancellation or deadline from its caller.
ccontext::ContextPtr orBackground(const ccontext::ContextPtr& ctx) {
  return ctx ? ctx : ccontext::Context::Background();
}

}  // namespace

std::expected<RegisterPreCheckReq, errs::Error> parseRegisterPreCheckTaskReq(std::string_view paramsJSON) {
  auto req = readRegistReq<RegisterPreCheckReq>(paramsJSON, &RegisterPreCheckReq::taskId, &RegisterPreCheckReq::email);
  // The check runs after trimming, so an email of "  " is already empty here and is refused.
  // Testing `req` first lets a decoding error pass through unchanged and avoids reading a record
  // that does not exist.
  if (req && (req->taskId.empty() || req->email.empty())) return std::unexpected(errcode::NewArgs());
  return req;
}

std::expected<RegisterSendOtpReq, errs::Error> parseRegisterSendOtpTaskReq(std::string_view paramsJSON) {
  auto req = readRegistReq<RegisterSendOtpReq>(paramsJSON, &RegisterSendOtpReq::taskId);
  if (req && req->taskId.empty()) return std::unexpected(errcode::NewArgs());
  return req;
}

std::expected<RegisterEmailVerifyReq, errs::Error> parseRegisterEmailVerifyTaskReq(std::string_view paramsJSON) {
  auto req = readRegistReq<RegisterEmailVerifyReq>(paramsJSON, &RegisterEmailVerifyReq::taskId,
                                                   &RegisterEmailVerifyReq::emailCode);
  // Both values are needed: the task id finds the bound registration and the code is what gets
  // verified.
  if (req && (req->taskId.empty() || req->emailCode.empty())) return std::unexpected(errcode::NewArgs());
  return req;
}

std::expected<AuthRegisterReq, errs::Error> parseAuthRegisterTaskReq(std::string_view paramsJSON) {
  // The password is trimmed along with the ids, so " abc " is registered as "abc". Any other path
  // that submits the same password has to trim it alike, or the two will not match.
  auto req = readRegistReq<AuthRegisterReq>(paramsJSON, &AuthRegisterReq::taskId, &AuthRegisterReq::linkForgetPwdTaskId,
                                            &AuthRegisterReq::password, &AuthRegisterReq::nickname);
  if (req && (req->taskId.empty() || req->password.empty())) return std::unexpected(errcode::NewArgs());
  return req;
}

std::expected<ForgetPwdMarkNeedRegistReq, errs::Error> parseForgetPwdMarkNeedRegistReq(std::string_view paramsJSON) {
  // A blank id is let through on purpose: the marking call answers it with kTaskGone, where a
  // check here would turn it into an argument error.
  return readRegistReq<ForgetPwdMarkNeedRegistReq>(paramsJSON, &ForgetPwdMarkNeedRegistReq::forgetPwdTaskId);
}

std::expected<RegisterPrepareFromForgetPwdReq, errs::Error> parseRegisterPrepareFromForgetPwdReq(
    std::string_view paramsJSON) {
  return readRegistReq<RegisterPrepareFromForgetPwdReq>(paramsJSON, &RegisterPrepareFromForgetPwdReq::registTaskId,
                                                        &RegisterPrepareFromForgetPwdReq::forgetPwdTaskId,
                                                        &RegisterPrepareFromForgetPwdReq::email);
}

std::string extractAuthActionSessionId(const AuthActionResp* action) {
  if (!action) return {};
  // Works on a copy, because the action is const and a text value is replaced by its parsed tree
  // on the next line.
  nlohmann::ordered_json data = action->actionData;
  // The data may arrive as JSON inside a text: "{\"sessionId\":\" s1 \"}" is parsed to an object
  // first and then yields "s1". Only one level is unwrapped; a text that parses to another text
  // fails the object check below.
  if (data.is_string()) data = jsonx::ParseTree<nlohmann::ordered_json>(data.get_ref<const std::string&>());
  if (!data.is_object()) return {};
  auto it = data.find("sessionId");
  if (it == data.end() || !it->is_string()) return {};
  return text::Trimmed(it->get_ref<const std::string&>());
}

errs::Error registerPreCheckPlatform(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                     std::string_view email, std::string_view traceId) {
  // Has to precede the lines below, which dereference the instance for its endpoints and its node
  // id.
  if (!inst) return errcode::New(errcode::kCoreNotReady);
  const std::string platformAPI = node::endpointsOfInstance(inst.get()).PlatformAPI;
  auto r = platform_session::postPlatformDirectOn(orBackground(ctx), traceId, "", inst->selectNodeId(), platformAPI,
                                                  kRegistPreCheckPath, nlohmann::json{{"email", email}});
  // Only success or failure matters for this step, so the answer's data is dropped and a null
  // error means the address passed.
  return r.err;
}

std::expected<AuthActionResp, errs::Error> registerSendOtpHTTP(const ccontext::ContextPtr& ctx,
                                                               const core::CoreInstancePtr& inst,
                                                               std::string_view email, std::string_view traceId) {
  auto r = postRsimJSON(orBackground(ctx), inst, kRegistSendOtpPath, nlohmann::json{{"email", email}}, traceId);
  if (r.err) return std::unexpected(r.err);
  // Does not use actionOrLoginData, because at this point nobody is signed in and plain data must
  // not be read as sign-in data.
  if (auto action = sentAction(r)) return std::move(*action);
  nlohmann::ordered_json data = r.envelope ? r.envelope->Data : nlohmann::ordered_json();
  // Covers both a missing envelope and an envelope with null data. Data such as {"x":1} is kept as
  // it is and becomes the data of the PASS action.
  if (data.is_null()) data = nlohmann::ordered_json{{"ok", true}};
  return AuthActionResp{std::string(kActionPass), std::move(data), false};
}

std::expected<AuthActionResp, errs::Error> registerEmailVerifyHTTP(const ccontext::ContextPtr& ctx,
                                                                   const core::CoreInstancePtr& inst,
                                                                   std::string_view sessionId,
                                                                   std::string_view emailCode,
                                                                   std::string_view traceId) {
  const nlohmann::json body{{"sessionId", sessionId}, {"emailCode", emailCode}};
  return actionOrLoginData(postRsimJSON(orBackground(ctx), inst, kRegistEmailVerifyPath, body, traceId));
}

std::expected<AuthActionResp, errs::Error> loginWithOtpSessionHTTP(const ccontext::ContextPtr& ctx,
                                                                   const core::CoreInstancePtr& inst,
                                                                   std::string_view sessionId,
                                                                   std::string_view traceId) {
  const nlohmann::json body{{"sessionId", sessionId}};
  return actionOrLoginData(postRsimJSON(orBackground(ctx), inst, kLoginWithOtpSessionPath, body, traceId));
}

std::expected<AuthActionResp, errs::Error> authRegisterHTTP(const ccontext::ContextPtr& ctx,
                                                            const core::CoreInstancePtr& inst,
                                                            const RegistSubmit& submit, std::string_view traceId) {
  // The nickname is sent even when empty, while the identity members are left out altogether
  // without an email.
  nlohmann::json body{{"sessionId", submit.sessionId}, {"password", submit.password}, {"nickname", submit.nickname}};
  if (!submit.email.empty()) {
    // The address goes out twice, as the key of an "email" identity and as a plain member; both
    // have to hold the same value.
    body["identityType"] = "email";
    body["identityKey"] = submit.email;
    body["email"] = submit.email;
  }
  return actionOrLoginData(postRsimJSON(orBackground(ctx), inst, kRegistSubmitPath, body, traceId));
}

}  // namespace pc::api_impl::signin
