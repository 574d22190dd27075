// The development node: one node for every service on loopback with the test PKI. The platform
// listener (client certificate required) carries the node's token routes, the node-search
// listener answers with server TLS only, the messaging API and the long-connection listener
// require client certificates and share one message log; the cloud log service's stores answer
// with server TLS only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/devnode/conv_folder_routes.h"
#include "tools/devnode/complaint_routes.h"
#include "tools/devnode/conversation_routes.h"
#include "tools/devnode/discovery_service.h"
#include "tools/devnode/echo_listener.h"
#include "tools/devnode/joined_space_routes.h"
#include "tools/devnode/listener.h"
#include "tools/devnode/log_store.h"
#include "tools/devnode/messaging_api.h"
#include "tools/devnode/object_store.h"
#include "tools/devnode/peer_replies.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/pull_list_routes.h"
#include "tools/devnode/role_mark_routes.h"
#include "tools/devnode/space_member_routes.h"
#include "tools/devnode/test_pki.h"
#include "tools/devnode/wss_listener.h"

namespace pc::devnode {

struct DevNodeOptions {
  unsigned short platform_port = 0;
  unsigned short discovery_port = 0;
  unsigned short messaging_port = 0;
  unsigned short wss_port = 0;
  std::string pki_dir = PC_TEST_PKI_DIR;
  std::string discovery_secret;  // default: the development configuration's secret
  std::string node_id = "dev";   // the node /discovery knows from the start
  // One log store per entry, each with its handshake delay; /client-log-sts names them in order.
  std::vector<std::chrono::milliseconds> log_store_handshake_delays{std::chrono::milliseconds(0)};
  unsigned short objects_port = 0;
  // Where the object store keeps its parts; empty: a fresh folder under the temporary directory,
  // removed with the node.
  std::string objects_dir;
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
  MessagingApi& messaging() { return *messaging_; }
  WssListener& wss() { return *wss_; }
  // The node's one set of token routes on the platform listener.
  PlatformAuthRoutes& auth() { return *auth_; }
  // The platform routes of one conversation's settings and deletion (checked against auth()).
  ConversationRoutes& conversations() { return *conversations_; }
  // The paged conversation pull of the spaces' folder lists (checked against auth()).
  PullListRoutes& pullLists() { return *pull_lists_; }
  // The joined-space records by id (checked against auth()).
  JoinedSpaceRoutes& joined_spaces() { return *joined_spaces_; }
  // The role-mark lists of the spaces (checked against auth()).
  RoleMarkRoutes& roleMarks() { return *role_marks_; }
  // The custom folder settings of the spaces (checked against auth()).
  ConvFolderRoutes& convFolders() { return *conv_folders_; }
  // The peers the node plays on the long connection (replies to single-chat sends).
  PeerReplies& peers() { return *peers_; }
  // The object store: its platform routes on platform(), its parts on a listener of its own.
  ObjectStore& objects() { return *objects_; }
  // A web server that echoes what it receives, on plain HTTP and HTTPS (host-directed requests).
  EchoListener& echo() { return *echo_; }
  // The complaint routes (checked against auth()).
  ComplaintRoutes& complaints() { return *complaints_; }
  // The own member profile route of the spaces (checked against auth()).
  SpaceMemberRoutes& space_members() { return *space_members_; }
  // The cloud log service's stores: "track", then "track-2", "track-3"...
  const std::vector<std::unique_ptr<LogStore>>& log_stores() const { return log_stores_; }
  const TestPki& pki() const { return pki_; }
  const DevNodeOptions& options() const { return options_; }

  // On: the long connection accepts only the access token auth() holds at the time of the attempt.
  void RequireWssToken(bool on);

  // The node record /discovery gives for the default node: the platform API on the platform
  // listener, the messaging API and the long connection on theirs.
  std::string DefaultNodeJson() const;

 private:
  bool StartLogStores(std::string* error);

  DevNodeOptions options_;
  TestPki pki_;
  std::unique_ptr<DiscoveryService> discovery_service_;
  std::unique_ptr<Listener> platform_;
  std::unique_ptr<Listener> discovery_;
  std::unique_ptr<PlatformAuthRoutes> auth_;
  std::unique_ptr<ConversationRoutes> conversations_;
  std::unique_ptr<PullListRoutes> pull_lists_;
  std::unique_ptr<JoinedSpaceRoutes> joined_spaces_;
  std::unique_ptr<ConvFolderRoutes> conv_folders_;
  std::unique_ptr<RoleMarkRoutes> role_marks_;
  std::unique_ptr<MessagingApi> messaging_;
  std::unique_ptr<WssListener> wss_;
  std::unique_ptr<PeerReplies> peers_;
  std::vector<std::unique_ptr<LogStore>> log_stores_;
  std::unique_ptr<ObjectStore> objects_;
  std::unique_ptr<EchoListener> echo_;
  std::unique_ptr<ComplaintRoutes> complaints_;
  std::unique_ptr<SpaceMemberRoutes> space_members_;
  std::string owned_objects_dir_;  // removed with the node
};

}  // namespace pc::devnode
