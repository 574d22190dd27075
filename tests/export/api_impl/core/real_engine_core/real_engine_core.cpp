/*
 * Builds a signed-in core around the real session engine and a development node, and takes it down
 * again. Start brings up the node, routes platform calls to it through process-wide hooks, then
 * creates engine, instance and core and saves a sign-in that matches the node's tokens. Stop
 * undoes this in an order that lets the engine sign out while the node still answers. The listener
 * turns recorded host events into something a test can wait for.
 */
#include "real_engine_core.h"

#include "compat/platform/identity.h"
#include "compat/platform/transport/platform_client.h"
#include "devnode_fixture.h"
#include "engine_fake.h"
#include "export/api_impl/core/runtime/install.h"
#include "export/api_impl/core/runtime/life_cycle.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "internal/interaction/default_long_conn.h"
#include "pkg/i18n/i18n.h"
#include "pkg/queue/async_con_cnt_queue.h"

namespace pc::testing {

WaitingListener::WaitingListener() {
  hook = [this](const listener_test::Event&) {
    // Taking the lock keeps a wakeup from falling between a waiter's check and its sleep.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  };
}

bool WaitingListener::WaitCount(const std::string& name, size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Counts from the listener's creation, not from this call: to see a reconnect, wait for 2. The
  // count takes no lock on mu_, which is already held here.
  return cv_.wait_for(lock, limit, [&] { return count(name) >= n; });
}

size_t WaitingListener::count(const std::string& name) const {
  size_t c = 0;
  for (const auto& n : Names()) c += n == name;
  return c;
}

std::string RealEngineCore::Start(RealEngineOptions options) {
  using namespace api_impl;
  i18n::SetCurrentLanguage("en-US");
  std::string err;
  if (!node.Start(&err)) return err;
  node.RequireWssToken(true);
  platform::SetFixedClientHeaders("7", "dev-device", "1.0.0", "3.8.0", "14.0", "mac", "model", "prod-1");
  transport::PlatformClientOptions o;
  o.tls = devnode_fixture::TlsFrom(node.pki());
  // Returns true at once, so retries go on without real waiting.
  o.retry.sleep = [](std::chrono::milliseconds, const transport::CallCtx&) { return true; };
  auto client = std::make_shared<transport::PlatformClient>(std::move(o));
  platform_session::SetPlatformCaller([client](const transport::CallCtx& ctx, std::string_view method,
                                               std::string_view base, std::string_view path,
                                               const nlohmann::json* body, const transport::ExtraHeaders& extra) {
    return client->doJSON(ctx, method, base, path, body, extra);
  });
  platform_session::SetPlatformTextCaller([client](const transport::CallCtx& ctx, std::string_view method,
                                                   std::string_view base, std::string_view path,
                                                   const std::string* body, const transport::ExtraHeaders& extra) {
    return client->doJSONText(ctx, method, base, path, body, extra);
  });
  token_refresh::SetRefreshJitterSource([](timer::Duration) { return timer::Duration::zero(); });
  // Runs background work inline, on the caller's thread.
  token_refresh::SetBackgroundRunner([](std::function<void()> fn) { fn(); });
  engine_runtime::Install();

  omb_rix_sdk::UserContextOptions uo;
  auto tls = devnode_fixture::TlsFrom(node.pki());
  uo.newLongConn = [tls](const std::string& tag) {
    return interaction::NewDefaultLongConn({.tls = tls, .clock = {}, .threadTag = tag});
  };
  // With no callback given, a report counts as delivered: the lambda returns nullptr, meaning no
  // error.
  uo.sendBackgroundReport = [report = std::move(options.onBackgroundReport)](
                                const interaction::LongConnMgrPtr&, const ccontext::ContextPtr&, const std::string&,
                                bool isBackground) -> errs::Error { return report ? report(isBackground) : nullptr; };
  uo.clock = std::move(options.clock);
  engine = omb_rix_sdk::UserContext::New(std::move(uo));
  engine->InitResources();
  inst = std::make_shared<core::CoreInstance>(engine, "0000e001");
  auto cfg = std::make_shared<core::CoreCfg>();
  cfg->selectNodeId = "n1";
  cfg->selectAccountId = "acc1";
  inst->cfg = cfg;
  inst->accountID = "acc1";
  inst->loggedIn = true;
  inst->instanceListenerQueue = queue::MakeAsyncSerialQueue();
  inst->setEndpoints(node.platform().url(), node.messaging().url(), node.wss().url() + "/msg_gateway");
  core = std::make_shared<core::Core>(inst);
  active.Set(core);
  inst->adoptAppListener(host);
  SaveSignIn("n1", "acc1", true, kStartAccessToken, "rtk-start");
  // Must be the same pair as the saved sign-in, or the node would not know the tokens the core
  // presents.
  node.auth().SetTokens(kStartAccessToken, "rtk-start");
  return "";
}

void RealEngineCore::Stop() {
  using namespace api_impl;
  // After a failed Start there may be no instance yet, hence the check.
  if (inst) (void)engine_runtime::logoutOmbrixLocal(inst.get(), "teardown");
  listener_test::Drain({inst});
  platform_session::SetPlatformCaller(nullptr);
  platform_session::SetPlatformTextCaller(nullptr);
  token_refresh::SetRefreshJitterSource(nullptr);
  token_refresh::SetBackgroundRunner(nullptr);
  // Lets held refresh requests finish before the node stops.
  node.auth().ReleaseHeld();
  node.Stop();
  core::SetEngineRuntime({});
}

}  // namespace pc::testing
