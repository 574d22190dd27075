/*
 * Answers setting updates with a fixed success or a scripted refusal, once the request is logged
 * and the gate lets it through.
 */
#include "tools/devnode/member_setting_routes.h"

#include "tools/devnode/platform_answers.h"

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
  // The token is judged on arrival, before the wait; refuseCode_ is read after it, so a Refuse
  // made during a hold still applies.
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  gate_.Pass();
  if (!tokenOk) return PlatformAuthRoutes::TokenExpiredResponse();
  std::lock_guard lk(mu_);
  if (refuseCode_ != 0) return PlatformRefusal(refuseCode_, "SETTING_REFUSED");
  return NodeResponse::Json(200, R"({"code":0,"data":{}})");
}

}  // namespace pc::devnode
