// Reading the token codes (1501-1507) out of platform and engine errors.
#pragma once

#include <cstdint>
#include <string>

#include "tools/errs/errs.h"

namespace pc::api_impl::platform_session {

inline constexpr int64_t kTokenExpired = 1501;
inline constexpr int64_t kTokenKicked = 1506;

struct TokenBizCode {
  int64_t code = 0;
  std::string text;
  bool found = false;
};

// True when the innermost coded error has a code from 1501 to 1507.
bool isOmbrixTokenError(const errs::Error& err);
// The platform error's code and message (else string code), else the host error's, else the
// innermost coded error's; otherwise code 0 with the error's text, not found.
TokenBizCode extractTokenBizCode(const errs::Error& err);
// Dead for a refresh: 1501, 1502, 1503, 1506, 1507. Not dead gives code 0 and no text.
TokenBizCode refreshCredentialDeadCode(const errs::Error& err);

}  // namespace pc::api_impl::platform_session
