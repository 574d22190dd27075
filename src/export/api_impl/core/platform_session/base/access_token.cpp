/*
 * Finds the account id of an instance and reads that account's token from the session store. Two
 * lookups use the same two sources in opposite order, so they differ only while both ids are set
 * and unequal.
 */
#include "export/api_impl/core/platform_session/base/access_token.h"

#include "compat/session/records.h"
#include "compat/session/slot_tokens.h"

namespace pc::api_impl::platform_session {

// The engine's signed-in user comes first: with engine user " " and account "a1" the result is
// "a1".
std::string RoutingAccountId(const PlatformSessionHost* host) {
  if (!host) return {};
  std::string id = session::TrimSpace(host->EngineLoginUserId());
  return id.empty() ? session::TrimSpace(host->AccountId()) : id;
}

// The instance's own account comes first, since this id selects the stored token.
std::string TokenAccountId(const PlatformSessionHost* host) {
  if (!host) return {};
  std::string id = session::TrimSpace(host->AccountId());
  return id.empty() ? session::TrimSpace(host->EngineLoginUserId()) : id;
}

std::string currentAccessToken(const PlatformSessionHost* host) {
  if (!host) return {};
  auto tokens = session::LoadSlotTokens(host->SelectNodeId(), TokenAccountId(host));
  return tokens ? tokens->AccessToken : std::string();
}

std::string liveAccessToken(const PlatformSessionHost* host) { return session::TrimSpace(currentAccessToken(host)); }

}  // namespace pc::api_impl::platform_session
