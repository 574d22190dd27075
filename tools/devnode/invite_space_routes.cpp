/*
 * Registers one handler per path, all of which run Answer: it records the request, refuses an
 * expired token, then puts a piece of JSON text into the answer envelope. That text is the one
 * stored for the path or, without one, the request's own body. Data is kept as text and not as a
 * parsed value, so a test can also send malformed data or none. mu_ guards the stored texts, the
 * end time and the recorded requests.
 */
#include "tools/devnode/invite_space_routes.h"

namespace pc::devnode {
namespace {

constexpr const char* kGeneratePath = "/platform/space/inviteCode/generate";

}  // namespace

const std::vector<std::string>& InviteSpaceRoutes::Paths() {
  static const std::vector<std::string> paths{
      kGeneratePath,
      "/platform/space/inviteCode/recognize",
      "/platform/space/inviteCode/reset",
      "/platform/space/group/announceListGet",
      "/platform/space/group/announceAdd",
      "/platform/space/group/announceUpdate",
      "/platform/space/group/announceDelete",
      "/platform/space/group/robot/subscribe_list",
      "/platform/space/group/robot/add",
      "/platform/space/group/robot/delete",
      "/platform/space/group/robot/update",
      "/platform/space/group/copy",
      "/platform/space/display_list",
      "/platform/node/space/profile",
      "/platform/node/space/quit",
      "/platform/node/space/remove",
      "/platform/node/space/apply",
      "/platform/space/apply_list",
      "/platform/space/apply_respond",
      "/platform/node/space/inactiveList",
      "/platform/node/space/redeemGet",
      "/platform/node/space/activate",
  };
  return paths;
}

InviteSpaceRoutes::InviteSpaceRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  for (const auto& path : Paths()) {
    routes.Handle("POST", path, [this, path](const NodeRequest& r) { return Answer(path, r); });
  }
}

// A null value is stored as the text "null", which is not empty, so the answer still carries a
// data field.
void InviteSpaceRoutes::SetData(const std::string& path, nlohmann::json data) { SetRawData(path, data.dump()); }

// The text is not parsed or checked; it reaches the client exactly as given.
void InviteSpaceRoutes::SetRawData(const std::string& path, std::string raw) {
  std::lock_guard lk(mu_);
  raw_[path] = std::move(raw);
}

void InviteSpaceRoutes::SetInviteEndTime(std::optional<nlohmann::json> endTime) {
  std::lock_guard lk(mu_);
  endTime_ = std::move(endTime);
}

std::vector<NodeRequest> InviteSpaceRoutes::Requests(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = requests_.find(path);
  return it == requests_.end() ? std::vector<NodeRequest>{} : it->second;
}

// Requests refused for their token are counted as well, since Answer records them first.
size_t InviteSpaceRoutes::RequestCount() const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& [path, list] : requests_) n += list.size();
  return n;
}

std::vector<nlohmann::json> InviteSpaceRoutes::Bodies(const std::string& path) const {
  std::vector<nlohmann::json> out;
  for (const auto& r : Requests(path)) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    // Null stands in for an unparsable body to keep the positions equal to those of Requests.
    out.push_back(body.is_discarded() ? nlohmann::json() : body);
  }
  return out;
}

NodeResponse InviteSpaceRoutes::Answer(const std::string& path, const NodeRequest& req) {
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  std::lock_guard lk(mu_);
  requests_[path].push_back(req);
  if (!tokenOk) {
    return PlatformAuthRoutes::TokenExpiredResponse();
  }
  std::string data;
  // Stored text wins over the echo, and the end time is then not applied.
  if (auto it = raw_.find(path); it != raw_.end()) {
    data = it->second;
  } else {
    nlohmann::json echo = nlohmann::json::parse(req.body, nullptr, false);
    // A discarded value does not dump as valid JSON, so an unparsable body is echoed as null.
    if (echo.is_discarded()) echo = nullptr;
    // With an end time of 5, the body {"a":1} is echoed as {"a":1,"endTime":5}; an endTime sent by
    // the client is overwritten.
    if (path == kGeneratePath && echo.is_object() && endTime_) echo["endTime"] = *endTime_;
    data = echo.dump();
  }
  // Only SetRawData can make this empty, as a dump has at least one character. Splicing it in
  // would give {"code":0,"data":}, which is not JSON.
  if (data.empty()) return NodeResponse::Json(200, R"({"code":0})");
  return NodeResponse::Json(200, R"({"code":0,"data":)" + data + "}");
}

}  // namespace pc::devnode
