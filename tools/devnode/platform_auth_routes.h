// Token routes of the development node: "/platform/node/auth/refresh" answered per attempt from a
// script (new pair, token codes, network failure, blank token), protected echo routes that answer
// 1501 unless "Atk" is the current access token and otherwise echo the request, and per-route
// request counters.
#pragma once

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
  enum class Kind { NewPair, Code, NetworkFailure, BlankToken };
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
  std::map<std::pair<std::string, std::string>, size_t> counts_;
};

}  // namespace pc::devnode
