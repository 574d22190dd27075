#include "tools/devnode/dev_node.h"

namespace pc::devnode {

DevNode::DevNode(DevNodeOptions options) : options_(std::move(options)) {}

DevNode::~DevNode() { Stop(); }

bool DevNode::Start(std::string* error) {
  auto pki = TestPki::Load(options_.pki_dir);
  if (!pki) {
    if (error) *error = "test PKI missing in " + options_.pki_dir + " (run scripts/make_test_pki)";
    return false;
  }
  pki_ = std::move(*pki);
  std::string secret = options_.discovery_secret.empty() ? pki_.discovery_secret : options_.discovery_secret;
  DiscoveryServiceConfig dcfg;
  dcfg.secret1 = secret;
  discovery_service_ = std::make_unique<DiscoveryService>(std::move(dcfg));

  ListenerConfig pc;
  pc.server_cert_pem = pki_.server_cert_pem;
  pc.server_key_pem = pki_.server_key_pem;
  pc.client_ca_pem = pki_.ca_pem;
  pc.port = options_.platform_port;
  platform_ = std::make_unique<Listener>(std::move(pc));

  ListenerConfig dc;
  dc.server_cert_pem = pki_.server_cert_pem;
  dc.server_key_pem = pki_.server_key_pem;
  dc.port = options_.discovery_port;
  DiscoveryService* svc = discovery_service_.get();
  dc.guard = [svc](const NodeRequest& req) { return svc->Check(req); };
  discovery_ = std::make_unique<Listener>(std::move(dc));

  if (!platform_->Start(error) || !discovery_->Start(error)) return false;
  discovery_service_->InstallRoutes(discovery_->routes());
  discovery_service_->SetNode(options_.node_id, DefaultNodeJson());
  return true;
}

void DevNode::Stop() {
  if (discovery_) discovery_->Stop();
  if (platform_) platform_->Stop();
}

std::string DevNode::DefaultNodeJson() const {
  std::string https = platform_->url();
  std::string wss = "wss://127.0.0.1:" + std::to_string(platform_->port());
  return R"({"nodeId":")" + options_.node_id + R"(","status":1,"platformApiAddr":")" + https +
         R"(","imApiAddr":")" + https + R"(","imWsAddr":")" + wss + R"(","netInfo":{"platform":[{"adr":")" + https +
         R"("}],"realtime":[{"adr":")" + wss + R"("}]}})";
}

}  // namespace pc::devnode
