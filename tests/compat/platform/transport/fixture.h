// A platform listener of the development node and a client holding the development material.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "compat/platform/transport/platform_client.h"
#include "devnode_fixture.h"

namespace pc::transport::testing {

using devnode_fixture::SourcesFrom;

class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(devnode_fixture::LoadPki(&pki_));
    StartNode(pki_.server_cert_pem, pki_.server_key_pem);
  }

  void StartNode(const std::string& cert, const std::string& key) {
    devnode::ListenerConfig cfg = devnode_fixture::ListenerConfigFor(pki_);
    cfg.server_cert_pem = cert;
    cfg.server_key_pem = key;
    node_ = std::make_unique<devnode::Listener>(cfg);
    std::string err;
    ASSERT_TRUE(node_->Start(&err)) << err;
  }

  // A client with the development material, a recording sleeper and the given sources.
  std::unique_ptr<PlatformClient> MakeClient(std::optional<pki::TLSSources> sources = std::nullopt) {
    PlatformClientOptions o;
    if (sources) o.tls = [src = *sources] { return pki::BuildTLSConfig(src); };
    else o.tls = devnode_fixture::TlsFrom(pki_);
    o.retry.sleep = [this](std::chrono::milliseconds d, const CallCtx&) {
      sleeps_.push_back(d);
      return true;
    };
    return std::make_unique<PlatformClient>(std::move(o));
  }

  devnode::TestPki pki_;
  std::unique_ptr<devnode::Listener> node_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace pc::transport::testing
