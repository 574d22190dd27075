// The development PKI (scripts/make_test_pki) as a client's TLS material and as a listener's set-up,
// and a whole development node per test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "compat/pki/tls_config.h"
#include "tools/devnode/dev_node.h"
#include "tools/devnode/listener.h"
#include "tools/devnode/test_pki.h"

namespace pc::devnode_fixture {

// Loads the development PKI into `out`; the calling test fails fatally when it is missing.
inline void LoadPki(devnode::TestPki* out) {
  auto p = devnode::TestPki::Load();
  ASSERT_TRUE(p) << "test PKI missing";
  *out = *p;
}

// TLS sources that read the development material in place of the deployment files.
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

// The TLS configuration source of a client holding the development material.
inline std::function<pki::TLSOutcome()> TlsFrom(const devnode::TestPki& p) {
  auto src = SourcesFrom(p);
  return [src] { return pki::BuildTLSConfig(src); };
}

// A platform listener presenting the development server certificate and asking for clients of the
// development CA.
inline devnode::ListenerConfig ListenerConfigFor(const devnode::TestPki& p) {
  devnode::ListenerConfig cfg;
  cfg.server_cert_pem = p.server_cert_pem;
  cfg.server_key_pem = p.server_key_pem;
  cfg.client_ca_pem = p.ca_pem;
  return cfg;
}

// A whole development node (platform, node search, messaging API and long connection) started
// for each test of a suite.
class DevNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(node_.Start(&err)) << err;
  }

  devnode::DevNode node_;
};

}  // namespace pc::devnode_fixture
