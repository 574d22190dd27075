// The development node's administration side: every path under "/admin/node/" and "/admin/space/"
// (a fallback of the platform route table; other unknown paths keep the 404), the term-entry sync
// route and the six blacklist routes. Each answers only the current access token of the node's
// token routes (1501 otherwise) and records every request it receives.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

// A scripted platform answer: `data` as raw JSON text (none: the key is left out), or an error
// envelope when `code` is not 0.
struct PlatformAnswer {
  std::optional<std::string> data{};
  int code = 0;
  std::string strCode{};
  std::string message{};
  std::chrono::milliseconds delay{0};

  static PlatformAnswer Data(std::string raw) { return {std::move(raw)}; }
  static PlatformAnswer Absent() { return {}; }
  static PlatformAnswer Error(int code, std::string strCode, std::string message) {
    return {std::nullopt, code, std::move(strCode), std::move(message)};
  }
};

// Console routes: by default `data` = {"path": <path>, "body": <the body as received>}.
class AdminRoutes {
 public:
  AdminRoutes(RouteTable& routes, PlatformAuthRoutes& auth);
  ~AdminRoutes();  // restores the 404 for unknown paths
  AdminRoutes(const AdminRoutes&) = delete;
  AdminRoutes& operator=(const AdminRoutes&) = delete;

  // Every console request answers this from now on; none: the echo again.
  void Script(std::optional<PlatformAnswer> answer);
  std::vector<NodeRequest> Requests() const;

 private:
  NodeResponse Answer(const NodeRequest& req);

  RouteTable& routes_;
  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::optional<PlatformAnswer> scripted_;
  std::vector<NodeRequest> requests_;
};

// "/platform/space/term_entry/sync": queued answers in request order, then the default (data
// absent until set).
class TermEntryRoutes {
 public:
  static constexpr const char* kPath = "/platform/space/term_entry/sync";
  TermEntryRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The data text of a sync answer.
  static std::string Snapshot(const std::string& spaceId, int64_t version, const std::vector<std::string>& roleIds,
                              const nlohmann::json& entries);
  void Queue(PlatformAnswer answer);
  void SetDefault(PlatformAnswer answer);
  std::vector<NodeRequest> Requests() const;

 private:
  NodeResponse Answer(const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::deque<PlatformAnswer> queued_;
  PlatformAnswer default_;
  std::vector<NodeRequest> requests_;
};

// The account blacklist ("/platform/space/friend/{get_black_list,add_black,remove_black}") and the
// group blacklist ("/platform/space/group/black/{list,add,remove}"). Unscripted answers: data
// absent; a page route answers its scripted data.
class BlacklistRoutes {
 public:
  static const std::vector<std::string>& Paths();
  BlacklistRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  void SetData(const std::string& path, std::string raw);
  // Requests of `path` whose `blockAccountId` is `accountId` (every request when empty) fail.
  void FailFor(const std::string& path, const std::string& accountId, PlatformAnswer error);
  std::vector<nlohmann::json> Bodies(const std::string& path) const;
  size_t RequestCount() const;

 private:
  NodeResponse Answer(const std::string& path, const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> data_;
  std::map<std::pair<std::string, std::string>, PlatformAnswer> failures_;
  std::map<std::string, std::vector<NodeRequest>> requests_;
};

}  // namespace pc::devnode
