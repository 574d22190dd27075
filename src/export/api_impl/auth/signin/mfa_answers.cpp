/*
 * Builds the JSON answers of the second-factor calls. passAction wraps optional data under the
 * action "PASS", and marshalTypedAction turns such an answer into compact text, with toJSON
 * filling "actionData". The ordered JSON type keeps keys in insertion order, so moving a line in
 * toJSON changes the text the host receives. maskEmailLocal stands apart and shortens an address
 * for display.
 */
#include "export/api_impl/auth/signin/mfa_answers.h"

#include <algorithm>

#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

using OJ = nlohmann::ordered_json;

void putText(OJ& o, const char* key, const std::string& value) {
  if (!value.empty()) o[key] = value;
}

// The bytes of the first UTF-8 character of a non-empty text (one byte for a broken sequence).
size_t firstCharBytes(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  // The lead byte's high bits give the length: 110xxxxx means 2, 1110xxxx 3, 11110xxx 4; a stray
  // continuation byte counts as 1.
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
  return n <= s.size() ? n : 1;
}

}  // namespace

OJ toJSON(const AuthActionData& d) {
  OJ o = OJ::object();
  putText(o, "sessionId", d.SessionId);
  putText(o, "accountId", d.AccountId);
  if (!d.Account.is_null()) o["account"] = d.Account;
  putText(o, "refreshToken", d.RefreshToken);
  putText(o, "accessToken", d.AccessToken);
  putText(o, "mustChangePasswordToken", d.MustChangePasswordToken);
  putText(o, "mfaSessionId", d.MfaSessionId);
  putText(o, "preferredMethod", d.PreferredMethod);
  if (!d.VerifyMethod.empty()) {
    OJ list = OJ::array();
    for (const auto& m : d.VerifyMethod) {
      OJ item = OJ::object();
      putText(item, "type", m.type);
      putText(item, "email", m.email);
      list.push_back(std::move(item));
    }
    o["verifyMethod"] = std::move(list);
  }
  if (d.CoolDownSeconds != 0) o["coolDownSeconds"] = d.CoolDownSeconds;
  putText(o, "emailMasked", d.EmailMasked);
  return o;
}

std::string marshalTypedAction(const AuthTypedActionResp& resp) {
  OJ o = OJ::object();
  o["action"] = resp.Action;
  if (resp.ActionData) o["actionData"] = toJSON(*resp.ActionData);
  // With replace, invalid UTF-8 in a value becomes U+FFFD; the default strict handler would throw
  // here.
  return o.dump(-1, ' ', false, OJ::error_handler_t::replace);
}

AuthTypedActionResp passAction(std::optional<AuthActionData> data) { return {"PASS", std::move(data)}; }

std::string maskEmailLocal(std::string_view email) {
  const std::string_view s = text::TrimSpace(email);
  const size_t at = s.find('@');
  if (at == std::string_view::npos || at < 2) return std::string(s);
  const size_t keep = std::min(firstCharBytes(s), at);
  return std::string(s.substr(0, keep)) + "***" + std::string(s.substr(at));
}

}  // namespace pc::api_impl::signin
