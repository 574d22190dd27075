/*
 * Serves member profiles from records set by the caller. Answer logs the request, then checks the
 * token, the body and the scripted refusal, in that order, before it looks up the record; mu_
 * guards the settings that callers may change between requests.
 */
#include "tools/devnode/member_profile_routes.h"

#include "tools/devnode/platform_answers.h"
#include "tools/text/text.h"

namespace pc::devnode {

MemberProfileRoutes::MemberProfileRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kPath, [this](const NodeRequest& r) { return Answer(r); });
}

void MemberProfileRoutes::SetProfile(const std::string& accountId, nlohmann::json record) {
  std::lock_guard lk(mu_);
  profiles_[accountId] = std::move(record);
}

void MemberProfileRoutes::SetNullData(bool on) {
  std::lock_guard lk(mu_);
  nullData_ = on;
}

void MemberProfileRoutes::Refuse(int32_t platformCode) {
  std::lock_guard lk(mu_);
  refuseCode_ = platformCode;
}

NodeResponse MemberProfileRoutes::Answer(const NodeRequest& req) {
  log_.Append(req);
  if (!auth_.HoldsCurrentToken(req)) return PlatformAuthRoutes::TokenExpiredResponse();
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  // Checked before the refusal, so a body that is no object gets 1001 even while Refuse is in
  // force.
  if (!body.is_object()) return NodeResponse::Json(200, R"({"code":1001,"message":"bad body"})");
  std::lock_guard lk(mu_);
  if (refuseCode_ != 0) return PlatformRefusal(refuseCode_, "PROFILE_REFUSED");
  const auto account = body.find("accountId");
  const auto it = account != body.end() && account->is_string()
                      ? profiles_.find(text::Trimmed(account->get<std::string>()))
                      : profiles_.end();
  if (nullData_ || it == profiles_.end()) return NodeResponse::Json(200, R"({"code":0,"data":null})");
  // A copy, so the added groupId does not stay in the stored record. The record must be an object
  // or null for the key to be added.
  nlohmann::json data = it->second;
  if (auto group = body.find("groupId"); group != body.end()) data["groupId"] = *group;
  return NodeResponse::Json(200, nlohmann::json{{"code", 0}, {"data", data}}.dump());
}

}  // namespace pc::devnode
