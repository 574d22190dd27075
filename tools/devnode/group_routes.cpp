/*
 * Serves the group routes from memory. The constructor registers one handler per name, all of
 * which run Answer; it checks the token, records the request and picks the data: a value set by
 * SetData, else a group built from the request for create, else an empty object. Setters, readers
 * and handlers share data_ and requests_ under mu_, so a test may change answers or read requests
 * while the listener's threads are serving.
 */
#include "tools/devnode/group_routes.h"

namespace pc::devnode {
namespace {

NodeResponse GroupEnvelope(const nlohmann::json& j) { return NodeResponse::Json(200, j.dump()); }

// The group the create route answers: the request's name, the members plus the creator, a fixed id.
nlohmann::json CreatedGroup(const nlohmann::json& body) {
  // A body that failed to parse arrives as a discarded value, which is no object, so it counts as
  // having no members and no name.
  const nlohmann::json members = body.is_object() ? body.value("memberAccountIds", nlohmann::json::array())
                                                  : nlohmann::json::array();
  // The creator is added to the listed members: two ids give a memberCount of 3, a missing or
  // non-array list gives 1.
  return {{"group",
           {{"groupId", "grp-created"},
            {"spaceId", "main"},
            {"groupNo", "1001"},
            {"groupName", body.is_object() ? body.value("groupName", "") : ""},
            {"groupAvatar", {{"providerId", "pv-1"}, {"objectKey", "grp-avatar"}}},
            {"memberCount", static_cast<int64_t>(members.is_array() ? members.size() : 0) + 1},
            {"creatorUserID", "creator"}}}};
}

}  // namespace

const std::vector<std::string>& GroupRoutes::Names() {
  static const std::vector<std::string> names{"create", "invite",    "kick",    "dismiss",       "quit",
                                              "transfer", "set_admin", "members", "invite_friends"};
  return names;
}

std::string GroupRoutes::Path(const std::string& name) { return kGroupRoutePrefix + name; }

GroupRoutes::GroupRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  // Without this entry, members would answer the empty object until SetMembers is called.
  data_["members"] = {{"total", 0}, {"members", nlohmann::json::array()}};
  for (const auto& name : Names()) {
    routes.Handle("POST", Path(name), [this, name](const NodeRequest& r) { return Answer(name, r); });
  }
  ServeProfileRoutes(routes);
}

void GroupRoutes::SetData(const std::string& name, nlohmann::json data) {
  std::lock_guard lk(mu_);
  data_[name] = std::move(data);
}

void GroupRoutes::SetMembers(int64_t total, nlohmann::json members) {
  SetData("members", {{"total", total}, {"members", std::move(members)}});
}

std::vector<NodeRequest> GroupRoutes::Requests(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = requests_.find(name);
  // The caller gets a copy, so it can walk the list while new requests arrive.
  return it == requests_.end() ? std::vector<NodeRequest>{} : it->second;
}

std::vector<nlohmann::json> GroupRoutes::Bodies(const std::string& name) const {
  std::vector<nlohmann::json> out;
  for (const auto& r : Requests(name)) {
    // Parsing runs without exceptions; a bad body becomes null instead of being skipped, so index
    // i here matches index i of Requests.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    out.push_back(body.is_discarded() ? nlohmann::json() : body);
  }
  return out;
}

ScriptedAnswer GroupRoutes::Failure(int code, const std::string& strCode, const std::string& message) {
  ScriptedAnswer a;
  a.body = nlohmann::json{{"code", code}, {"strCode", strCode}, {"message", message}}.dump();
  return a;
}

ScriptedAnswer GroupRoutes::NullData() {
  ScriptedAnswer a;
  a.body = R"({"code":0,"data":null})";
  return a;
}

ScriptedAnswer GroupRoutes::NotJSON() {
  ScriptedAnswer a;
  a.body = "<html>gateway busy</html>";
  a.content_type = "text/html";
  return a;
}

NodeResponse GroupRoutes::Answer(const std::string& name, const NodeRequest& req) {
  // The token is checked before mu_ is taken, so auth_ is not called with this lock held.
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  std::lock_guard lk(mu_);
  // Recording comes before the refusal, so requests with an expired token show up in Requests and
  // Bodies too.
  requests_[name].push_back(req);
  if (!tokenOk) return PlatformAuthRoutes::TokenExpiredResponse();
  nlohmann::json data = nlohmann::json::object();
  // Looking up with find keeps an unset route apart from one set to null, which answers null.
  if (auto it = data_.find(name); it != data_.end()) {
    data = it->second;
  } else if (name == "create") {
    data = CreatedGroup(nlohmann::json::parse(req.body, nullptr, false));
  }
  return GroupEnvelope({{"code", 0}, {"data", data}});
}

}  // namespace pc::devnode
