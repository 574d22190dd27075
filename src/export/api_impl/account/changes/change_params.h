// The host parameters of the account-change flows. The three flows read the same shapes: a missing
// key reads as empty text or false; "pwdEncrypt" is the host's flag about the form of "password",
// passed on unchanged where a body carries the password.
#pragma once

#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::account_changes {

struct ChangeTaskReq {
  std::string taskId;
  PC_JSONX_FIELDS(ChangeTaskReq, PC_JX(taskId))
};

struct IdentityVerifyPasswordReq {
  std::string taskId, password;
  bool pwdEncrypt = false;
  PC_JSONX_FIELDS(IdentityVerifyPasswordReq, PC_JX(taskId), PC_JX(password), PC_JX(pwdEncrypt))
};

// The identity code mailed to the current address, and the code mailed to a new address.
struct CodeVerifyReq {
  std::string taskId, code;
  PC_JSONX_FIELDS(CodeVerifyReq, PC_JX(taskId), PC_JX(code))
};

struct IdentityVerifyTotpReq {
  std::string taskId, totpCode;
  PC_JSONX_FIELDS(IdentityVerifyTotpReq, PC_JX(taskId), PC_JX(totpCode))
};

struct ChangeEmailSendOtpReq {
  std::string taskId, email;
  PC_JSONX_FIELDS(ChangeEmailSendOtpReq, PC_JX(taskId), PC_JX(email))
};

// "password" is read only when "newPassword" is empty; "pwdEncrypt" is accepted and not read.
struct ChangePasswordConfirmReq {
  std::string taskId, newPassword, password;
  bool pwdEncrypt = false;
  PC_JSONX_FIELDS(ChangePasswordConfirmReq, PC_JX(taskId), PC_JX(newPassword), PC_JX(password), PC_JX(pwdEncrypt))
};

}  // namespace pc::api_impl::account_changes
