/*
 * Lets session code work on a core instance through the PlatformSessionHost interface without
 * keeping that instance alive. The host holds a weak pointer that its methods lock for the length
 * of a call; once the instance is gone, reads give empty values, actions do nothing and a
 * reconnect reports that the core is not ready. hostOf keeps one host per live instance in a
 * process-wide map, so its callers share it. Connection and listener actions go through handler
 * tables whose entries may be unset.
 */
#include "export/api_impl/core/platform_host/instance_host.h"

#include <map>
#include <mutex>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/node/endpoints.h"
#include "export/api_impl/core/platform_host/seams.h"
#include "export/api_impl/core/slot_events/slot_events.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::core_platform_host {
namespace {

using ccontext::TrimSpace;
using platform_session::SessionAccount;

constexpr int32_t kConnNotConnected = 3;

// Starts from the background context and adds the user info only when the instance has a user
// context; the operation id is set in either case.
ccontext::ContextPtr OpContext(const core::CoreInstance& inst, std::string_view operationId) {
  auto ctx = ccontext::Context::Background();
  if (inst.userCtx) ctx = ccontext::WithInfo(ctx, inst.userCtx->Info());
  return ccontext::WithOperationID(ctx, std::string(operationId));
}

class CoreInstanceSessionHost final : public platform_session::PlatformSessionHost {
 public:
  explicit CoreInstanceSessionHost(const core::CoreInstancePtr& inst) : inst_(inst) {}

  // Tells hostOf which map entries belong to instances that are gone.
  bool Expired() const { return inst_.expired(); }

  std::string SelectNodeId() const override {
    auto inst = inst_.lock();
    return inst ? inst->selectNodeId() : std::string();
  }

  std::string AccountId() const override {
    auto inst = inst_.lock();
    if (!inst) return {};
    // Declared after `inst`, so the mutex is unlocked before the reference that may be the last
    // one is released. The returned string is copied while the lock is still held.
    std::shared_lock lk(inst->mu);
    return inst->accountID;
  }

  std::string EngineLoginUserId() const override {
    auto inst = inst_.lock();
    return inst && inst->userCtx ? inst->userCtx->LoginUserID() : std::string();
  }

  bool SessionActive() const override {
    auto inst = inst_.lock();
    return inst && inst->isSessionActive("");
  }

  // Without an account the stored one stays; an empty string overwrites it. So ("n1", nullopt)
  // changes the node alone, while ("n1", "") also clears the account.
  void SetSelection(const std::string& nodeId, const std::optional<std::string>& accountId) override {
    auto inst = inst_.lock();
    if (!inst) return;
    // Exclusive, because the configuration may be created here and readers must not see the new
    // node with the old account.
    std::unique_lock lk(inst->mu);
    if (!inst->cfg) inst->cfg = std::make_shared<core::CoreCfg>();
    inst->cfg->selectNodeId = nodeId;
    if (accountId) inst->cfg->selectAccountId = *accountId;
  }

  platform::EndpointConfig Endpoints() const override {
    auto inst = inst_.lock();
    return inst ? inst->getEndpoints() : platform::EndpointConfig{};
  }

  void HydrateEndpointsFromNodeKV() override {
    if (auto inst = inst_.lock()) node::hydrateEndpointsFromNodeKV(inst.get());
  }

  std::string UiSpaceId() const override {
    auto inst = inst_.lock();
    return inst ? inst->uiSpaceId() : std::string();
  }

  // Copies the needed fields out, so the result stays valid when the cache changes. No instance
  // and no cache both give nullopt.
  std::optional<SessionAccount> AccountCache() const override {
    auto inst = inst_.lock();
    if (!inst) return std::nullopt;
    auto cache = inst->getAccountCache();
    if (!cache) return std::nullopt;
    SessionAccount out;
    out.accountId = cache->Info.accountId;
    out.accountNo = cache->Info.accountNo;
    out.email = cache->Info.email;
    out.hasModifyNick = cache->HasModifyNick;
    out.version = cache->Version;
    return out;
  }

  bool HasEngineUserContext() const override {
    auto inst = inst_.lock();
    return inst && inst->userCtx != nullptr;
  }

