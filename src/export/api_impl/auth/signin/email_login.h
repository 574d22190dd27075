// Sign-in by a one-time code mailed to the address: the send binds a login task holding the
// address (and no password), the verify sends the code with that address and ends like a password
// sign-in (a committed success or a second-factor demand).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::signin {

inline constexpr std::string_view kLoginWithEmailPath = "/platform/node/auth/login/loginWithEmail";
// The pause the host shows before another send when the platform names none.
inline constexpr int64_t kDefaultEmailCoolDownSeconds = 60;

struct EmailLoginSendReq {
  std::string taskId;
  std::string email;
  PC_JSONX_FIELDS(EmailLoginSendReq, PC_JX(taskId), PC_JX(email))
};
struct EmailLoginVerifyReq {
  std::string taskId;
  std::string emailCode;
  PC_JSONX_FIELDS(EmailLoginVerifyReq, PC_JX(taskId), PC_JX(emailCode))
};
// Each value trimmed (the e-mail keeps its letter case); a value missing or blank: 50110;
// undecodable JSON: the decoding error.
std::expected<EmailLoginSendReq, errs::Error> parseAuthLoginEmailSendTaskReq(std::string_view paramsJSON);
std::expected<EmailLoginVerifyReq, errs::Error> parseAuthLoginEmailVerifyTaskReq(std::string_view paramsJSON);

// The send's answer data: its integer "expireTimeSeconds" when above 0, else the default (also
// for data that cannot be read).
int64_t emailCoolDownSeconds(std::string_view data);

}  // namespace pc::api_impl::signin
