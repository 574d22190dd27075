// The factor changes of a signed-in account. Each start answers the platform's change session and
// the identity checks it accepts; each confirm carries the session and the proofs back and answers
// only success or the platform's error.
#include "export/api_impl/auth/signin/mfa_manage_calls.h"

#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/mfa_call.h"
#include "export/api_impl/auth/signin/mfa_manage_answers.h"
#include "export/api_impl/auth/signin/mfa_manage_params.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

constexpr std::string_view kManageListPath = "/platform/node/auth/mfa/manageListGet";
constexpr std::string_view kBindTotpStartPath = "/platform/node/auth/mfa/bindTotpStart";
constexpr std::string_view kBindTotpConfirmPath = "/platform/node/auth/mfa/bindTotpConfirm";
constexpr std::string_view kUnbindTotpStartPath = "/platform/node/auth/mfa/unbindTotpStart";
constexpr std::string_view kUnbindTotpConfirmPath = "/platform/node/auth/mfa/unbindTotpConfirm";
constexpr std::string_view kRebindTotpStartPath = "/platform/node/auth/mfa/rebindTotpStart";
constexpr std::string_view kRebindTotpConfirmPath = "/platform/node/auth/mfa/rebindTotpConfirm";
// Both emailBindConfirmTask and emailConfirmTask post here; they differ in the bodies they accept
// and in how they answer the host.
constexpr std::string_view kBindEmailConfirmPath = "/platform/node/auth/mfa/bindEmailConfirm";
constexpr std::string_view kRebindEmailStartPath = "/platform/node/auth/mfa/rebindEmailStart";
constexpr std::string_view kRebindEmailConfirmPath = "/platform/node/auth/mfa/rebindEmailConfirm";
constexpr std::string_view kUnbindEmailStartPath = "/platform/node/auth/mfa/unbindEmailStart";
constexpr std::string_view kUnbindEmailConfirmPath = "/platform/node/auth/mfa/unbindEmailConfirm";

// A factor call needs a signed-in instance before anything runs.
void goFactorCall(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
                  api_intf::RltCallbackPtr cb, std::function<void(const MfaCall&)> work) {
  // The guard borrows cb and must run before the move below. When it refuses, the call ends here
  // and no work is started.
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  goMfaCall(c, name, false, params, tId, std::move(cb), std::move(work));
}

// The result is trimmed whichever side is chosen: "  " and " s2 " give "s2". Two blank inputs give
// an empty string, which callers either reject or send on.
std::string firstNonBlank(std::string_view a, std::string_view b) {
  return text::IsBlank(a) ? text::Trimmed(b) : text::Trimmed(a);
}

