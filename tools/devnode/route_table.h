// Method + path → handler, changeable while the node runs. Later services (messaging API, object
// store) add their routes to the same table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/devnode/node_http.h"

namespace pc::devnode {

using RouteHandler = std::function<NodeResponse(const NodeRequest&)>;

// A canned answer, with failure scripting: the first `resets_before_answer` requests are dropped
// with a TCP reset after they were read.
struct ScriptedAnswer {
  int status = 200;
  std::string body{};
  std::chrono::milliseconds delay{0};
  std::optional<std::string> node_ver = "dev-1";  // "nodeVer" header; none: header left out
  int resets_before_answer = 0;
  std::string content_type = "application/json";
};

class RouteTable {
 public:
  void Handle(std::string method, std::string path, RouteHandler handler);
  void Script(std::string method, std::string path, ScriptedAnswer answer);
  void Remove(const std::string& method, const std::string& path);
  // Handler for any path not found (404 by default).
  void SetFallback(RouteHandler handler);

  NodeResponse Dispatch(const NodeRequest& req) const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, RouteHandler> routes_;
  RouteHandler fallback_;
};

}  // namespace pc::devnode
