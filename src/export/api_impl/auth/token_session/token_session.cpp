#include "export/api_impl/auth/token_session/token_session.h"

#include "compat/platform/transport/http_error.h"
#include "compat/session/records.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/platform_session/base/slot_generation.h"
#include "vylog/vylog.h"

namespace pc::api_impl::token_session {
namespace {

using session::TrimSpace;

constexpr std::string_view kTokenRefreshTid = "token-refresh";

}  // namespace

std::string kickedOfflineUserText(std::string_view text) {
  std::string t = TrimSpace(text);
  if (t == "session revoked" || t == "TokenKickedError" || t == "socket receive client kicked offline") return {};
  return t;
}

platform_session::TokenBizCode ombrixTokenCodeFromError(const errs::Error& err) {
  if (!err) return {platform_session::kTokenExpired, "", false};
  errs::Error inner = errs::Unwrap(err);
  if (auto ce = errs::AsCodeError(inner)) return {ce->Code(), TrimSpace(ce->Msg()), true};
  return {platform_session::kTokenExpired, TrimSpace(inner->Text()), false};
}

void handleOmbrixTokenError(PlatformSessionHost* host, const errs::Error& err) {
  if (!host || !isOmbrixTokenError(err)) return;
  const auto tc = ombrixTokenCodeFromError(err);
  if (tc.code == platform_session::kTokenKicked) {
    if (token_refresh::isTokenReloginInProgress(host)) {
      vylog::Info(nullptr, "handleOmbrixTokenError ignore 1506 during token relogin");
      return;
    }
    invalidateOmbrixTokenSession(host, static_cast<int32_t>(tc.code), tc.text);
    return;
  }
  if (token_refresh::isTokenReloginInProgress(host)) return;
  auto refreshErr = token_refresh::refreshTokenSingleFlightFor(kTokenRefreshTid, host);
  if (!refreshErr) return;
  if (auto dead = refreshCredentialDeadCode(refreshErr); dead.found) {
    invalidateOmbrixTokenSession(host, static_cast<int32_t>(dead.code), dead.text);
    return;
  }
  vylog::Warn(nullptr, "handleOmbrixTokenError refresh failed, ignore logout", refreshErr,
              {"original", errs::Text(err)});
}

void handlePlatformHTTPErrorOn(PlatformSessionHost* host, const errs::Error& err) {
  if (!host || !err) return;
  auto he = transport::AsHTTPError(err);
  if (!he || he->Code < 1501 || he->Code > 1507) return;
  std::string text = TrimSpace(he->Message);
  if (text.empty()) text = TrimSpace(he->StrCode);
  invalidateOmbrixTokenSession(host, he->Code, text);
}

void invalidateOmbrixTokenSession(PlatformSessionHost* host, int32_t code, std::string_view text) {
  if (!host) return;
  const std::string node = TrimSpace(host->SelectNodeId());
  const std::string tokenAccount = platform_session::TokenAccountId(host);
  vylog::Error(nullptr, "token session invalid", nullptr,
               {"nodeId", node, "accountId", tokenAccount, "code", code, "msg", std::string(text)});
  // The tokens are dead: keep no stale pair that a later call or a restart would send again.
  platform_session::EndSlotSession(node, tokenAccount);
  if (auto err = session::DeleteSlotTokens(node, tokenAccount)) {
    vylog::Error(nullptr, "token session invalid: dropping slot tokens failed", err, {"nodeId", node});
  }
  const std::string msg(text);
  if (host->HasListenerBridge()) {
    if (code == platform_session::kTokenKicked) host->BridgeKickedOffline(msg);
    else host->BridgeTokenSessionInvalid(msg);
    return;
  }
  const std::string account = platform_session::RoutingAccountId(host);
  host->ClearSessionLoggedOut();
  if (auto err = host->LogoutEngineLocal("token-session-invalid")) {
    vylog::Warn(nullptr, "invalidateOmbrixTokenSession logout failed", err, {"nodeId", node});
  }
  host->EmitAuthSessionInvalid(node, account, code, msg);
}

}  // namespace pc::api_impl::token_session
