// The trusted-device road: the sign-in asks the account's signed-in devices to approve
// (AuthMfaTrustedDeviceRequest), polls the request (AuthMfaTrustedDeviceStatus), and one of those
// devices decides on it (AuthMfaTrustedDeviceVerify). The confirm id lives in the bound task.
#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/mfa_binding.h"
#include "export/api_impl/auth/signin/mfa_call.h"
#include "export/api_impl/auth/signin/mfa_calls.h"
#include "export/api_impl/auth/signin/mfa_params.h"
#include "export/api_impl/core/params/params.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

struct TrustedDeviceRequestAnswer {
  std::string confirmId, sessionId;
  int64_t expireTimeSeconds = 0;
  int64_t expiredSeconds = 0;
  int32_t correctNumber = 0;
  std::vector<std::string> trustDeviceNames;
  PC_JSONX_FIELDS(TrustedDeviceRequestAnswer, PC_JX(confirmId), PC_JX(sessionId), PC_JX(expireTimeSeconds),
                  PC_JX(expiredSeconds), PC_JX(correctNumber), PC_JX(trustDeviceNames))
};

struct TrustedDeviceStatusAnswer {
  std::string status;
  PC_JSONX_FIELDS(TrustedDeviceStatusAnswer, PC_JX(status))
};

// The trimmed status of an answer; "" when it is empty or cannot be read.
std::string trustedDeviceStatusOf(const std::string& data) {
  TrustedDeviceStatusAnswer a;
  if (text::IsBlank(data) || jsonx::Read(data, a)) return {};
  return text::Trimmed(a.status);
}

// The bound task's confirm id, else the trimmed session id; 50140 when that is empty.
std::expected<std::string, errs::Error> trustedDeviceConfirmId(const MfaCall& call, std::string_view sessionId) {
  const MfaTaskBinding binding = resolveMfaTaskBinding(call.params(), call.tId());
  std::string id;
  if (binding.kind != MfaBindingKind::None) {
    auto bound = readTrustedDeviceConfirmIdFromBinding(binding);
    if (!bound) return bound;
    id = std::move(*bound);
  } else {
    id = text::Trimmed(sessionId);
  }
  if (id.empty()) return std::unexpected(errcode::New(errcode::kTaskGone));
  return id;
}

void trustedDeviceRequestTask(const MfaCall& call) {
  auto p = export_api_impl_params::parseJSONParam<MfaTrustedDeviceRequestParam>(call.params());
  if (!p) return call.fail(p.error());
  auto resolved = resolveMfaTicket(call.params(), call.tId(), p->mfaSessionId);
  if (!resolved.ticket) return call.fail(resolved.ticket.error());
  auto r = call.postPublic(kMfaTrustedDeviceRequestPath, {{"mfaTicket", *resolved.ticket}});
  if (!r) return call.fail(r.error());
  TrustedDeviceRequestAnswer a;
  if (auto err = jsonx::Read(*r, a)) return call.fail(err);
  const std::string confirmId = text::Trimmed(!text::IsBlank(a.confirmId) ? a.confirmId : a.sessionId);
  if (resolved.binding.kind != MfaBindingKind::None) {
    if (auto err = saveTrustedDeviceConfirmIdToBinding(resolved.binding, confirmId)) return call.fail(err);
  }
  nlohmann::ordered_json out{{"sessionId", confirmId},
                             {"confirmId", confirmId},
                             {"correctNumber", a.correctNumber},
                             {"expiredSeconds", a.expireTimeSeconds > 0 ? a.expireTimeSeconds : a.expiredSeconds},
                             {"trustDeviceNames", a.trustDeviceNames}};
  call.answerObject(out);
}

void trustedDeviceStatusTask(const MfaCall& call) {
  auto p = export_api_impl_params::parseJSONParam<MfaTrustedDeviceStatusParam>(call.params());
  if (!p) return call.fail(p.error());
  auto confirmId = trustedDeviceConfirmId(call, p->sessionId);
  if (!confirmId) return call.fail(confirmId.error());
  auto r = call.postPublic(kMfaTrustedDeviceStatusPath, {{"confirmId", *confirmId}});
  if (!r) return call.fail(r.error());
  std::string status = trustedDeviceStatusOf(*r);
  if (status.empty()) status = "pending";
  call.answerObject({{"status", status}});
}

// What a decision means when the platform's answer names no status.
std::string statusOfDecision(std::string_view act) {
  if (act == "ignore") return "pending";
  if (act == "reject") return "rejected";
  if (act == "approve") return "approved";
  return {};
}

void trustedDeviceVerifyTask(const MfaCall& call) {
  auto p = export_api_impl_params::parseJSONParam<MfaTrustedDeviceVerifyParam>(call.params());
  if (!p) return call.fail(p.error());
  auto confirmId = trustedDeviceConfirmId(call, p->sessionId);
  if (!confirmId) return call.fail(confirmId.error());
  const std::string act = text::ToLowerAscii(text::TrimSpace(p->action));
  const nlohmann::json body{
      {"confirmId", *confirmId}, {"sessionId", *confirmId}, {"action", act}, {"selectedNumber", p->selectedNumber}};
  // Approving lets another device in, which only a signed-in device may do: without a live token
  // nothing is sent. Rejecting or ignoring may come from the device that asked, which has none yet.
  auto r = act == "approve" ? call.postAuthenticated(kMfaTrustedDeviceVerifyPath, body)
                            : call.postAuthOptional(kMfaTrustedDeviceVerifyPath, body);
  if (!r) return call.fail(r.error());
  std::string status = trustedDeviceStatusOf(*r);
  if (status.empty()) status = statusOfDecision(act);
  call.answerObject({{"status", status}});
}

}  // namespace

void AuthMfaTrustedDeviceRequest(core::Core& c, const std::string& params, const std::string& tId,
                                 api_intf::RltCallbackPtr cb) {
  goMfaCall(c, "AuthMfaTrustedDeviceRequest", true, params, tId, std::move(cb), trustedDeviceRequestTask);
}

void AuthMfaTrustedDeviceStatus(core::Core& c, const std::string& params, const std::string& tId,
                                api_intf::RltCallbackPtr cb) {
  goMfaCall(c, "AuthMfaTrustedDeviceStatus", true, params, tId, std::move(cb), trustedDeviceStatusTask);
}

void AuthMfaTrustedDeviceVerify(core::Core& c, const std::string& params, const std::string& tId,
                                api_intf::RltCallbackPtr cb) {
  goMfaCall(c, "AuthMfaTrustedDeviceVerify", true, params, tId, std::move(cb), trustedDeviceVerifyTask);
}

}  // namespace pc::api_impl::signin
