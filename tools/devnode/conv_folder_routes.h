// The development node's custom folder settings per space: "/platform/space/convFolder/get" and
// the six writes (setShowBar, setUnread, upsert, delete, sort, setPin). Every answer is the space's
// whole snapshot; each write applies its change and raises the version by 2 (a space starts at 3,
// so the first write answers 5, the next 7). Answers only the current access token (1501
// otherwise), records every body, and can be made to answer a platform code or an undecodable
// snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/request_log.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class ConvFolderRoutes {
 public:
  static constexpr const char* kGet = "/platform/space/convFolder/get";
  static constexpr const char* kSetShowBar = "/platform/space/convFolder/setShowBar";
  static constexpr const char* kSetUnread = "/platform/space/convFolder/setUnread";
  static constexpr const char* kUpsert = "/platform/space/convFolder/upsert";
  static constexpr const char* kDelete = "/platform/space/convFolder/delete";
  static constexpr const char* kSort = "/platform/space/convFolder/sort";
  static constexpr const char* kSetPin = "/platform/space/convFolder/setPin";
  static constexpr int64_t kFirstVersion = 3;

  // Installs the routes on `routes`; both objects must outlive the listener's use of this one.
  ConvFolderRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The snapshot a space answers from now on ({"showBar", "unreadEnabled", "version", "folders"}).
  void SetSnapshot(const std::string& spaceId, nlohmann::json snapshot);
  nlohmann::json Snapshot(const std::string& spaceId) const;
  // Every answer fails with this platform code (0: answers again).
  void Fail(int32_t platformCode);
  // Every answer's data is a text where the snapshot belongs.
  void AnswerUndecodable(bool on);
  // Snapshots and modes from a scenario value: {"spaces": [{"spaceId", snapshot keys...}],
  // "failCode"}. An error names what does not fit.
  std::string Load(const nlohmann::json& value);

  // The decoded bodies received on `path`, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies(const std::string& path) const;
  size_t Count(const std::string& path) const { return log_.CountPath(path); }
  // Requests on every route of this set.
  size_t Total() const;

 private:
  NodeResponse Answer(const std::string& path, const NodeRequest& req);
  // The caller holds mu_.
  nlohmann::json& SpaceOf(const std::string& spaceId);
  static void Apply(const std::string& path, const nlohmann::json& body, nlohmann::json& snap);

  PlatformAuthRoutes& auth_;
  RequestLog log_;
  mutable std::mutex mu_;
  int32_t failCode_ = 0;
  bool undecodable_ = false;
  std::map<std::string, nlohmann::json> spaces_;
};

}  // namespace pc::devnode