void answerFactorJSON(const MfaCall& call, const nlohmann::json& object) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw. Platform text passes through here, so one bad byte must not cost the host its answer.
  // Indent -1 keeps the output on one line.
  call.answerText(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The platform's answer data is dropped on success; the host sees only {"ok":true}. Taking the
// result directly lets each confirm pass its post straight in.
void answerFactorOk(const MfaCall& call, const MfaData& r) {
  if (!r) return call.fail(r.error());
  answerFactorJSON(call, nlohmann::json{{"ok", true}});
}

// The parameter type is named by each task, since it cannot be deduced from the call.
template <typename Param>
std::expected<Param, errs::Error> decodeFactorParam(const MfaCall& call) {
  return export_api_impl_params::parseJSONParam<Param>(call.params());
}

// A start posts {} (or `body`) and answers the normalised object, reshaped by `finish`.
void startFactorChange(const MfaCall& call, std::string_view path, std::string_view sessionKey,
               const nlohmann::json& body = nlohmann::json::object(), void (*finish)(nlohmann::json&) = nullptr) {
  // Nothing is remembered from this post: the session in the answer goes to the host, which must
  // send it back in the matching confirm.
  auto r = call.postAuthenticated(path, body);
  if (!r) return call.fail(r.error());
  // sessionKey must be the name the matching confirm reads, for example "unbindSessionId" for an
  // unbind, because the host passes the key back as it received it.
  nlohmann::json object = normalizeMfaStartResponse(*r, sessionKey);
  // finish runs after the normalisation, so it can count on an object whose session key is already
  // filled; fillTotpRebindInfo copies "rebindSessionId" from there. A null finish means the object
  // needs no further change.
  if (finish) finish(object);
  answerFactorJSON(call, object);
}

void manageListTask(const MfaCall& call) {
  auto r = call.postAuthenticated(kManageListPath, nlohmann::json::object());
  if (!r) return call.fail(r.error());
  // This step has its own failure: a post that succeeded can still carry data that is not valid
  // JSON, and that error goes to the host.
  auto overview = normalizeAuthMfaManageListResponse(*r);
  if (!overview) return call.fail(overview.error());
  answerFactorJSON(call, *overview);
}

void totpBindConfirmTask(const MfaCall& call) {
  auto p = decodeFactorParam<MfaTotpBindConfirmParam>(call);
  if (!p) return call.fail(p.error());
  const std::string bindSession = text::Trimmed(p->bindSessionId);
  // The proof is sent as "sessionId" whichever field it came from: sessionId "" with code "123456"
  // posts "sessionId":"123456". When both are given, sessionId wins and the code is not sent.
  std::string proof = firstNonBlank(p->sessionId, p->code);
  // Checked locally, so a missing session or proof costs no request. The other confirms in this
  // group send blank values on and leave the verdict to the platform.
  if (bindSession.empty() || proof.empty()) return call.fail(errcode::NewArgs());
  answerFactorOk(call, call.postAuthenticated(kBindTotpConfirmPath, {{"bindSessionId", bindSession}, {"sessionId", proof}}));
}

void totpUnbindConfirmTask(const MfaCall& call) {
  auto p = decodeFactorParam<MfaTotpUnbindConfirmParam>(call);
  if (!p) return call.fail(p.error());
  // bizSessionId stands in when unbindSessionId is blank. Both proof fields are sent, as empty
  // strings if the host left them out, and verifyType is not trimmed.
  const nlohmann::json body{{"unbindSessionId", firstNonBlank(p->unbindSessionId, p->bizSessionId)},
                            {"verifyType", p->verifyType},
                            {"sessionId", text::Trimmed(p->sessionId)},
                            {"totpCode", text::Trimmed(p->totpCode)}};
  answerFactorOk(call, call.postAuthenticated(kUnbindTotpConfirmPath, body));
}

// Both rebind confirmations: the start's session, the identity proof and the new factor's own check.
void rebindConfirm(const MfaCall& call, std::string_view path, bool totp) {
  // One parameter type serves both factors, and it also carries unbindSessionId and bindSessionId,
  // which this confirmation does not read.
  auto p = decodeFactorParam<MfaSessionConfirmParam>(call);
  if (!p) return call.fail(p.error());
  // verifySessionId proves the account holder's identity and falls back to sessionId. It is
  // separate from the check of the new factor added below.
  nlohmann::json body{{"rebindSessionId", text::Trimmed(p->rebindSessionId)},
                      {"verifyType", p->verifyType},
                      {"verifySessionId", firstNonBlank(p->verifySessionId, p->sessionId)}};
  // Only the key of the factor being changed is sent, so a value the host gave for the other
  // factor has no effect.
  if (totp) {
    body["newTotpVerifySessionId"] = text::Trimmed(p->newTotpVerifySessionId);
  } else {
    body["newEmailVerifySessionId"] = text::Trimmed(p->newEmailVerifySessionId);
  }
  answerFactorOk(call, call.postAuthenticated(path, body));
}

void emailBindStartTask(const MfaCall& call) {
  auto p = decodeFactorParam<MfaEmailBindStartParam>(call);
  if (!p) return call.fail(p.error());
  // The address is not checked for blankness here, and emailEncrypt travels beside it unchanged.
  // The session key must stay "bindSessionId", since both e-mail confirms read that name.
  startFactorChange(call, kMfaBindEmailStartPath, "bindSessionId",
            {{"email", text::Trimmed(p->email)}, {"emailEncrypt", p->emailEncrypt}});
}

void emailBindConfirmTask(const MfaCall& call) {
  auto p = decodeFactorParam<MfaEmailBindConfirmParam>(call);
  if (!p) return call.fail(p.error());
  nlohmann::json body;
  // Two forms of confirmation exist, and the e-mail decides. With an address, only it and a
  // non-blank code are sent, and any session ids the host gave are ignored. Without one, the
  // confirmation rests on the session ids.
  if (std::string email = text::Trimmed(p->email); !email.empty()) {
    body = {{"email", email}};
    if (std::string code = text::Trimmed(p->emailCode); !code.empty()) body["code"] = code;
  } else {
    // A host with a single id may send just sessionId: "s1" then fills both keys. A non-blank
    // bindSessionId takes the first key instead.
    body = {{"bindSessionId", firstNonBlank(p->bindSessionId, p->sessionId)},
            {"sessionId", text::Trimmed(p->sessionId)}};
  }
  answerFactorOk(call, call.postAuthenticated(kBindEmailConfirmPath, body));
}

// The session form only: unlike emailBindConfirmTask, it has no address and code form, and a blank
// bindSessionId is not replaced by sessionId.
void emailConfirmTask(const MfaCall& call) {
  auto p = decodeFactorParam<MfaEmailConfirmParam>(call);
  if (!p) return call.fail(p.error());
  auto r = call.postAuthenticated(kBindEmailConfirmPath, {{"bindSessionId", text::Trimmed(p->bindSessionId)},
                                                          {"sessionId", text::Trimmed(p->sessionId)}});
  if (!r) return call.fail(r.error());
  // Answers a typed pass action, not {"ok":true}, so answerFactorOk cannot be used here.
  call.answerTyped(passAction());
}

void emailUnbindConfirmTask(const MfaCall& call) {
  auto p = decodeFactorParam<MfaEmailUnbindConfirmParam>(call);
  if (!p) return call.fail(p.error());
  // There is no fallback between the two ids, unlike the authenticator's unbind, and blank values
  // are sent on as empty strings.
  answerFactorOk(call, call.postAuthenticated(kUnbindEmailConfirmPath, {{"unbindSessionId", text::Trimmed(p->unbindSessionId)},
                                                                  {"verifyType", p->verifyType},
                                                                  {"sessionId", text::Trimmed(p->sessionId)}}));
}

}  // namespace

