// The listener test library: cores A and B, A active from load. Their operations:
//   MsgSend            guarded (signed in); {"emit":name,"count":n,"drain":bool} raises n events
//                      numbered "i" on the core's own queue (OnConnectionConnecting,
//                      OnMessageReceived, OnSyncProgressUpdated), then answers "ok" (with "drain"
//                      only after the queue has run them)
//   ConvSetActiveSync  guarded (signed in); answers "ok"
//   MsgCreateTextSync  {"ptr":"A"|"B"} → that core's pointer text; {"activate":"A"|"B"} switches the
//                      active core; {"signedIn":bool} marks the active core signed in or out
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/listener/host/registrar/registrar.h"
#include "export/pc_impl/active_core.h"
#include "omb_rix_sdk_callback/user_context.h"

namespace {

using namespace pc::api_impl;

class TestCore final : public core::Core {
 public:
  using core::Core::Core;

  void MsgSend(const std::string& params, const std::string& operationId,
               pc::api_intf::RltCallbackPtr callback) override {
    if (!guard::guardCallback(this, "MsgSend", operationId, callback)) return;
    auto p = nlohmann::json::parse(params, nullptr, false);
    const std::string name = p.is_object() ? p.value("emit", std::string()) : std::string();
    const int count = p.is_object() ? p.value("count", 1) : 1;
    for (int i = 0; i < count && !name.empty(); ++i) {
      const std::string payload = nlohmann::json{{"i", i}}.dump();
      listener::emitListener(Inst(), name, payload, [name, payload](const listener::ListenerPtr& l) {
        if (name == "OnConnectionConnecting") l->OnConnectionConnecting(payload, "");
        if (name == "OnMessageReceived") l->OnMessageReceived(payload, "");
        if (name == "OnSyncProgressUpdated") l->OnSyncProgressUpdated(payload, "");
      });
    }
    // "drain": answer only once the queue has run everything raised so far.
    if (p.is_object() && p.value("drain", false)) {
      pc::queue::AsyncSerialQueuePtr q;
      {
        std::shared_lock lock(Inst()->mu);
        q = Inst()->instanceListenerQueue;
      }
      if (q) q->WaitIdle();
    }
    callback->OnSuccess("ok");
  }

  std::string ConvSetActiveSync(const std::string&, const std::string& operationId) override {
    auto g = guard::guardSync(this, operationId);
    return g.ok ? "ok" : g.text;
  }

  std::string MsgCreateTextSync(const std::string& params, const std::string& operationId) override;
};

std::mutex g_mu;
std::shared_ptr<TestCore> g_a, g_b, g_active;

std::shared_ptr<TestCore> MakeTestCore(const std::string& node, const std::string& account) {
  auto inst = std::make_shared<core::CoreInstance>(std::make_shared<engine::StatusOnlyUserContext>(), "7e570000");
  auto cfg = std::make_shared<core::CoreCfg>();
  cfg->selectNodeId = node;
  cfg->selectAccountId = account;
  inst->cfg = cfg;
  inst->accountID = account;
  inst->loggedIn = true;
  inst->instanceListenerQueue = pc::queue::MakeAsyncSerialQueue();
  return std::make_shared<TestCore>(inst);
}

pc::pc_impl::ActiveCore ActiveSource() {
  std::lock_guard lock(g_mu);
  if (!g_active) return {};
  return {g_active, g_active->PtrText()};
}

std::vector<core::CorePtr> Snapshot() {
  std::lock_guard lock(g_mu);
  return {g_a, g_b};
}

std::string TestCore::MsgCreateTextSync(const std::string& params, const std::string&) {
  auto p = nlohmann::json::parse(params, nullptr, false);
  if (!p.is_object()) return "bad params";
  std::lock_guard lock(g_mu);
  auto pick = [&](const std::string& which) { return which == "B" ? g_b : g_a; };
  if (p.contains("ptr")) return pick(p.value("ptr", "A"))->PtrText();
  if (p.contains("activate")) {
    g_active = pick(p.value("activate", "A"));
    return g_active->PtrText();
  }
  if (p.contains("signedIn")) {
    std::unique_lock instLock(g_active->Inst()->mu);
    g_active->Inst()->loggedIn = p.value("signedIn", true);
    return "done";
  }
  return "unknown";
}

[[maybe_unused]] const bool kActivated = [] {
  g_a = MakeTestCore("n1", "a1");
  g_b = MakeTestCore("n2", "a2");
  g_active = g_a;
  pc::pc_impl::SetActiveCoreSource(&ActiveSource);
  core::SetCoreSnapshotSource(&Snapshot);
  // The listener's exports, as the library's wiring installs them.
  listener_registrar::Install();
  return true;
}();

}  // namespace
