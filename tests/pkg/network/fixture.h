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
#include "devnode_fixture.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::network::testing {

inline constexpr std::string_view kToken = "atk-Secret-7f3c9e";

class MessagingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(devnode_fixture::LoadPki(&pki_));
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
    if (!s.tls) s.tls = devnode_fixture::TlsFrom(pki_);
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
