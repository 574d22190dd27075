// What the platform session, the token refresh, the token session and the session persistence
// need of one core instance. The core instance implements it; tests use fakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "compat/platform/endpoints.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::platform_session {

// The signed-in account as the instance caches it.
struct SessionAccount {
  std::string accountId;
  std::string accountNo;
  std::string email;
  bool hasModifyNick = false;
  int64_t version = 0;
};

// Owned through a shared pointer where possible, so work that outlives a call (the read-loop
// restart after a refresh) can hold it weakly.
class PlatformSessionHost : public std::enable_shared_from_this<PlatformSessionHost> {
 public:
  virtual ~PlatformSessionHost() = default;

  // ---- slot ----
  // Trimmed selectNodeId of the instance's selection ("" without one).
  virtual std::string SelectNodeId() const = 0;
  // The instance's account identifier, read under its read lock.
  virtual std::string AccountId() const = 0;
  // The messaging engine's signed-in user ("" without engine or user).
  virtual std::string EngineLoginUserId() const = 0;
  // False once the instance was signed out (user sign-out, session ended); a refresh that
  // finishes afterwards must not bring the session back.
  virtual bool SessionActive() const = 0;
  // Sets the selection's node and, when given, its account (creating the selection when missing),
  // under the instance's write lock.
  virtual void SetSelection(const std::string& nodeId, const std::optional<std::string>& accountId) = 0;

  // ---- endpoints ----
  virtual platform::EndpointConfig Endpoints() const = 0;
  // When all three addresses are blank, fills them from the stored record of the selected node.
  virtual void HydrateEndpointsFromNodeKV() = 0;

  // ---- space ----
  // The instance's interface space (the space the host shows).
  virtual std::string UiSpaceId() const = 0;

  // ---- account cache ----
  virtual std::optional<SessionAccount> AccountCache() const = 0;

  // ---- messaging engine ----
  virtual bool HasEngineUserContext() const = 0;
  // Writes the token into the engine's configuration, records the connection as not connected
  // and closes the long connection, which reconnects with the new token.
  virtual errs::Error EngineReconnectWithToken(const std::string& operationId, const std::string& token) = 0;
  // Restarts the long connection's read loop when it is not running.
  virtual void EngineEnsureReadPump(const std::string& operationId) = 0;
  // Local sign-out of the engine (nothing sent to the server).
  virtual errs::Error LogoutEngineLocal(const std::string& reason) = 0;

  // ---- re-login window: clock nanoseconds at which it ends, 0 before the first refresh ----
  virtual std::atomic<int64_t>& TokenReloginUntil() = 0;

  // ---- ending the session ----
  // The listener bridge exists in the normal case; its handlers sign the engine out and tell the host.
  virtual bool HasListenerBridge() const = 0;
  virtual void BridgeKickedOffline(const std::string& text) = 0;
  virtual void BridgeTokenSessionInvalid(const std::string& text) = 0;
  // Clears the sign-in flags and records the connection as not connected.
  virtual void ClearSessionLoggedOut() = 0;
  // Reports the invalid session of the slot to the host ("OnAuthTokenInvalid").
  virtual void EmitAuthSessionInvalid(const std::string& nodeId, const std::string& accountId, int32_t code,
                                      const std::string& msg) = 0;
};
using PlatformSessionHostPtr = std::shared_ptr<PlatformSessionHost>;

// The routing account: the engine's signed-in user, else the instance's account (both trimmed).
std::string RoutingAccountId(const PlatformSessionHost* host);
// The account of the token slot: the instance's account, else the engine's signed-in user.
std::string TokenAccountId(const PlatformSessionHost* host);

}  // namespace pc::api_impl::platform_session
