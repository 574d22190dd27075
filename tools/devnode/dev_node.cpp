/*
 * Builds a whole set of local services from one test PKI, starts them together and takes them down
 * in an order that lets no waiting request block the stop. Start creates the objects first,
 * because the route sets need the platform listener's table and the token routes, then starts the
 * listeners, and only then publishes their addresses through the node-search service. The
 * accessors dereference what Start created, so they may be used only after it has succeeded.
 */
#include "tools/devnode/dev_node.h"

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace pc::devnode {

DevNode::DevNode(DevNodeOptions options) : options_(std::move(options)) {}

DevNode::~DevNode() {
  // The order matters: the listeners stop first, then the object store goes, and only then is the
  // folder it keeps its parts in deleted.
  Stop();
  objects_.reset();
  if (!owned_objects_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(owned_objects_dir_, ec);
  }
}

bool DevNode::Start(std::string* error) {
  auto pki = TestPki::Load(options_.pki_dir);
  if (!pki) {
    if (error) *error = "test PKI missing in " + options_.pki_dir + " (run scripts/make_test_pki)";
    return false;
  }
  pki_ = std::move(*pki);
  // An explicit secret in the options wins over the one loaded with the PKI.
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
  // Created before the other route sets, since each of them takes a reference to it to check
  // tokens.
  auth_ = std::make_unique<PlatformAuthRoutes>(platform_->routes());
  conversations_ = std::make_unique<ConversationRoutes>(platform_->routes(), *auth_);
  pull_lists_ = std::make_unique<PullListRoutes>(platform_->routes(), *auth_);
  joined_spaces_ = std::make_unique<JoinedSpaceRoutes>(platform_->routes(), *auth_);
  conv_folders_ = std::make_unique<ConvFolderRoutes>(platform_->routes(), *auth_);
  role_marks_ = std::make_unique<RoleMarkRoutes>(platform_->routes(), *auth_);
  complaints_ = std::make_unique<ComplaintRoutes>(platform_->routes(), *auth_);
  space_members_ = std::make_unique<SpaceMemberRoutes>(platform_->routes(), *auth_);
  std::string objectsDir = options_.objects_dir;
  if (objectsDir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pc-devnode-objects-XXXXXX";
    // mkdtemp replaces the six X characters in the string itself, so afterwards pattern holds the
    // real folder name.
    if (!::mkdtemp(pattern.data())) {
      if (error) *error = "object store folder cannot be made";
      return false;
    }
    // Only a folder made here is noted as owned; one named in the options is left in place by the
    // destructor.
    objectsDir = owned_objects_dir_ = pattern;
  }
  objects_ = std::make_unique<ObjectStore>(pki_, platform_->routes(), *auth_, objectsDir, options_.objects_port);
  echo_ = std::make_unique<EchoListener>(pki_);

  ListenerConfig dc;
  dc.server_cert_pem = pki_.server_cert_pem;
  dc.server_key_pem = pki_.server_key_pem;
  dc.port = options_.discovery_port;
  DiscoveryService* svc = discovery_service_.get();
  // The guard holds a plain pointer. This works because discovery_service_ is declared before
  // discovery_ and is therefore destroyed after it.
  dc.guard = [svc](const NodeRequest& req) { return svc->Check(req); };
  discovery_ = std::make_unique<Listener>(std::move(dc));

  messaging_ = std::make_unique<MessagingApi>(pki_, options_.messaging_port);

  WssListenerConfig wc;
  wc.server_cert_pem = pki_.server_cert_pem;
  wc.server_key_pem = pki_.server_key_pem;
  wc.client_ca_pem = pki_.ca_pem;
  wc.port = options_.wss_port;
  // Gives the long connection the messaging API's own message log, so both work on the same
  // messages.
  wc.messages = messaging_->shared_messages();
  wss_ = std::make_unique<WssListener>(std::move(wc));
  peers_ = std::make_unique<PeerReplies>(*wss_);

  // The chain ends at the first listener that fails, so the error text is that listener's and the
  // later ones are not started.
  if (!platform_->Start(error) || !discovery_->Start(error) || !messaging_->Start(error) || !wss_->Start(error) ||
      !objects_->Start(error) || !echo_->Start(error)) {
    return false;
  }
  discovery_service_->InstallRoutes(discovery_->routes());
  // Done after the listeners have started, because the record quotes their URLs.
  discovery_service_->SetNode(options_.node_id, DefaultNodeJson());
  return StartLogStores(error);
}

bool DevNode::StartLogStores(std::string* error) {
  std::vector<LogStoreEntry> named;
  for (size_t i = 0; i < options_.log_store_handshake_delays.size(); ++i) {
    LogStoreConfig config;
    // The first store keeps the default name and the others get their position counted from 1:
    // index 1 adds "-2", index 2 adds "-3".
    if (i > 0) config.name += "-" + std::to_string(i + 1);
    config.handshake_delay = options_.log_store_handshake_delays[i];
    // The store joins the list before it starts, so Stop reaches it even when its start fails.
    auto& store = log_stores_.emplace_back(std::make_unique<LogStore>(pki_, std::move(config)));
    if (!store->Start(error)) return false;
    const auto& c = store->config();
    named.push_back({c.name, store->endpoint(), c.project, c.logstore, c.region});
  }
  // Reached only when every store has started; an empty delay list publishes an empty list of
  // stores.
  discovery_service_->SetLogStores(std::move(named));
  return true;
}

void DevNode::Stop() {
  // Each pointer below is tested because Start may have returned early, or may not have run at
  // all.
  for (auto& store : log_stores_) store->Stop();
  if (wss_) wss_->Stop();
  if (messaging_) messaging_->Stop();
  if (objects_) objects_->Stop();
  if (echo_) echo_->Stop();
  if (discovery_) discovery_->Stop();
  // A held request would keep its session, and the platform listener's stop, waiting.
  if (conversations_) conversations_->ReleaseAll();
  if (pull_lists_) pull_lists_->Release();
  if (joined_spaces_) joined_spaces_->Release();
  if (platform_) platform_->Stop();
}

void DevNode::RequireWssToken(bool on) {
  if (!wss_ || !auth_) return;  // not started
  PlatformAuthRoutes* auth = auth_.get();
  // The function is handed over, not a token, so a token renewed later is picked up at the next
  // call. A null function turns the check off.
  wss_->RequireToken(on ? std::function<std::string()>([auth] { return auth->AccessToken(); }) : nullptr);
}

// Needs the platform, messaging and long-connection listeners to exist. The platform and
// long-connection addresses appear twice, at the top level and under netInfo, while the messaging
// address appears only at the top.
std::string DevNode::DefaultNodeJson() const {
  const std::string platform = platform_->url();
  const std::string messaging = messaging_->url();
  const std::string wss = wss_->url();
  nlohmann::ordered_json j = {{"nodeId", options_.node_id},
                              {"status", 1},
                              {"platformApiAddr", platform},
                              {"imApiAddr", messaging},
                              {"imWsAddr", wss},
                              {"netInfo",
                               {{"platform", nlohmann::json::array({{{"adr", platform}}})},
                                {"realtime", nlohmann::json::array({{{"adr", wss}}})}}}};
  return j.dump();
}

}  // namespace pc::devnode
