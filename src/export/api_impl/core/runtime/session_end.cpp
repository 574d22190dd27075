// How the bridge ends an instance's session: signed out elsewhere, a dead token session, and the
// reaction to the engine's token notices.
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "export/api_impl/auth/token_session/token_session.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/core/slot_events/slot_events.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::core {
namespace {

// These codes go out with the two notify methods; refreshThenReloginOrInvalidate passes on the
// code found in the refresh error instead.
constexpr int32_t kCodeKicked = 1506;
constexpr int32_t kCodeTokenInvalid = 1501;

}  // namespace

// The shared ending of both notify methods: local sign-out, clearing of the session, then the
// event. Does nothing once the instance is gone.
void listenerBridge::endSession(const std::string& operationId, int32_t code, const std::string& text) const {
  auto inst = inst_.lock();
  if (!inst) return;
  // The slot is read before the sign-out forgets the account.
  const listener::SlotIds slot = listener::resolveAuthSessionSlot(inst.get());
  // The returned error is not used: the session is cleared and the event raised even when the
  // engine's sign-out fails.
  engine_runtime::logoutOmbrixLocal(inst.get(), operationId);
  inst->clearSessionLoggedOut();
  slot_events::emitAuthSessionInvalidWithSlot(inst, slot.nodeId, slot.accountId, code, text);
}

void listenerBridge::notifyKickedOffline(const std::string& reason) const {
  endSession("kicked-offline", kCodeKicked, token_session::kickedOfflineUserText(reason));
}

void listenerBridge::notifyTokenSessionInvalid(const std::string& reason) const {
  endSession("token-session-invalid", kCodeTokenInvalid, ccontext::TrimSpace(reason));
}

// Has three outcomes: a successful refresh changes nothing more here, an error without a
// dead-credential code is only logged and the session stays, and an error with such a code
// invalidates the session.
void listenerBridge::refreshThenReloginOrInvalidate(const std::string& reason) const {
  auto inst = inst_.lock();
  if (!inst) return;
  auto host = core_platform_host::hostOf(inst);
  auto err = token_refresh::refreshTokenSingleFlightFor("token-refresh", host.get());
  if (!err) return;
  const auto dead = token_session::refreshCredentialDeadCode(err);
  if (dead.code == 0) {
    inst->LogW("token-refresh", "", "refresh token failed, ignore logout err=%v reason=%s", err, reason);
    return;
  }
  // The error's own text wins and the notice's reason fills in when it is blank: a text of "  "
  // with the reason " expired " gives "expired".
  std::string text = ccontext::TrimSpace(dead.text);
  if (text.empty()) text = ccontext::TrimSpace(reason);
  token_session::invalidateOmbrixTokenSession(host.get(), static_cast<int32_t>(dead.code), text);
}

}  // namespace pc::api_impl::core
