// Reading the data of a successful sign-in answer: the account, the tokens and whether the refresh
// credential came in encrypted form.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "compat/platform/transport/envelope.h"
#include "export/api_impl/core/instance/instance_records.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::core {

struct LoginSuccessData {
  std::string accountId;
  std::string accessToken;
  std::string refreshToken;  // empty for the access-only reading
  accountCache cache;
};

// The one process-wide error that says "the refresh credential is encrypted, read the access
// token only"; recognised by identity.
const errs::Error& encryptedRefreshSentinel();
bool isEncryptedRefreshSentinel(const errs::Error& err);

// Account id, access and refresh token: a decoding error unchanged; a non-blank `share` gives the
// sentinel; a blank piece gives 50141.
std::expected<LoginSuccessData, errs::Error> parseLoginSuccessData(std::string_view data);
// Account id and access token only; a blank piece gives 50141.
std::expected<LoginSuccessData, errs::Error> parseLoginSuccessAccessOnly(std::string_view data);
// "LOGIN_SUCCESS" (any case) whose data carries a non-blank `share`.
bool loginActionHasEncryptedRefresh(const transport::AuthActionResp& action);

}  // namespace pc::api_impl::core
