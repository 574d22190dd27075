// The typed answers of the second-factor calls: an action ("PASS", or the platform's own) with
// optional action data whose empty members are left out, so the host never sees an empty id or a
// zero cool-down as if it were a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pc::api_impl::signin {

struct AuthVerifyMethod {
  std::string type;
  std::string email;
};

// Members in their JSON order; each is left out when empty or zero.
struct AuthActionData {
  std::string SessionId;
  std::string AccountId;
  nlohmann::ordered_json Account;  // null: left out
  std::string RefreshToken;
  std::string AccessToken;
  std::string MustChangePasswordToken;
  std::string MfaSessionId;
  std::string PreferredMethod;
  std::vector<AuthVerifyMethod> VerifyMethod;
  int64_t CoolDownSeconds = 0;
  std::string EmailMasked;
};

struct AuthTypedActionResp {
  std::string Action;
  std::optional<AuthActionData> ActionData;  // none: no "actionData"
};

nlohmann::ordered_json toJSON(const AuthActionData& data);
// {"action"[,"actionData"]}.
std::string marshalTypedAction(const AuthTypedActionResp& resp);
// {"action":"PASS"} with the data, or without "actionData" for none.
AuthTypedActionResp passAction(std::optional<AuthActionData> data = std::nullopt);

// The address with the part before "@" reduced to its first character and "***", when that part
// has at least two bytes; any other text is answered trimmed and otherwise unchanged.
std::string maskEmailLocal(std::string_view email);

}  // namespace pc::api_impl::signin
