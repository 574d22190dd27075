#include "tools/devnode/member_setting_routes.h"

namespace pc::devnode {

MemberSettingUpdateRoutes::MemberSettingUpdateRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kPath, [this](const NodeRequest& r) { return Answer(r); });
}

void MemberSettingUpdateRoutes::Refuse(int32_t platformCode) {
  std::lock_guard lk(mu_);
  refuseCode_ = platformCode;
}

NodeResponse MemberSettingUpdateRoutes::Answer(const NodeRequest& req) {
  log_.Append(req);
  const auto atk = req.Header("Atk");
  const std::string current = auth_.AccessToken();
  gate_.Pass();
  if (!atk || current.empty() || *atk != current) {
    return NodeResponse::Json(200, R"({"code":1501,"strCode":"TOKEN_EXPIRED","message":"token expired"})");
  }
  std::lock_guard lk(mu_);
  if (refuseCode_ != 0) {
    return NodeResponse::Json(
        200, nlohmann::json{{"code", refuseCode_}, {"strCode", "SETTING_REFUSED"}, {"message", "refused"}}.dump());
  }
  return NodeResponse::Json(200, R"({"code":0,"data":{}})");
}

}  // namespace pc::devnode
