/*
 * Answers two POST routes from values a test sets beforehand, with mu_ guarding those values, the
 * request logs and the hold counters. Each handler asks auth_ about the token, takes mu_, logs the
 * request and then picks the answer, so refused requests are logged too. To hold an answer, a test
 * calls HoldNextSelf, lets the client send its request, waits in WaitHeld and ends with
 * ReleaseHeld.
 */
#include "tools/devnode/account_routes.h"

#include "tools/devnode/platform_answers.h"

namespace pc::devnode {
namespace {

NodeResponse AccountEnvelope(const nlohmann::json& j) { return NodeResponse::Json(200, j.dump()); }

}  // namespace

AccountRoutes::AccountRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  self_data_ = PaddedSelfRecord("acc1", "a@b.c", 0, {});
  routes.Handle("POST", kAccountSelfRoutePath, [this](const NodeRequest& r) { return Self(r); });
  routes.Handle("POST", kMemberSettingRoutePath, [this](const NodeRequest& r) { return Setting(r); });
}

nlohmann::json AccountRoutes::PaddedSelfRecord(const std::string& accountId, const std::string& email,
                                               int64_t version, const std::vector<std::string>& rolePermissions) {
  return {{"accountId", "  " + accountId + " "}, {"accountNo", "  "},     {"email", " " + email + "  "},
          {"hasModifyNick", false},               {"version", version}, {"role_permissions", rolePermissions}};
}

void AccountRoutes::SetSelfData(nlohmann::json data) {
  std::lock_guard lk(mu_);
  self_data_ = std::move(data);
}

void AccountRoutes::ExpireNextSelf() {
  std::lock_guard lk(mu_);
  expire_next_ = true;
}

void AccountRoutes::HoldNextSelf() {
  std::lock_guard lk(mu_);
  hold_next_ = true;
}

bool AccountRoutes::WaitHeld(size_t n, std::chrono::milliseconds guard) const {
  std::unique_lock lk(mu_);
  return held_cv_.wait_for(lk, guard, [&] { return held_ >= n; });
}

void AccountRoutes::ReleaseHeld() {
  std::lock_guard lk(mu_);
  // Raises the mark to the newest ticket: with held_ at 2, tickets 1 and 2 go on, while a later
  // ticket 3 waits for another call.
  released_ = held_;
  held_cv_.notify_all();
}

void AccountRoutes::SetSetting(nlohmann::json setting) {
  std::lock_guard lk(mu_);
  setting_ = std::move(setting);
}

void AccountRoutes::RefuseSetting(int32_t platformCode) {
  std::lock_guard lk(mu_);
  setting_refuse_code_ = platformCode;
}

std::vector<NodeRequest> AccountRoutes::SelfRequests() const {
  std::lock_guard lk(mu_);
  return self_requests_;
}

std::vector<NodeRequest> AccountRoutes::SettingRequests() const {
  std::lock_guard lk(mu_);
  return setting_requests_;
}

bool AccountRoutes::TokenCurrent(const NodeRequest& req) const {
  return auth_.HoldsCurrentToken(req);
}

NodeResponse AccountRoutes::Self(const NodeRequest& req) {
  const bool tokenOk = TokenCurrent(req);
  std::unique_lock lk(mu_);
  self_requests_.push_back(req);
  if (expire_next_ || !tokenOk) {
    // One refusal uses up the flag, even if the token was stale anyway. An armed hold stays armed
    // for the next request that gets past this check.
    expire_next_ = false;
    return PlatformAuthRoutes::TokenExpiredResponse();
  }
  // Copied before the wait, because the wait gives up mu_ and SetSelfData may replace the record
  // meanwhile.
  const nlohmann::json data = self_data_;
  if (hold_next_) {
    hold_next_ = false;
    const size_t ticket = ++held_;
    held_cv_.notify_all();
    // Frees mu_ while waiting, so ReleaseHeld can get in. The ticket test also sends the thread
    // back to sleep when the notification was meant for WaitHeld. There is no time limit.
    held_cv_.wait(lk, [&] { return released_ >= ticket; });
  }
  return AccountEnvelope({{"code", 0}, {"data", data}});
}

NodeResponse AccountRoutes::Setting(const NodeRequest& req) {
  const bool tokenOk = TokenCurrent(req);
  std::lock_guard lk(mu_);
  setting_requests_.push_back(req);
  if (!tokenOk) return PlatformAuthRoutes::TokenExpiredResponse();
  if (setting_refuse_code_ != 0) {
    return PlatformRefusal(setting_refuse_code_, "SETTING_REFUSED");
  }
  return AccountEnvelope({{"code", 0}, {"data", {{"setting", setting_}}}});
}

}  // namespace pc::devnode
