// The own-account and member-setting routes of the development node. Both answer only the
// current access token of the node's token routes (1501 otherwise, so a stale token goes through
// one refresh), record every request, and can hold the own-account answer until the test lets it
// go: a held request answers the record that was current when it arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kAccountSelfRoutePath = "/platform/node/account/self";
inline constexpr const char* kMemberSettingRoutePath = "/platform/space/member/setting/get";

class AccountRoutes {
 public:
  // Installs both routes on `routes`; both objects must outlive the listener's use of this one.
  AccountRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // An own-account answer with blanks around `accountId` and `email`, a blank `accountNo`, the
  // version and the permission codes.
  static nlohmann::json PaddedSelfRecord(const std::string& accountId, const std::string& email, int64_t version,
                                         const std::vector<std::string>& rolePermissions);
  // The data of the own-account answer (a record without `accountId` answers the missing account).
  void SetSelfData(nlohmann::json data);
  // The next own-account request answers 1501 whatever its token.
  void ExpireNextSelf();
  // The next own-account request waits, unanswered, until ReleaseHeld.
  void HoldNextSelf();
  // Blocks until `n` requests in all have reached a hold; false when that did not happen within
  // `guard` of real time.
  bool WaitHeld(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;
  void ReleaseHeld();
  // The `setting` object of the member-setting answer.
  void SetSetting(nlohmann::json setting);
  // Every later member-setting request is refused with this platform code (0: answered again).
  void RefuseSetting(int32_t platformCode);

  std::vector<NodeRequest> SelfRequests() const;
  std::vector<NodeRequest> SettingRequests() const;

 private:
  NodeResponse Self(const NodeRequest& req);
  NodeResponse Setting(const NodeRequest& req);
  bool TokenCurrent(const NodeRequest& req) const;

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  mutable std::condition_variable held_cv_;
  nlohmann::json self_data_;
  nlohmann::json setting_ = nlohmann::json::object();
  int32_t setting_refuse_code_ = 0;
  bool expire_next_ = false;
  bool hold_next_ = false;
  size_t held_ = 0;
  size_t released_ = 0;
  std::vector<NodeRequest> self_requests_;
  std::vector<NodeRequest> setting_requests_;
};

}  // namespace pc::devnode
