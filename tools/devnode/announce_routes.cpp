/*
 * Answers the announcement request from state a test sets under mu_. Answer logs the body whatever
 * the outcome, then takes the first case that applies: a stale token, a set error, an answer
 * without data, the set data, or the default object.
 */
#include "tools/devnode/announce_routes.h"

namespace pc::devnode {

AnnounceRoutes::AnnounceRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kDetailPath, [this](const NodeRequest& r) { return Answer(r); });
}

void AnnounceRoutes::SetData(nlohmann::json data) {
  std::lock_guard lk(mu_);
  data_ = std::move(data);
  // Setting data ends an earlier SetNoData, which had only hidden data_ and not cleared it.
  noData_ = false;
}

void AnnounceRoutes::SetNoData() {
  std::lock_guard lk(mu_);
  noData_ = true;
}

void AnnounceRoutes::SetError(std::optional<nlohmann::json> error) {
  std::lock_guard lk(mu_);
  error_ = std::move(error);
}

std::vector<nlohmann::json> AnnounceRoutes::Bodies() const {
  std::lock_guard lk(mu_);
  return bodies_;
}

NodeResponse AnnounceRoutes::Answer(const NodeRequest& req) {
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  std::lock_guard lk(mu_);
  bodies_.push_back(body);
  if (!tokenOk) {
    return PlatformAuthRoutes::TokenExpiredResponse();
  }
  // Sent exactly as the test gave it, so the object must carry its own code.
  if (error_) return NodeResponse::Json(200, error_->dump());
  nlohmann::json answer{{"code", 0}};
  if (!noData_) {
    // A body that is no object or lacks the id gets a null announceId back.
    nlohmann::json askedId = body.is_object() && body.contains("announceId") ? body["announceId"] : nlohmann::json();
    answer["data"] = data_ ? *data_ : nlohmann::json{{"announceId", askedId}, {"title", "Welcome"}};
  }
  return NodeResponse::Json(200, answer.dump());
}

}  // namespace pc::devnode
