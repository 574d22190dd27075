// The development node: the platform listener (client certificate of the test CA required) and
// the node-search listener (server TLS only), both on loopback with the test PKI.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/devnode/discovery_service.h"
#include "tools/devnode/listener.h"
#include "tools/devnode/test_pki.h"

namespace pc::devnode {

struct DevNodeOptions {
  unsigned short platform_port = 0;
  unsigned short discovery_port = 0;
  std::string pki_dir = PC_TEST_PKI_DIR;
  std::string discovery_secret;  // default: the development configuration's secret
  std::string node_id = "dev";   // the node /discovery knows from the start
};

class DevNode {
 public:
  explicit DevNode(DevNodeOptions options = {});
  ~DevNode();

  bool Start(std::string* error = nullptr);
  void Stop();

  Listener& platform() { return *platform_; }
  Listener& discovery() { return *discovery_; }
  DiscoveryService& discovery_service() { return *discovery_service_; }
  const TestPki& pki() const { return pki_; }
  // The node record /discovery gives for the default node, pointing at the platform listener.
  std::string DefaultNodeJson() const;

 private:
  DevNodeOptions options_;
  TestPki pki_;
  std::unique_ptr<DiscoveryService> discovery_service_;
  std::unique_ptr<Listener> platform_;
  std::unique_ptr<Listener> discovery_;
};

}  // namespace pc::devnode
