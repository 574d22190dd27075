// The platform routes of the sign-in screens' password check and account recovery (public: no token
// needed) and of the friend application reply and friend remark update (1501 unless "Atk" is the
// token routes' current access token). Each records the bodies it received and answers the data a
// test set, or a scripted refusal.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kPwdRightRoutePath = "/platform/node/auth/account/pwdRight";
inline constexpr const char* kRecoveryRoutePath = "/platform/node/account/recovery";
inline constexpr const char* kFriendApplyReplyRoutePath = "/platform/space/friend/applyReply";
inline constexpr const char* kFriendProfileUpdateRoutePath = "/platform/space/friend/profileUpdate";

class SystemRoutes {
 public:
  // Installs the routes on `routes`; both objects must outlive the listener's use of this one.
  SystemRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The "data" a route answers from now on; null sends no "data". Defaults: pwdRight
  // {"mfaEnabled":false}, recovery and applyReply none, profileUpdate {"remark":"dev-remark"}.
  void SetData(const std::string& path, nlohmann::json data);
  // The next request of the route answers this platform code and string code instead.
  void FailNext(const std::string& path, int code, std::string strCode);

  // The decoded bodies a route received, in order (a body that does not decode: null).
  std::vector<nlohmann::json> Bodies(const std::string& path) const;
  std::vector<NodeRequest> Requests(const std::string& path) const;

 private:
  struct Failure {
    int code = 0;
    std::string strCode;
  };
  NodeResponse Handle(const std::string& path, bool authenticated, const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> data_;
  std::map<std::string, Failure> fail_next_;
  std::vector<std::pair<std::string, NodeRequest>> requests_;
};

}  // namespace pc::devnode
