// The platform requests of sign-in and sign-out: the shared public POST of the sign-in flows, the
// password sign-in request, and the sign-out notice with its own deadline.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "compat/platform/transport/platform_client.h"
#include "export/api_impl/auth/signin/login_action.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/timer/clock.h"

namespace pc::api_impl::signin {

inline constexpr std::string_view kLoginWithPwdPath = "/platform/node/auth/login/loginWithPwd";
inline constexpr std::string_view kLogoutPath = "/platform/node/auth/logout";
// A sign-out never waits longer than this for the platform.
inline constexpr timer::Duration kPlatformLogoutTimeout = std::chrono::seconds(5);

// The public POST of the sign-in flows ("tid" only): 50103 without an instance, 50110 without a
// platform address. The node's version is recorded under the instance's node; the envelope comes
// back together with the error when the server refused the request.
transport::PlatformResult postRsimJSON(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                       std::string_view path, const nlohmann::json& body, std::string_view traceId);

struct PasswordCredentials {
  std::string email;
  std::string password;
};
// The password sign-in request: the identity is checked before any request; the node's version is
// recorded from any answer; the answer's data converted into an action.
std::expected<AuthActionResp, errs::Error> loginByPasswordPlatform(const ccontext::ContextPtr& ctx,
                                                                   std::string_view platformAPI,
                                                                   std::string_view imAPI, std::string_view imWS,
                                                                   const PasswordCredentials& credentials,
                                                                   std::string_view traceId, std::string_view nodeId);

// The stored (access, refresh) tokens of the instance's slot, trimmed; both empty when none.
std::pair<std::string, std::string> currentSessionTokens(const core::CoreInstance* inst);

// Tells the platform the session ends, within kPlatformLogoutTimeout on `clock` and without a
// token refresh. Nothing without an instance; skipped (no error) without an access token.
errs::Error notifyPlatformLogout(const ccontext::ContextPtr& ctx, std::string_view tId,
                                 const core::CoreInstancePtr& inst,
                                 const std::shared_ptr<timer::Clock>& clock = nullptr);
errs::Error postPlatformLogout(const ccontext::ContextPtr& ctx, std::string_view tId, std::string_view accessToken,
                               std::string_view platformAPI, std::string_view nodeId,
                               const std::shared_ptr<timer::Clock>& clock = nullptr);

}  // namespace pc::api_impl::signin
