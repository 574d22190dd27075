/*
 * Checks that a normal start-up connects the process logger to log shipping, against a local
 * development node and a fake clock. The shipping options go in first, InitAppCfg then creates the
 * hook, and one logged error travels through the hook to the node's log store. The test ends by
 * reading the record and the discovery request that came before it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "compat/clientlogsts/start.h"
#include "export/api_impl/core/startup/init_app_cfg.h"
#include "pkg/timer/fake_clock.h"
#include "tools/devnode/dev_node.h"
#include "vylog/vylog.h"

namespace pc::api_impl::wiring {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LogShippingThroughStartUp, InitAppCfgRegistersTheHookOnceAndKeepsIt) {
  devnode::DevNode node;
  std::string err;
  ASSERT_TRUE(node.Start(&err)) << err;
  discovery::ClientOptions d;
  // Reads the node's address when called and holds the node by reference, so the node has to
  // outlive the client.
  d.config = [&] { return config::DiscoveryCfg{node.discovery().url(), node.pki().discovery_secret, ""}; };
  d.trust_pem = node.pki().ca_pem;
  discovery::Client client(std::move(d));
  auto clock = timer::FakeClock::Make();
  clientlogsts::SetOptions({&client, node.pki().ca_pem, nullptr, clock, {}});
  ASSERT_EQ(clientlogsts::ProcessHook(), nullptr) << "nothing is shipped before start-up";

  const fs::path base = fs::temp_directory_path() / ("pc-wiring-" + std::to_string(::getpid()));
  startup::AppCfg cfg;
  cfg.baseDir = base.string();
  cfg.appEnvType = 3;
  cfg.appVer = "1.2.3";
  cfg.machPlat = "macOS";
  cfg.machId = "dev-1";
  cfg.productId = "prd";
  ASSERT_EQ(startup::InitAppCfg(&cfg), nullptr);
  auto hook = clientlogsts::ProcessHook();
  ASSERT_NE(hook, nullptr);
  ASSERT_EQ(startup::InitAppCfg(&cfg), nullptr);
  EXPECT_EQ(clientlogsts::ProcessHook(), hook) << "a second start-up keeps the first hook";

  // One error entry through the process logger: one hook, one record.
  vylog::Error(nullptr, "shipped through the process logger", errs::New("cause"));
  // Start-up and queued work must be finished before time moves; the wait is in real time, up to
  // 20 s.
  ASSERT_TRUE(hook->WaitFor([](const auto& s) { return s.started && s.tasks == 0; }, 20s));
  // Advancing before the timer is registered would leave it waiting on a clock that no longer
  // moves.
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(2s);
  auto& store = *node.log_stores().front();
  ASSERT_TRUE(store.WaitForBatches(1));
  size_t mine = 0;
  for (const auto& r : store.AcceptedRecords()) {
    // Start-up may log entries of its own, so records are counted by message.
    if (r.Get("msg") == "shipped through the process logger") {
      ++mine;
      EXPECT_EQ(r.Get("error"), "cause");
      EXPECT_EQ(r.Get("apv"), "1.2.3");
    }
  }
  EXPECT_EQ(mine, 1u);
  EXPECT_EQ(node.discovery().log().Snapshot().back().target,
            "/client-log-sts?deviceType=desktop&product=prd&ver=1.2.3");

  node.Stop();
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace pc::api_impl::wiring
