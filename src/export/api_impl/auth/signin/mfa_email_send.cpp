// AuthMfaEmailSend: a code mailed for a sign-in ticket, for a signed-in account's factor
// management (codes 2, 3 and 5), or for a forgotten-password task.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/forget_pwd_requests.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/mfa_binding.h"
#include "export/api_impl/auth/signin/mfa_call.h"
#include "export/api_impl/auth/signin/mfa_calls.h"
#include "export/api_impl/auth/signin/mfa_params.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

// These three codes choose the management form; any other value goes on to the forgotten-password
// or ticket form.
constexpr int32_t kBizBindEmail = 2;
constexpr int32_t kBizAlreadyMailed = 3;
constexpr int32_t kBizManageEmail = 5;

// The first non-blank value, trimmed: {"", "  ", " s1 "} gives "s1", and all blank gives "".
std::string mfaFirstTrimmed(std::initializer_list<std::string_view> values) {
  for (auto v : values) {
    if (!text::IsBlank(v)) return text::Trimmed(v);
  }
  return {};
}

// A text member of an answer object ("" for anything else).
std::string mfaJsonText(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An integer member of an answer object (0 for anything else).
int64_t mfaJsonInt(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return 0;
  auto it = o.find(key);
  // A number written with a fraction is no integer here: 60.0 gives 0, and so does the text "60".
  return it != o.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// The ticket form's answer {"expireTimeSeconds" integer, "emailMasked" text}: a member of another
// kind makes the whole answer unreadable.
bool mfaEmailSendAnswerDecodes(const nlohmann::json& o) {
  // Missing and null members pass, while 60.5 or "60" as expireTimeSeconds fails.
  if (!o.is_object()) return false;
  auto expire = o.find("expireTimeSeconds");
  if (expire != o.end() && !expire->is_null() && !expire->is_number_integer()) return false;
  auto masked = o.find("emailMasked");
  return masked == o.end() || masked->is_null() || masked->is_string();
}

void mfaManageEmailSend(const MfaCall& call, const MfaEmailSendParam& p, const std::string& sid) {
  const std::string email = text::Trimmed(p.email);
  // The answer starts from the caller's session and the 60 second default; the branches below
  // replace these where the platform's answer has something better.
  AuthActionData data;
  data.SessionId = sid;
  data.CoolDownSeconds = kMfaDefaultCoolDownSeconds;
  // Code 3 sends no request. It needs an address but does not use it further, and answers with the
  // caller's session and the default pause.
  if (p.emailBizCode == kBizAlreadyMailed) {
    if (email.empty()) return call.fail(errcode::NewArgs());
    return call.answerTyped(passAction(data));
  }
  if (p.emailBizCode == kBizBindEmail) {
    // Unlike code 3, code 2 without an address is no error: it passes at once with the caller's
    // session and mails nothing.
    if (email.empty()) return call.answerTyped(passAction(data));
    auto r = call.postAuthenticated(kMfaBindEmailStartPath, {{"email", email}});
    if (!r) return call.fail(r.error());
    const auto o = mfaAnswerObject(*r);
    // The views point into temporary strings, which live until the end of this statement; the
    // trimmed copy is made before that. Splitting the list off into a variable of its own would
    // leave them dangling.
    data.SessionId = mfaFirstTrimmed({mfaJsonText(o, "bindSessionId"), mfaJsonText(o, "sessionId"), sid});
    if (const int64_t expire = mfaJsonInt(o, "expireTimeSeconds"); expire > 0) data.CoolDownSeconds = expire;
    return call.answerTyped(passAction(data));
  }
  // Codes 2 and 3 have returned, so the code here is 5. The address may be empty and is posted as
  // it is.
  auto r = call.postAuthenticated(kMfaManageEmailSendPath,
                                  {{"email", email}, {"emailBizCode", kBizManageEmail}, {"bizSessionId", sid}});
  if (!r) return call.fail(r.error());
  const auto o = mfaAnswerObject(*r);
  data.SessionId = mfaFirstTrimmed({mfaJsonText(o, "sessionId"), sid});
  // The expiry goes before the cool-down: {"expireTimeSeconds":0,"coolDownSeconds":30} gives 30,
  // and with neither above 0 the default of 60 stays.
  if (const int64_t expire = mfaJsonInt(o, "expireTimeSeconds"); expire > 0) {
    data.CoolDownSeconds = expire;
  } else if (const int64_t coolDown = mfaJsonInt(o, "coolDownSeconds"); coolDown > 0) {
    data.CoolDownSeconds = coolDown;
  }
  data.EmailMasked = mfaJsonText(o, "emailMasked");
  call.answerTyped(passAction(data));
}

// The whole part of a JSON number when it is above 0; else the default pause.
int64_t forgetPwdCoolDown(const nlohmann::json& o) {
  if (!o.is_object()) return kMfaDefaultCoolDownSeconds;
  auto it = o.find("expireTimeSeconds");
  if (it == o.end() || !it->is_number()) return kMfaDefaultCoolDownSeconds;
  // This test must come before is_number_integer, which is also true for unsigned numbers. The cap
  // at INT64_MAX keeps a larger value from turning negative in the cast.
  if (it->is_number_unsigned()) {
    const uint64_t seconds = it->get<uint64_t>();
    return seconds > 0 ? static_cast<int64_t>(std::min<uint64_t>(seconds, INT64_MAX)) : kMfaDefaultCoolDownSeconds;
  }
  if (it->is_number_integer()) return it->get<int64_t>() > 0 ? it->get<int64_t>() : kMfaDefaultCoolDownSeconds;
  // 90.7 becomes 90, while 0.9 becomes 0 and so falls back to 60.
  const double whole = std::trunc(it->get<double>());
  if (!(whole >= 1)) return kMfaDefaultCoolDownSeconds;  // also NaN
  // 9.2e18 lies just under 2^63 (about 9.22e18). Casting a double outside the int64_t range is
  // undefined, so large values are capped before the cast.
  return whole >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(whole);
}

void forgetPwdEmailSend(const MfaCall& call, const MfaEmailSendParam& p, const std::string& taskId) {
  std::string email = text::Trimmed(p.email);
  // The result of this save is ignored; the save of the reset session further down takes the
  // address again and does report its failure. Without an address in the call, the one recorded in
  // the task is mailed.
  if (!email.empty()) {
    (void)saveForgetPwdEmail(taskId, email);
  } else {
    auto recorded = readForgetPwdEmail(taskId);
    if (!recorded) return call.fail(recorded.error());
    email = text::Trimmed(*recorded);
  }
  auto r = call.postPublic(kResetPasswordStartPath, {{"email", email}});
  if (!r) return call.fail(r.error());
  auto object = platform_json::parseJSONObject(*r);
  if (!object) return call.fail(object.error());
  if (object->is_object()) {
    auto it = object->find("resetSessionId");
    // "sessionId" stands in for a missing or null "resetSessionId": {"sessionId":"s1"} gains
    // "resetSessionId":"s1", and with neither the member is null. This has to happen before
    // extractResetSessionIdFromMap reads the object. The is_object test around it matters because
    // value() throws on anything else.
    if (it == object->end() || it->is_null()) (*object)["resetSessionId"] = object->value("sessionId", nlohmann::json());
  }
  // The reset session must be in the task before the call passes, as AuthMfaEmailVerify reads it
  // from there before it accepts a code.
  if (auto err = saveForgetPwdResetSessionId(taskId, extractResetSessionIdFromMap(*object), email)) {
    return call.fail(err);
  }
  AuthActionData data;
  data.CoolDownSeconds = forgetPwdCoolDown(*object);
  // The mask is made from the address just mailed, not taken from the answer. SessionId stays
  // empty, so this form gives the host no session id.
  data.EmailMasked = maskEmailLocal(email);
  call.answerTyped(passAction(data));
}

void mfaEmailSendTask(const MfaCall& call) {
  auto p = export_api_impl_params::parseJSONParam<MfaEmailSendParam>(call.params());
  if (!p) return call.fail(p.error());
  const std::string sid = mfaFirstTrimmed({p->bizSessionId, p->mfaSessionId});
  // Tested before the task is looked up, so a management code wins even when "taskId" names a
  // running task. It needs a session id, and a blank one ends the call before any request.
  if (p->emailBizCode == kBizBindEmail || p->emailBizCode == kBizAlreadyMailed || p->emailBizCode == kBizManageEmail) {
    if (sid.empty()) return call.fail(errcode::New(errcode::kTaskGone));
    return mfaManageEmailSend(call, *p, sid);
  }
  const MfaTaskBinding binding = resolveMfaTaskBinding(call.params(), call.tId());
  // This must come before resolveMfaTicket, which would hand out a forgotten-password task's reset
  // session as if it were a sign-in ticket.
  if (binding.kind == MfaBindingKind::ForgetPwd) return forgetPwdEmailSend(call, *p, binding.taskId);

  // The task is looked up a second time here and may have ended meanwhile, so the code below
  // relies on resolved.binding, not on the earlier one. The session id serves as ticket when no
  // task supplies one.
  auto resolved = resolveMfaTicket(call.params(), call.tId(), sid);
  if (!resolved.ticket) return call.fail(resolved.ticket.error());
  const std::string& ticket = *resolved.ticket;
  const std::string factor = resolveEmailMFAFactor(p->mfaType);
  auto r = call.postPublic(kMfaEmailSendPath, {{"mfaTicket", ticket}, {"factor", factor}});
  if (!r) return call.fail(r.error());
  auto o = mfaAnswerObject(*r);
  // One member of the wrong kind discards both:
  // {"expireTimeSeconds":"60","emailMasked":"a***@x.org"} becomes null. The call still passes,
  // since the request itself succeeded.
  if (!mfaEmailSendAnswerDecodes(o)) o = nullptr;
  // A sign-in task records which ticket and factor the code was mailed for; a registration task
  // gets no such record. A failed save does not change the answer.
  if (resolved.binding.kind == MfaBindingKind::Login && !resolved.binding.taskId.empty()) {
    (void)saveLoginMfaEmailSessionId(resolved.binding.taskId, ticket);
    (void)saveLoginMfaFactor(resolved.binding.taskId, factor);
  }
  AuthActionData data;
  // No default applies in this form: without a usable expiry the value is 0 and toJSON leaves
  // "coolDownSeconds" out.
  data.CoolDownSeconds = mfaJsonInt(o, "expireTimeSeconds");
  data.EmailMasked = mfaJsonText(o, "emailMasked");
  call.answerTyped(passAction(data));
}

}  // namespace

void AuthMfaEmailSend(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  goMfaCall(c, "AuthMfaEmailSend", true, params, tId, std::move(cb), mfaEmailSendTask);
}

}  // namespace pc::api_impl::signin
