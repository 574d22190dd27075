/*
 * Answers five registration and login routes from scripted queues, with a default once a queue is
 * empty. Handle records the request, picks its answer, waits if that answer is held and passes it
 * to Answer, which writes the JSON. A success also makes a new token pair and hands it to auth_.
 * One mutex guards the scripts, records and counters, and held_cv_ links waiting requests with
 * WaitHeld and ReleaseHeld.
 */
#include "tools/devnode/regist_routes.h"

namespace pc::devnode {
namespace {

// The HTTP status is 200 even for a scripted error code, which travels in the body.
NodeResponse RegistEnvelope(const nlohmann::json& envelope) {
  NodeResponse r = NodeResponse::Json(200, envelope.dump());
  r.headers.emplace_back("nodeVer", kAuthNodeVer);
  return r;
}

}  // namespace

// A null actionData leaves the key out instead of sending null.
RegistAnswer RegistAnswer::Action(const std::string& action, nlohmann::json actionData) {
  nlohmann::json data{{"action", action}};
  if (!actionData.is_null()) data["actionData"] = std::move(actionData);
  return Data(std::move(data));
}

RegistAnswer RegistAnswer::Success(nlohmann::json account, bool share) {
  RegistAnswer a;
  a.kind = Kind::Success;
  a.account = std::move(account);
  a.share = share;
  return a;
}

RegistAnswer RegistAnswer::Fail(int code, std::string str_code, std::string message) {
  RegistAnswer a;
  a.kind = Kind::Code;
  a.code = code;
  a.str_code = std::move(str_code);
  a.message = std::move(message);
  return a;
}

RegistRoutes::RegistRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  for (const char* path : {kRegistPreCheckRoutePath, kRegistSendOtpRoutePath, kRegistEmailVerifyRoutePath,
                           kLoginWithOtpSessionRoutePath, kRegistSubmitRoutePath}) {
    routes.Handle("POST", path, [this, p = std::string(path)](const NodeRequest& req) { return Handle(p, req); });
  }
}

// Replaces what is left of an earlier script; an empty vector puts the path back on its default
// answer.
void RegistRoutes::Script(const std::string& path, std::vector<RegistAnswer> answers) {
  std::lock_guard lk(mu_);
  scripts_[path].assign(answers.begin(), answers.end());
}

std::vector<NodeRequest> RegistRoutes::Requests(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = requests_.find(path);
  return it == requests_.end() ? std::vector<NodeRequest>{} : it->second;
}

std::vector<NodeRequest> RegistRoutes::AllRequests() const {
  std::lock_guard lk(mu_);
  return all_;
}

// held_ counts every request held so far, including released ones, so waiting for a second hold
// after a release takes n = 2. Returns false if the guard time runs out first.
bool RegistRoutes::WaitHeld(size_t n, std::chrono::milliseconds guard) const {
  std::unique_lock lk(mu_);
  return held_cv_.wait_for(lk, guard, [&] { return held_ >= n; });
}

void RegistRoutes::ReleaseHeld() {
  std::lock_guard lk(mu_);
  // Frees the requests waiting now and no later ones: with tickets 1 and 2 held this becomes 2,
  // and ticket 3 waits for another call.
  released_ = held_;
  held_cv_.notify_all();
}

// The caller holds mu_, which guards the session counter. The login and submit routes share the
// success at the end.
RegistAnswer RegistRoutes::DefaultAnswer(const std::string& path) {
  if (path == kRegistSendOtpRoutePath) {
    return RegistAnswer::Action("PASS", {{"sessionId", "reg-session-" + std::to_string(++sessions_)}});
  }
  if (path == kRegistEmailVerifyRoutePath) return RegistAnswer::Action("PASS");
  if (path == kRegistPreCheckRoutePath) return RegistAnswer::Ok();
  return RegistAnswer::Success({{"accountId", "acc-reg"}, {"email", "reg@example.com"}});
}

NodeResponse RegistRoutes::Handle(const std::string& path, const NodeRequest& req) {
  std::unique_lock lk(mu_);
  requests_[path].push_back(req);
  all_.push_back(req);
  auto& script = scripts_[path];
  RegistAnswer a;
  if (!script.empty()) {
    a = std::move(script.front());
    script.pop_front();
  } else {
    a = DefaultAnswer(path);
  }
  // The answer has already left the queue, so scripts are used in arrival order. The wait gives up
  // mu_, letting other requests and ReleaseHeld run, and it has no time limit.
  if (a.hold) {
    const size_t ticket = ++held_;
    held_cv_.notify_all();
    held_cv_.wait(lk, [&] { return released_ >= ticket; });
  }
  return Answer(a);
}

NodeResponse RegistRoutes::Answer(const RegistAnswer& a) {
  switch (a.kind) {
    case RegistAnswer::Kind::Ok:
      return RegistEnvelope({{"code", 0}, {"data", nlohmann::json::object()}});
    case RegistAnswer::Kind::Data:
      return RegistEnvelope({{"code", 0}, {"data", a.data}});
    case RegistAnswer::Kind::NoData:
      return RegistEnvelope({{"code", 0}});
    case RegistAnswer::Kind::Code:
      return RegistEnvelope({{"code", a.code}, {"strCode", a.str_code}, {"message", a.message}});
    case RegistAnswer::Kind::Success:
      break;
  }
  // Runs after any hold, so a held success leaves the current tokens alone until it is released.
  // The first success issues atk-reg-1 and rtk-reg-1.
  ++issued_;
  const std::string access = "atk-reg-" + std::to_string(issued_);
  const std::string refresh = "rtk-reg-" + std::to_string(issued_);
  auth_.SetTokens(access, refresh);
  nlohmann::json data{{"accessToken", access}, {"account", a.account}, {"role_permissions", nlohmann::json::array()}};
  // The share form nests the login under actionData and sends a share text in place of
  // refreshToken; the other form puts everything directly in data.
  if (a.share) {
    data["share"] = "enc-" + refresh;
    return RegistEnvelope({{"code", 0}, {"data", {{"action", "LOGIN_SUCCESS"}, {"actionData", data}}}});
  }
  data["loginAction"] = "LOGIN_SUCCESS";
  data["refreshToken"] = refresh;
  return RegistEnvelope({{"code", 0}, {"data", data}});
}

}  // namespace pc::devnode
