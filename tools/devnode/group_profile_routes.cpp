// The profile, control, join-application and audit routes of GroupRoutes, with their defaults.
#include "tools/devnode/group_routes.h"

namespace pc::devnode {

const std::vector<std::string>& GroupRoutes::ProfileNames() {
  static const std::vector<std::string> names{"update_info", "set_nickname",      "groupProfileInfoGet",
                                              "joined",      "join",              "self_apply_status",
                                              "apply_list",  "apply_respond",     "audit_log"};
  return names;
}

std::string GroupRoutes::ProfilePath(const std::string& name) {
  // The audit log is the one name here whose path comes from a constant of its own rather than
  // from Path.
  return name == "audit_log" ? std::string(kAuditLogPath) : Path(name);
}

void GroupRoutes::ServeProfileRoutes(RouteTable& routes) {
  {
    // The block ends the lock before the routes are registered; the defaults are in place by the
    // time a handler can run.
    std::lock_guard lk(mu_);
    data_["groupProfileInfoGet"] = {{"groupId", "grp-profile"}, {"groupName", "Profile group"}, {"memberCount", 1}};
    data_["joined"] = {{"total", 0}, {"members", nlohmann::json::array()}};
    data_["join"] = {{"status", "pending"}};
    data_["self_apply_status"] = {{"status", "pending"}};
    // The rows sit one level down, under data, as SetApplyList places them without topLevel; this
    // default carries no cursors.
    data_["apply_list"] = {{"hasMore", false}, {"data", {{"requests", nlohmann::json::array()}}}};
    data_["audit_log"] = {{"resultData", nlohmann::json::array()}, {"hasMore", false}};
  }
  for (const auto& name : ProfileNames()) {
    // The lambda copies name, which tells the shared Answer which route was called.
    routes.Handle("POST", ProfilePath(name), [this, name](const NodeRequest& r) { return Answer(name, r); });
  }
}

void GroupRoutes::SetStatus(const std::string& name, const std::string& status) {
  // Builds an object with status as its only member, the same shape as the defaults of join and
  // self_apply_status.
  SetData(name, {{"status", status}});
}

void GroupRoutes::SetApplyList(nlohmann::json rows, bool topLevel, bool hasMore, const std::string& cntCursor) {
  nlohmann::json page{{"hasMore", hasMore}, {"cntCursor", cntCursor}, {"lastCursor", ""}};
  if (topLevel) {
    page["requests"] = std::move(rows);
  } else {
    // The paging members stay at the top of the page in both forms; only the rows move.
    page["data"] = {{"requests", std::move(rows)}};
  }
  SetData("apply_list", std::move(page));
}

// The rows carry no role field, only ids and names. The last one has groupNickname in place of
// nickname, so a reader of this list meets both name fields.
nlohmann::json GroupRoutes::EveryRoleMembers() {
  return nlohmann::json::array({{{"userID", "mem-owner"}, {"nickname", "Owner"}},
                                {{"userID", "mem-admin"}, {"nickname", "Admin"}},
                                {{"userID", "mem-1"}, {"nickname", "One"}},
                                {{"userID", "mem-2"}, {"groupNickname", "Two"}}});
}

}  // namespace pc::devnode
