/*
 * Turns the host's JSON for the forgotten-password calls into trimmed requests, and filters the
 * platform's answers on their way back. The parsers decode, trim and then test for blanks, in that
 * order, so a value of spaces fails just like a missing one. On the answer side one function reads
 * the session id and another dumps a copy without it, so the id must be read from the original
 * object.
 */
#include "export/api_impl/auth/signin/forget_pwd_requests.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/params/params.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {

using export_api_impl_params::parseJSONParam;

std::expected<ResetPasswordSubmitEmailReq, errs::Error> parseAuthResetPasswordSubmitEmailTaskReq(
    std::string_view paramsJSON) {
  ResetPasswordSubmitEmailReq req;
  // Reads directly, where the two parsers below go through parseJSONParam; hence the different
  // outcome for an empty text.
  if (auto err = jsonx::Read(paramsJSON, req)) return std::unexpected(err);
  req.taskId = text::Trimmed(req.taskId);
  req.email = text::Trimmed(req.email);
  if (req.taskId.empty() || req.email.empty()) return std::unexpected(errcode::NewArgs());
  return req;
}

std::expected<ResetPasswordStartReq, errs::Error> parseAuthResetPasswordStartTaskReq(std::string_view paramsJSON) {
  auto req = parseJSONParam<ResetPasswordStartReq>(paramsJSON);
  if (!req) return req;
  req->taskId = text::Trimmed(req->taskId);
  req->email = text::Trimmed(req->email);
  if (req->taskId.empty()) return std::unexpected(errcode::NewArgs());
  return req;
}

std::expected<ResetPasswordConfirmReq, errs::Error> parseAuthResetPasswordConfirmTaskReq(std::string_view paramsJSON) {
  auto req = parseJSONParam<ResetPasswordConfirmReq>(paramsJSON);
  if (!req) return req;
  req->taskId = text::Trimmed(req->taskId);
  req->password = text::Trimmed(req->password);
  if (req->taskId.empty() || req->password.empty()) return std::unexpected(errcode::NewArgs());
  return req;
}

std::string resetPasswordSubmitEmailPlatform(std::string_view email) {
  // Double braces make the last entry an object: a lone {"type", "totp"} would become the array
  // ["type","totp"].
  const nlohmann::json methods = nlohmann::json::array(
      {{{"email", text::Trimmed(email)}, {"type", "primary_email"}}, {{"type", "totp"}}});
  // With the default strict handler, dump would throw on invalid UTF-8 in the address; replace
  // writes U+FFFD instead.
  return methods.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string extractResetSessionIdFromMap(const nlohmann::json& object) {
  if (!object.is_object()) return {};
  if (auto it = object.find("resetSessionId"); it != object.end() && it->is_string()) {
    // A "resetSessionId" of spaces trims to "" and falls through to "sessionId", as a number or
    // null does.
    if (std::string id = text::Trimmed(it->get_ref<const std::string&>()); !id.empty()) return id;
  }
  if (auto it = object.find("sessionId"); it != object.end() && it->is_string()) {
    return text::Trimmed(it->get_ref<const std::string&>());
  }
  return {};
}

std::string marshalForgetPwdMapForApp(const nlohmann::json& object) {
  if (!object.is_object()) return "{}";
  nlohmann::json copy = object;
  // Erasing an absent key does nothing, and the caller's object keeps its ids because the work is
  // done on a copy.
  for (const char* key : {"sessionId", "resetSessionId", "mfaSessionId"}) copy.erase(key);
  return copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pc::api_impl::signin
