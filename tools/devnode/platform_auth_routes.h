// Token routes of the development node: "/platform/node/auth/refresh" answered per attempt from a
// script (new pair, token codes, network failure, blank token, a new pair held back until the test
// releases it), protected echo routes that answer
// 1501 unless "Atk" is the current access token and otherwise echo the request, and per-route
// request counters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kRefreshRoutePath = "/platform/node/auth/refresh";

struct RefreshStep {
  enum class Kind { NewPair, Code, NetworkFailure, BlankToken, HeldPair };
  Kind kind = Kind::NewPair;
  int code = 0;
  std::string str_code;
  std::string message;

  static RefreshStep Pair() { return {}; }
  static RefreshStep Fail(int code, std::string str_code, std::string message) {
    return {Kind::Code, code, std::move(str_code), std::move(message)};
  }
  static RefreshStep Network() { return {Kind::NetworkFailure, 0, {}, {}}; }
  static RefreshStep Blank() { return {Kind::BlankToken, 0, {}, {}}; }
  // The request waits, unanswered, until ReleaseHeld; then it gets a new pair as Pair() does.
  static RefreshStep Held() { return {Kind::HeldPair, 0, {}, {}}; }
};

class PlatformAuthRoutes {
 public:
  // Installs the refresh route on `routes`; the object must outlive the listener's use of it.
  explicit PlatformAuthRoutes(RouteTable& routes);

  void SetTokens(std::string access, std::string refresh);
  std::string AccessToken() const;
  std::string RefreshToken() const;
  // One step per refresh request, in order; once used up every request gets a new pair
  // ("atk-<n>", "rtk-<n>") when it presents the current refresh token, else 1503.
  void ScriptRefresh(std::vector<RefreshStep> steps);
  // Blocks until `n` requests in all have reached a held step; false when that did not happen
  // within `guard` of real time.
  bool WaitHeld(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;
  // Lets every request held so far go on (later held steps hold again). A listener's Stop waits
  // for its requests, so a test releases before it stops the listener.
  void ReleaseHeld();

  // Answers {"code":0,"data":{"method","path","query","body","bodyRaw","headers"}} when "Atk" is
  // the current access token, else code 1501 "TOKEN_EXPIRED".
  void AddProtectedEcho(const std::string& method, const std::string& path);
  // Requests that reached a route of this object.
  size_t Count(const std::string& method, const std::string& path) const;

 private:
  NodeResponse Refresh(const NodeRequest& req);
  NodeResponse Echo(const NodeRequest& req);
  void Note(const NodeRequest& req);

  RouteTable& routes_;
  mutable std::mutex mu_;
  std::string access_;
  std::string refresh_;
  int issued_ = 0;
  std::deque<RefreshStep> steps_;
  mutable std::condition_variable held_cv_;
  size_t held_ = 0;      // requests that reached a held step
  size_t released_ = 0;  // of those, released
  std::map<std::pair<std::string, std::string>, size_t> counts_;
};

}  // namespace pc::devnode
