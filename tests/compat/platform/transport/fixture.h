// A platform listener of the development node and a client holding the development material.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "compat/platform/transport/platform_client.h"
#include "tools/devnode/listener.h"
#include "tools/devnode/test_pki.h"

namespace pc::transport::testing {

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

class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = devnode::TestPki::Load();
    ASSERT_TRUE(p) << "test PKI missing";
    pki_ = *p;
    StartNode(pki_.server_cert_pem, pki_.server_key_pem);
  }

  void StartNode(const std::string& cert, const std::string& key) {
    devnode::ListenerConfig cfg;
    cfg.server_cert_pem = cert;
    cfg.server_key_pem = key;
    cfg.client_ca_pem = pki_.ca_pem;
    node_ = std::make_unique<devnode::Listener>(cfg);
    std::string err;
    ASSERT_TRUE(node_->Start(&err)) << err;
  }

  // A client with the development material, a recording sleeper and the given sources.
  std::unique_ptr<PlatformClient> MakeClient(std::optional<pki::TLSSources> sources = std::nullopt) {
    PlatformClientOptions o;
    auto src = sources.value_or(SourcesFrom(pki_));
    o.tls = [src] { return pki::BuildTLSConfig(src); };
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
