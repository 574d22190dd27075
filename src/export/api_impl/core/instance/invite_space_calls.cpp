/*
 * Keeps one process-wide set of bodies and lets each Core method listed in the names macro look up
 * its own entry on every call. A method with a body hands the call to it; one without falls
 * through to DefaultCore. Installs change a single entry and leave the rest of the set as it was.
 */
#include "export/api_impl/core/instance/invite_space_calls.h"

#include <mutex>
#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {
namespace {

// Installs are read-modify-write of the whole set: one at a time.
std::mutex& inviteSpaceInstallMu() {
  static std::mutex mu;
  return mu;
}

template <class Fn>
void setOne(Fn InviteSpaceCalls::* call, Fn body) {
  // Get and Set lock the holder separately. Without this outer lock two installs could both read
  // the old set, and the later Set would drop the other's body.
  std::lock_guard lock(inviteSpaceInstallMu());
  InviteSpaceCalls calls = InstalledCalls<InviteSpaceCalls>::Get();
  calls.*call = std::move(body);
  InstalledCalls<InviteSpaceCalls>::Set(std::move(calls));
}

}  // namespace

void SetInviteSpaceCall(InviteSpaceCalls::Body InviteSpaceCalls::* call, InviteSpaceCalls::Body body) {
  setOne(call, std::move(body));
}

void SetInviteSpaceSyncCall(InviteSpaceCalls::Sync InviteSpaceCalls::* call, InviteSpaceCalls::Sync body) {
  setOne(call, std::move(body));
}

InviteSpaceCalls InstalledInviteSpaceCalls() { return InstalledCalls<InviteSpaceCalls>::Get(); }

// Get returns a copy, so the body runs without the holder's lock and survives being replaced
// during the call. The callback is moved on one path only, as the first returns.
#define PC_INVITE_SPACE_CALL_FORWARD(name)                                                                  \
  void Core::name(const std::string& params, const std::string& operationId,                               \
                  api_intf::RltCallbackPtr callback) {                                                      \
    if (auto fn = InstalledCalls<InviteSpaceCalls>::Get().name) return fn(*this, params, operationId, std::move(callback)); \
    DefaultCore::name(params, operationId, std::move(callback));                                            \
  }
PC_INVITE_SPACE_CALL_NAMES(PC_INVITE_SPACE_CALL_FORWARD)
#undef PC_INVITE_SPACE_CALL_FORWARD

std::string Core::CheckQrcodeUrlSync(const std::string& params, const std::string& operationId) {
  if (auto fn = InstalledCalls<InviteSpaceCalls>::Get().CheckQrcodeUrlSync) return fn(*this, params, operationId);
  return DefaultCore::CheckQrcodeUrlSync(params, operationId);
}

}  // namespace pc::api_impl::core