// The host's params are not decoded; the request body is an empty object.
void AuthMfaManageList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaManageList", params, tId, std::move(cb), manageListTask);
}

void AuthMfaTotpBindStart(core::Core& c, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaTotpBindStart", params, tId, std::move(cb), [](const MfaCall& call) {
    // The platform may name the URI "otpauthUrl" only; fillOtpauthUri adds the spelling the host
    // reads and keeps the original key.
    startFactorChange(call, kBindTotpStartPath, "bindSessionId", nlohmann::json::object(), fillOtpauthUri);
  });
}

// Expects the bindSessionId answered by AuthMfaTotpBindStart, together with a proof for the new
// authenticator.
void AuthMfaTotpBindConfirm(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaTotpBindConfirm", params, tId, std::move(cb), totpBindConfirmTask);
}

void AuthMfaTotpUnbindStart(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb) {
  // The answer needs only its session key normalised, so no finish step is given. The same holds
  // for the e-mail rebind and unbind starts.
  goFactorCall(c, "AuthMfaTotpUnbindStart", params, tId, std::move(cb),
               [](const MfaCall& call) { startFactorChange(call, kUnbindTotpStartPath, "unbindSessionId"); });
}

// Takes back the unbindSessionId answered by AuthMfaTotpUnbindStart.
void AuthMfaTotpUnbindConfirm(core::Core& c, const std::string& params, const std::string& tId,
                              api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaTotpUnbindConfirm", params, tId, std::move(cb), totpUnbindConfirmTask);
}

void AuthMfaTotpRebindStart(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaTotpRebindStart", params, tId, std::move(cb), [](const MfaCall& call) {
    // fillTotpRebindInfo gathers the new authenticator under "newBindInfo", so the host reads one
    // shape whether the platform nested these values or not.
    startFactorChange(call, kRebindTotpStartPath, "rebindSessionId", nlohmann::json::object(), fillTotpRebindInfo);
  });
}

void AuthMfaTotpRebindConfirm(core::Core& c, const std::string& params, const std::string& tId,
                              api_intf::RltCallbackPtr cb) {
  // The flag and the path must agree: true sends newTotpVerifySessionId, which belongs with the
  // authenticator's path.
  goFactorCall(c, "AuthMfaTotpRebindConfirm", params, tId, std::move(cb),
               [](const MfaCall& call) { rebindConfirm(call, kRebindTotpConfirmPath, true); });
}

void AuthMfaEmailBindStart(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaEmailBindStart", params, tId, std::move(cb), emailBindStartTask);
}

// Accepts either the address with its code or the session ids from the start; emailBindConfirmTask
// picks the form.
void AuthMfaEmailBindConfirm(core::Core& c, const std::string& params, const std::string& tId,
                             api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaEmailBindConfirm", params, tId, std::move(cb), emailBindConfirmTask);
}

void AuthMfaEmailConfirm(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaEmailConfirm", params, tId, std::move(cb), emailConfirmTask);
}

void AuthMfaEmailRebindStart(core::Core& c, const std::string& params, const std::string& tId,
                             api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaEmailRebindStart", params, tId, std::move(cb),
               [](const MfaCall& call) { startFactorChange(call, kRebindEmailStartPath, "rebindSessionId"); });
}

void AuthMfaEmailRebindConfirm(core::Core& c, const std::string& params, const std::string& tId,
                               api_intf::RltCallbackPtr cb) {
  // The false flag sends newEmailVerifySessionId, matching the e-mail path.
  goFactorCall(c, "AuthMfaEmailRebindConfirm", params, tId, std::move(cb),
               [](const MfaCall& call) { rebindConfirm(call, kRebindEmailConfirmPath, false); });
}

void AuthMfaEmailUnbindStart(core::Core& c, const std::string& params, const std::string& tId,
                             api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaEmailUnbindStart", params, tId, std::move(cb),
               [](const MfaCall& call) { startFactorChange(call, kUnbindEmailStartPath, "unbindSessionId"); });
}

// Takes back the unbindSessionId answered by AuthMfaEmailUnbindStart.
void AuthMfaEmailUnbindConfirm(core::Core& c, const std::string& params, const std::string& tId,
                               api_intf::RltCallbackPtr cb) {
  goFactorCall(c, "AuthMfaEmailUnbindConfirm", params, tId, std::move(cb), emailUnbindConfirmTask);
}

}  // namespace pc::api_impl::signin
