/*
 * Signs the user context of a Core's instance in and out and records the outcome in
 * `ombrixInited`, which is written under inst->mu only after the engine call has returned.
 */
#include "export/api_impl/core/engine_session.h"

#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::core {
namespace {

// Dereferences userCtx, so both callers check it for null first.
ccontext::ContextPtr OpContext(const CoreInstance& inst, std::string_view operationId) {
  auto ctx = ccontext::WithInfo(ccontext::Context::Background(), inst.userCtx->Info());
  return ccontext::WithOperationID(ctx, std::string(operationId));
}

}  // namespace

errs::Error loginOmbrix(const Core* core, const std::string& accountId, const std::string& accessToken,
                        std::string_view operationId) {
  CoreInstance* inst = InstOf(core);
  if (!inst || !inst->userCtx) return errs::New("core not ready");
  inst->pushCurrentSpace();
  // A failed login returns here, with the flag unchanged and without the second push of the space.
  if (auto err = inst->userCtx->Login(OpContext(*inst, operationId), accountId, accessToken)) return err;
  {
    std::unique_lock lock(inst->mu);
    inst->ombrixInited = true;
  }
  inst->pushCurrentSpace();
  return nullptr;
}

errs::Error logoutOmbrixLocal(const Core* core, std::string_view operationId) {
  CoreInstance* inst = InstOf(core);
  // With nothing to sign out, the logout counts as done.
  if (!inst || !inst->userCtx) return nullptr;
  errs::Error err;
  try {
    err = inst->userCtx->Logout(OpContext(*inst, operationId), true);
  } catch (const std::exception& e) {
    err = errs::New(e.what());
  }
  if (err) inst->LogW(operationId, "", "logoutOmbrixLocal failed err=%v", err);
  {
    // The flag is cleared even when Logout failed or threw; the error still goes back to the
    // caller.
    std::unique_lock lock(inst->mu);
    inst->ombrixInited = false;
  }
  return err;
}

}  // namespace pc::api_impl::core
