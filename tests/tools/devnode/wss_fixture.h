// A long-connection listener on the test PKI, alone, and the test client's usual upgrade target.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devnode_fixture.h"
#include "node_clients.h"
#include "tools/devnode/wss_listener.h"

namespace pc::devnode_test {

// The handshake query a client sends (identity, token, clock).
inline constexpr const char* kTarget =
    "/?sendID=u1&platformID=5&tid=op-1&atk=tok-1&aid=u1&bg=false&cmp=gzip&cSendMs=1700000000123";

class WssTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devnode_fixture::LoadPki(&pki_);
    devnode::WssListenerConfig cfg;
    cfg.server_cert_pem = pki_.server_cert_pem;
    cfg.server_key_pem = pki_.server_key_pem;
    cfg.client_ca_pem = pki_.ca_pem;
    wss_ = std::make_unique<devnode::WssListener>(std::move(cfg));
    std::string err;
    ASSERT_TRUE(wss_->Start(&err)) << err;
  }

  // A client connected and upgraded; the test fails fatally when it is not.
  void Open(WsTestClient& c) {
    auto up = c.Connect(wss_->port(), kTarget);
    ASSERT_TRUE(up.ok) << up.status << " " << up.error;
    ASSERT_TRUE(wss_->log().WaitForEvents(devnode::WssEvent::Upgraded, ++upgraded_));
  }

  devnode::TestPki pki_;
  std::unique_ptr<devnode::WssListener> wss_;
  size_t upgraded_ = 0;
};

}  // namespace pc::devnode_test