  errs::Error EngineReconnectWithToken(const std::string& operationId, const std::string& token) override {
    auto inst = inst_.lock();
    if (!inst) return errcode::New(errcode::kCoreNotReady);
    // Without a user context there is no connection to renew, which counts as success.
    if (!inst->userCtx) return nullptr;
    // The token is set before the connection is dropped, so whatever connects next finds the new
    // one.
    if (auto info = inst->userCtx->Info()) info->SetToken(TrimSpace(token));
    inst->setConnStatus(kConnNotConnected);
    auto control = engineConnControl();
    // Without a disconnect handler the call still succeeds, and the new token and status stay in
    // place.
    if (!control.longConnDisConn) return nullptr;
    return control.longConnDisConn(*inst->userCtx, OpContext(*inst, operationId));
  }

  void EngineEnsureReadPump(const std::string& operationId) override {
    auto inst = inst_.lock();
    if (!inst || !inst->userCtx) return;
    auto control = engineConnControl();
    if (control.longConnEnsureReadPump) control.longConnEnsureReadPump(*inst->userCtx, OpContext(*inst, operationId));
  }

  errs::Error LogoutEngineLocal(const std::string& reason) override {
    auto inst = inst_.lock();
    // With the instance gone there is nothing to sign out, so this is no error.
    if (!inst) return nullptr;
    // The local sign-out works on a core; a transient one over the same instance is enough.
    core::Core view(inst);
    return core::logoutOmbrixLocal(&view, reason);
  }

  std::atomic<int64_t>& TokenReloginUntil() override {
    // The instance outlives every caller that reached it through a core it holds.
    if (auto inst = inst_.lock()) return inst->tokenReloginUntil;
    // Gives the caller a valid reference even when the instance is gone; it lasts as long as this
    // host.
    return detachedRelogin_;
  }

  // True only when both handlers are installed and the instance has a bridge; one handler alone is
  // not enough.
  bool HasListenerBridge() const override {
    auto handlers = listenerBridgeHandlers();
    if (!handlers.kickedOffline || !handlers.tokenSessionInvalid) return false;
    auto inst = inst_.lock();
    if (!inst) return false;
    std::shared_lock lk(inst->mu);
    return inst->bridge != nullptr;
  }

  void BridgeKickedOffline(const std::string& text) override {
    // A copy of the table, so the entry tested below is the one called even if the handlers are
    // replaced meanwhile.
    auto handlers = listenerBridgeHandlers();
    auto inst = inst_.lock();
    if (inst && handlers.kickedOffline) handlers.kickedOffline(*inst, text);
  }

  void BridgeTokenSessionInvalid(const std::string& text) override {
    auto handlers = listenerBridgeHandlers();
    auto inst = inst_.lock();
    if (inst && handlers.tokenSessionInvalid) handlers.tokenSessionInvalid(*inst, text);
  }

  void ClearSessionLoggedOut() override {
    if (auto inst = inst_.lock()) inst->clearSessionLoggedOut();
  }

  void EmitAuthSessionInvalid(const std::string& nodeId, const std::string& accountId, int32_t code,
                              const std::string& msg) override {
    if (auto inst = inst_.lock()) slot_events::emitAuthSessionInvalidWithSlot(inst, nodeId, accountId, code, msg);
  }

 private:
  // Weak because the map in hostOf lives as long as the process; a shared pointer here would keep
  // every instance alive with it.
  std::weak_ptr<core::CoreInstance> inst_;
  std::atomic<int64_t> detachedRelogin_{0};
};

}  // namespace

platform_session::PlatformSessionHostPtr hostOf(const core::CoreInstancePtr& inst) {
  if (!inst) return nullptr;
  static std::mutex mu;
  static auto* hosts = new std::map<const core::CoreInstance*, std::shared_ptr<CoreInstanceSessionHost>>();
  // Covers lookup and insertion together, so two threads asking for the same new instance get the
  // same host.
  std::lock_guard lk(mu);
  // A live entry at this address is this instance's (two live instances never share one); an
  // expired one belonged to an earlier instance at a reused address.
  if (auto it = hosts->find(inst.get()); it != hosts->end() && !it->second->Expired()) return it->second;
  // Runs only when a new host is needed, which keeps the map from growing with dead instances. A
  // caller still holding an erased host keeps it alive and gets the answers for a missing
  // instance.
  std::erase_if(*hosts, [](const auto& kv) { return kv.second->Expired(); });
  auto host = std::make_shared<CoreInstanceSessionHost>(inst);
  (*hosts)[inst.get()] = host;
  return host;
}

// Null for a null core and, through hostOf, for a core without an instance.
platform_session::PlatformSessionHostPtr hostOfCore(const core::Core* core) {
  return core ? hostOf(core->Inst()) : nullptr;
}

}  // namespace pc::api_impl::core_platform_host
