// A configured process for the shipper's tests: the client environment, the shared store with its
// credential key, the development node (node search and log stores over real TLS), a node-search
// client for it, one fake clock for timers and Unix time, and the process log kept in memory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compat/clientlogsts/options.h"
#include "compat/kv/kv.h"
#include "compat/platform/env.h"
#include "compat/secure/credential_key.h"
#include "pkg/kvstore/store.h"
#include "pkg/timer/fake_clock.h"
#include "tools/devnode/dev_node.h"
#include "vylog/biz/biz.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::clientlogsts::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kWait{20};  // a safety net for a broken test, not a timing

class ShipperTest : public ::testing::Test {
 protected:
  // Handshake delays of the node's log stores, one store per entry.
  virtual std::vector<std::chrono::milliseconds> LogStoreDelays() const { return {0ms}; }

  void SetUp() override {
    char tmpl[] = "/tmp/pc-clientlogsts-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    platform::AppEnv env{base_.string(), "", "prd", "macOS", "dev-1", "en_US", 3};
    ASSERT_EQ(platform::InitAppEnv(&env), nullptr);
    kv::SetEnvTypeSource([] { return 3; });
    const fs::path shared = base_ / "dev" / "app_shared";
    ASSERT_EQ(kvstore::GenSharedKvStore((shared / "_kvst_").string()), nullptr);
    secure::SetKeyProvider(std::make_shared<secure::FileCredentialKeyProvider>(shared.string(), "dev"));
    biz::ClearAppMeta();

    memory_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Debug, "", nullptr, {memory_});

    devnode::DevNodeOptions node_options;
    node_options.log_store_handshake_delays = LogStoreDelays();
    node_ = std::make_unique<devnode::DevNode>(node_options);
    std::string err;
    ASSERT_TRUE(node_->Start(&err)) << err;

    discovery::ClientOptions d;
    d.config = [this] { return config::DiscoveryCfg{node_->discovery().url(), node_->pki().discovery_secret, ""}; };
    d.trust_pem = node_->pki().ca_pem;
    d.timeout = 10min;  // a request ends by its answer or by cancellation, never by this
    discovery_ = std::make_unique<discovery::Client>(std::move(d));

    clock_ = timer::FakeClock::Make();
    start_ = clock_->Now();
    base_ms_ = SystemNowUnixMs();
    options_.discovery = discovery_.get();
    options_.trust_pem = node_->pki().ca_pem;
    options_.now_unix_ms = [clock = clock_, start = start_, base = base_ms_] {
      return base + std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now() - start).count();
    };
    options_.clock = clock_;
  }

  void TearDown() override {
    biz::Flush();
    vylog::ResetToDefault();
    biz::ClearAppMeta();
    if (node_) node_->Stop();
    kvstore::CloseCurrent();
    secure::SetKeyProvider(nullptr);
    kv::SetEnvTypeSource(nullptr);
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  int64_t NowMs() const { return options_.now_unix_ms(); }

  // Messages of the business lines written so far.
  std::vector<std::string> Lines() const {
    biz::Flush();
    std::vector<std::string> out;
    for (const auto& e : memory_->Entries()) out.push_back(e.Message);
    return out;
  }
  std::vector<std::string> LinesWith(std::string_view part) const {
    std::vector<std::string> out;
    for (auto& l : Lines()) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  void ScriptSts(int status, std::string body) {
    node_->discovery().routes().Script("GET", "/client-log-sts", {.status = status, .body = std::move(body)});
  }
  // A credential from the node search that expires `left` after the fake now.
  void ScriptStsExpiringIn(std::chrono::milliseconds left) {
    const auto& store = node_->log_stores().front();
    ScriptSts(200, R"({"code":0,"message":"ok","data":{"version":1,"provider":"dev","accessKeyId":"dev-ak",)"
                   R"("accessKeySecret":"dev-secret","securityToken":"dev-token","expirationAt":)" +
                       std::to_string(NowMs() + left.count()) +
                       R"(,"updatedAt":1,"logstores":[{"name":"track","endpoint":")" + store->endpoint() +
                       R"(","project":"dev-project","logstore":"dev-track","regionId":"dev"}]}})");
  }
  void RestoreSts() { node_->discovery_service().InstallRoutes(node_->discovery().routes()); }
  size_t StsRequests() const { return node_->discovery().log().CountPath("/client-log-sts"); }

  static vylog::Entry MakeEntry(vylog::Level level, std::string msg, vylog::Fields fields = {}) {
    return vylog::Entry{std::chrono::system_clock::time_point(std::chrono::seconds(1'760'000'000)), level,
                        std::move(msg), std::move(fields)};
  }

  fs::path base_;
  std::shared_ptr<vylog::MemoryHook> memory_;
  std::unique_ptr<devnode::DevNode> node_;
  std::unique_ptr<discovery::Client> discovery_;
  std::shared_ptr<timer::FakeClock> clock_;
  timer::TimePoint start_;
  int64_t base_ms_ = 0;
  Options options_;
};

}  // namespace pc::clientlogsts::testing
