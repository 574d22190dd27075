// The messaging API of the development node and a task context pointing at it, with the API
// client slot built from the development material and retry pauses recorded instead of waited.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pkg/ccontext/ccontext.h"
#include "pkg/network/api_client.h"
#include "tools/devnode/messaging_api.h"
#include "tools/devnode/test_pki.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::network::testing {

inline constexpr std::string_view kToken = "atk-Secret-7f3c9e";

inline pki::TLSSources SourcesFrom(const devnode::TestPki& p) {
  pki::TLSSources s;
  s.read_file = [p](std::string_view path) -> std::optional<std::string> {
    if (path == pki::kServerCAFile) return p.ca_pem;
    if (path == pki::kClientCertFile) return p.client_cert_pem;
    if (path == pki::kClientKeyFile) return p.client_key_pem;
    return std::nullopt;
  };
  s.getenv = [](std::string_view) { return std::string(); };
  return s;
}

class MessagingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = devnode::TestPki::Load();
    ASSERT_TRUE(p) << "test PKI missing";
    pki_ = *p;
    node_ = std::make_unique<devnode::MessagingApi>(pki_);
    std::string err;
    ASSERT_TRUE(node_->Start(&err)) << err;
    UseSettings({});
    hook_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Debug, "", nullptr, {hook_});
    config_ = std::make_shared<ccontext::GlobalConfig>();
    config_->SetUserID("u1");
    config_->SetToken(std::string(kToken));
    config_->SetSpaceId("space-cfg");
    auto im = std::make_shared<ccontext::IMConfig>();
    im->ApiAddr = node_->url();
    config_->SetIMConfig(im);
  }

  void TearDown() override {
    SetAPIClientSettingsForTest({});
    vylog::ResetToDefault();
  }

  // Development material unless `tls` is given; pauses recorded.
  void UseSettings(APIClientSettings s) {
    if (!s.tls) {
      auto src = SourcesFrom(pki_);
      s.tls = [src] { return pki::BuildTLSConfig(src); };
    }
    s.retry_sleep = [this](std::chrono::milliseconds d, const transport::CallCtx&) {
      sleeps_.push_back(d);
      return true;
    };
    SetAPIClientSettingsForTest(std::move(s));
  }

  // An engine task context: configuration, operation identifier, optionally a bound space.
  ccontext::ContextPtr Ctx(std::string op = "op-1", std::string bound = {}) {
    auto ctx = ccontext::WithInfo(ccontext::Context::Background(), config_);
    if (!op.empty()) ctx = ccontext::WithOperationID(ctx, op);
    return ccontext::WithBoundSpaceId(ctx, bound);
  }

  bool Logged(std::string_view needle) const {
    auto lines = hook_->Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; });
  }

  devnode::TestPki pki_;
  std::unique_ptr<devnode::MessagingApi> node_;
  std::shared_ptr<vylog::MemoryHook> hook_;
  ccontext::GlobalConfigPtr config_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace pc::network::testing
