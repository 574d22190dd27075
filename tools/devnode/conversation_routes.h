// The development node's platform routes for one conversation's settings and its deletion: the
// conversation set and delete, the extension settings and the group setting of a conversation.
// Each answers only the current access token of the node's token routes (1501 otherwise), records
// every request, and answers success without data unless a failure was set for its path. A held
// path keeps its requests waiting until the test releases them, so a test can see what runs while
// one request is in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class ConversationRoutes {
 public:
  static constexpr const char* kSetPath = "/platform/space/conversation/set";
  static constexpr const char* kDeletePath = "/platform/space/conversation/delete";
  static constexpr const char* kExtConfigSetPath = "/platform/space/conversation/ext_config/set";
  static constexpr const char* kGroupUpdateInfoPath = "/platform/space/group/update_info";

  static const std::vector<std::string>& Paths();

  // Installs every route on `routes`; both objects must outlive the listener's use of this one.
  ConversationRoutes(RouteTable& routes, PlatformAuthRoutes& auth);
  ~ConversationRoutes();  // releases every held request

  // From now on the path answers this platform code and message; 0 restores success.
  void Fail(const std::string& path, int32_t code, std::string message = "refused");
  // From now on the path answers this HTTP status with no platform answer; 0 restores success.
  void FailHttp(const std::string& path, int status);

  // From now on requests to the path wait, recorded, until Release(path).
  void Hold(const std::string& path);
  // Lets every waiting and later request of the path answer.
  void Release(const std::string& path);
  // Lets every request answer and holds none from now on (the node stops).
  void ReleaseAll();
  // Waits until `count` requests of the path are waiting; false after the limit.
  bool WaitHeld(const std::string& path, size_t count,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // The decoded bodies a path received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies(const std::string& path) const;

 private:
  struct Failure {
    int32_t code = 0;
    std::string message;
    int httpStatus = 0;
  };

  NodeResponse Answer(const std::string& path, const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, std::vector<std::string>> bodies_;
  std::map<std::string, bool> held_;
  std::map<std::string, size_t> waiting_;
  bool closing_ = false;
};

}  // namespace pc::devnode
