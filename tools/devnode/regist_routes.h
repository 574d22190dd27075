// The registration routes of the development node: the address check, the code send, the code
// verify, the sign-in with a verified code session and the submit, under "/platform/node/auth/".
// Each route answers from its own script, in order; every request is recorded with its body and
// headers, and every answer carries the node's version header. An answer may be held until the test
// releases it, so a test can act while a request is in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kRegistPreCheckRoutePath = "/platform/node/auth/regist/preCheck";
inline constexpr const char* kRegistSendOtpRoutePath = "/platform/node/auth/regist/sendOtp";
inline constexpr const char* kRegistEmailVerifyRoutePath = "/platform/node/auth/regist/emailVerify";
inline constexpr const char* kLoginWithOtpSessionRoutePath = "/platform/node/auth/login/loginWithOtpSession";
inline constexpr const char* kRegistSubmitRoutePath = "/platform/node/auth/regist/submit";

// One answer of a registration route.
struct RegistAnswer {
  enum class Kind { Ok, Data, NoData, Success, Code };
  Kind kind = Kind::Ok;
  nlohmann::json data;  // Data: the "data" member as sent
  // Success: the account record; a new pair ("atk-reg-<n>", "rtk-reg-<n>") is issued and made the
  // node's current pair. As sign-in data {"loginAction","accessToken","refreshToken",...}, or, with
  // `share`, as the action form {"action":"LOGIN_SUCCESS","actionData":{...}} carrying the refresh
  // credential encrypted as "share" instead of "refreshToken".
  nlohmann::json account;
  bool share = false;
  // Code: the platform error.
  int code = 0;
  std::string str_code;
  std::string message;
  // The request waits, unanswered, until ReleaseHeld.
  bool hold = false;

  // {"code":0,"data":{}}: the pre-check's answer.
  static RegistAnswer Ok() { return {}; }
  // The data as sent.
  static RegistAnswer Data(nlohmann::json data) {
    RegistAnswer a;
    a.kind = Kind::Data;
    a.data = std::move(data);
    return a;
  }
  // {"code":0} without data.
  static RegistAnswer NoData() {
    RegistAnswer a;
    a.kind = Kind::NoData;
    return a;
  }
  // The action form {"action":..., "actionData": data} (no "actionData" for null data).
  static RegistAnswer Action(const std::string& action, nlohmann::json actionData = nullptr);
  static RegistAnswer Success(nlohmann::json account, bool share = false);
  static RegistAnswer Fail(int code, std::string str_code, std::string message);
  RegistAnswer Held() && {
    hold = true;
    return std::move(*this);
  }
};

class RegistRoutes {
 public:
  // Installs the five routes on `routes`; both objects must outlive the listener's use of this one.
  RegistRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // One script per route path. Once a script is used up: the pre-check answers Ok, the code send
  // the action form PASS with a new "sessionId" ("reg-session-<n>"), the code verify PASS, and the
  // sign-in and the submit a Success for {"accountId":"acc-reg","email":"reg@example.com"}.
  void Script(const std::string& path, std::vector<RegistAnswer> answers);
  // The requests that reached one route, in order.
  std::vector<NodeRequest> Requests(const std::string& path) const;
  // Every request of the five routes, in arrival order.
  std::vector<NodeRequest> AllRequests() const;

  // Blocks until `n` requests in all have reached a held answer; false after `guard` of real time.
  bool WaitHeld(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;
  // Lets every request held so far go on. A listener's Stop waits for its requests, so a test
  // releases before it stops the listener.
  void ReleaseHeld();

 private:
  NodeResponse Handle(const std::string& path, const NodeRequest& req);
  RegistAnswer DefaultAnswer(const std::string& path);  // mu_ held
  NodeResponse Answer(const RegistAnswer& a);            // mu_ held

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  mutable std::condition_variable held_cv_;
  size_t held_ = 0;
  size_t released_ = 0;
  std::map<std::string, std::deque<RegistAnswer>> scripts_;
  std::map<std::string, std::vector<NodeRequest>> requests_;
  std::vector<NodeRequest> all_;
  int sessions_ = 0;
  int issued_ = 0;
};

}  // namespace pc::devnode
