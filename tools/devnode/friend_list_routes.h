// The development node's friend list of each space (/platform/space/friend/list): pages of the
// requested size from a cursor, "__END__" after the last one, and increments since a baseline
// with the rows changed and the accounts removed after it. The node's baseline is sent as a number
// or as a decimal text. Answers only the current access token (1501 otherwise), records every
// request, can fail each kind of page (first, next, increment) with a platform code of its own and
// can hold its answers until released.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/hold_gate.h"
#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/request_log.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class FriendListRoutes {
 public:
  static constexpr const char* kPath = "/platform/space/friend/list";
  static constexpr const char* kEndCursor = "__END__";

  // A request with a baseline above 0 is an increment; else a blank cursor asks for the first page.
  enum class PageKind { kFirst, kNext, kIncrement };

  // Installs the route on `routes`; both objects must outlive the listener's use of this one.
  FriendListRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The friend rows of the space, in the order its pages serve them, and the node's baseline.
  void SetFriends(const std::string& spaceId, std::vector<nlohmann::json> rows, int64_t baseline);
  // A row changed (or added again) at `version`: sent by every increment from below it.
  void AddChange(const std::string& spaceId, nlohmann::json row, int64_t version);
  // A friendship removed at `version`: its account in `deletedAccountIds` of increments from below it.
  void AddDeletion(const std::string& spaceId, const std::string& accountId, int64_t version);
  void SetBaselineAsText(bool on);
  // The last page says that more follow although its cursor is "__END__".
  void SetClaimMoreAtEnd(bool on);
  // Pages of the kind answer this platform code (0: answered normally again).
  void Fail(PageKind kind, int32_t code);
  // Answers wait (up to 20 s, a safety net) until Release; requests are recorded when they arrive.
  void Hold() { gate_.Hold(); }
  void Release() { gate_.Release(); }

  // The decoded bodies received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies() const;
  size_t Count() const { return log_.CountPath(kPath); }
  const RequestLog& log() const { return log_; }

 private:
  struct Versioned {
    int64_t version = 0;
    nlohmann::json row;          // a change
    std::string removedAccount;  // a removal
  };
  struct SpaceFriends {
    std::vector<nlohmann::json> rows;
    std::vector<Versioned> changes;
    int64_t baseline = 0;
  };
  NodeResponse Answer(const NodeRequest& req);
  // The caller holds mu_.
  nlohmann::json PageData(const nlohmann::json& body, PageKind kind, int64_t since) const;

  PlatformAuthRoutes& auth_;
  RequestLog log_;
  mutable std::mutex mu_;
  HoldGate gate_;
  bool baselineText_ = false;
  bool claimMoreAtEnd_ = false;
  std::map<PageKind, int32_t> failures_;
  std::map<std::string, SpaceFriends> spaces_;
};

}  // namespace pc::devnode
