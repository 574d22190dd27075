/*
 * Carries the sign-in and sign-out requests to the platform and reads the stored tokens that a
 * sign-out needs. The shared POST reaches the platform through the instance's host, while the
 * password sign-in and the sign-out are given the address and node id directly. A sign-out runs in
 * two steps: one function collects token, address and node from the instance, the other sends the
 * request under its deadline. Nothing is kept between calls.
 */
#include "export/api_impl/auth/signin/platform_login.h"

#include "compat/session/slot_tokens.h"
#include "export/api_impl/core/node/endpoints.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::signin {

using ccontext::TrimSpace;

transport::PlatformResult postRsimJSON(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                       std::string_view path, const nlohmann::json& body, std::string_view traceId) {
  return platform_session::callPlatformJSONOn(ctx, core_platform_host::hostOf(inst).get(), traceId, "", "POST", path,
                                              body);
}

std::expected<AuthActionResp, errs::Error> loginByPasswordPlatform(const ccontext::ContextPtr& ctx,
                                                                   std::string_view platformAPI,
                                                                   std::string_view /*imAPI*/,
                                                                   std::string_view /*imWS*/,
                                                                   const PasswordCredentials& credentials,
                                                                   std::string_view traceId, std::string_view nodeId) {
  // An address that gives no valid identity fails here, before the password is put into a body.
  auto identity = resolvePlatformLoginIdentity(credentials.email);
  if (!identity) return std::unexpected(identity.error());
  const nlohmann::json body{{"identityType", identity->first},
                            {"identityKey", identity->second},
                            {"password", credentials.password}};
  // The empty third argument is the place where postPlatformLogout passes its access token; a
  // sign-in has none yet.
  auto r = platform_session::postPlatformDirectOn(ctx, traceId, "", nodeId, platformAPI, kLoginWithPwdPath, body);
  if (r.err) return std::unexpected(r.err);
  return convertPlatformLoginDataToAction(platform_session::DataBytes(r));
}

// Finds the slot by node id and account, then reads its tokens. The account is the instance's
// accountID, or loginUserID() while that is empty.
std::pair<std::string, std::string> currentSessionTokens(const core::CoreInstance* inst) {
  if (!inst) return {};
  std::string account;
  {
    // The lock covers just the copy of accountID, so loading the tokens does not hold up a writer
    // of the instance.
    std::shared_lock lk(inst->mu);
    account = inst->accountID;
  }
  if (account.empty()) account = inst->loginUserID();
  auto tokens = session::LoadSlotTokens(inst->selectNodeId(), account);
  if (!tokens) return {};
  return {TrimSpace(tokens->AccessToken), TrimSpace(tokens->RefreshToken)};
}

errs::Error notifyPlatformLogout(const ccontext::ContextPtr& ctx, std::string_view tId,
                                 const core::CoreInstancePtr& inst, const std::shared_ptr<timer::Clock>& clock) {
  if (!inst) return nullptr;
  const auto [access, refresh] = currentSessionTokens(inst.get());
  (void)refresh;
  // Without a token there is no session to name to the platform. That counts as nothing to do, not
  // as a failure, so the caller sees no error and only a warning is logged.
  if (access.empty()) {
    inst->LogW(tId, "", "notifyPlatformLogout skip missing accessToken tId=%v", tId);
    return nullptr;
  }
  return postPlatformLogout(ctx, tId, access, node::endpointsOfInstance(inst.get()).PlatformAPI,
                            inst->selectNodeId(), clock);
}

errs::Error postPlatformLogout(const ccontext::ContextPtr& ctx, std::string_view tId, std::string_view accessToken,
                               std::string_view platformAPI, std::string_view nodeId,
                               const std::shared_ptr<timer::Clock>& clock) {
  // A null clock means the default one; tests can pass their own to drive the five-second limit.
  auto [limited, cancel] = ccontext::WithTimeout(ctx, kPlatformLogoutTimeout, clock ? clock : timer::DefaultClock());
  auto r = platform_session::postPlatformDirectOn(limited, tId, accessToken, nodeId, platformAPI, kLogoutPath,
                                                  nlohmann::json::object());
  // Called as soon as the request is over and before the result is read, so both returns below
  // leave the timeout released.
  cancel();
  if (r.err) {
    biz::ProcessWarn(tId, "", "notifyPlatformLogout failed err=%v tId=%v path=%v", r.err, tId, kLogoutPath);
    return r.err;
  }
  biz::ProcessInfo(tId, "", "notifyPlatformLogout ok tId=%v path=%v", tId, kLogoutPath);
  return nullptr;
}

}  // namespace pc::api_impl::signin
