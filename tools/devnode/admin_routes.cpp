/*
 * Answers console, term-entry and blacklist requests with scripted or default platform envelopes.
 * For the paths it serves, each class's Answer locks its own mu_, logs the request and only then
 * checks the token through auth_, so an expired request shows up in the log but uses up no queued
 * answer. The chosen PlatformAnswer goes through Envelope, which writes the HTTP response.
 * AdminRoutes sits behind the route table as its fallback, while the other two classes register
 * fixed paths.
 */
#include "tools/devnode/admin_routes.h"

namespace pc::devnode {
namespace {

// A code other than 0 wins over data, and even an error travels with HTTP status 200, so a client
// has to read the code in the body.
NodeResponse Envelope(const PlatformAnswer& a) {
  NodeResponse r;
  if (a.code != 0) {
    r = NodeResponse::Json(200, nlohmann::json{{"code", a.code}, {"strCode", a.strCode}, {"message", a.message}}.dump());
  } else if (a.data) {
    // The text is spliced in without parsing, which keeps its exact spelling; it must therefore be
    // valid JSON for the whole body to be valid.
    r = NodeResponse::Json(200, R"({"code":0,"data":)" + *a.data + "}");
  } else {
    r = NodeResponse::Json(200, R"({"code":0})");
  }
  r.headers.emplace_back("nodeVer", "dev-1");
  r.delay = a.delay;
  return r;
}

bool IsConsolePath(const std::string& path) {
  return path.starts_with("/admin/node/") || path.starts_with("/admin/space/");
}

}  // namespace

AdminRoutes::AdminRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : routes_(routes), auth_(auth) {
  // The fallback captures this object, which is why the destructor takes it out again and the
  // class cannot be copied.
  routes_.SetFallback([this](const NodeRequest& req) { return Answer(req); });
}

AdminRoutes::~AdminRoutes() { routes_.SetFallback(nullptr); }

void AdminRoutes::Script(std::optional<PlatformAnswer> answer) {
  std::lock_guard lk(mu_);
  scripted_ = std::move(answer);
}

std::vector<NodeRequest> AdminRoutes::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

NodeResponse AdminRoutes::Answer(const NodeRequest& req) {
  // Turned away before the log and the token check, so Requests holds console paths only.
  if (!IsConsolePath(req.path)) return NodeResponse::Json(404, R"({"code":404,"message":"no route"})");
  std::lock_guard lk(mu_);
  requests_.push_back(req);
  if (!auth_.HoldsCurrentToken(req)) return PlatformAuthRoutes::TokenExpiredResponse();
  if (scripted_) return Envelope(*scripted_);
  // The body goes back as received, byte for byte, so the caller can compare values exactly.
  const std::string body = nlohmann::json::accept(req.body) ? req.body : "null";
  // The path is dumped as JSON to get its quotes and escapes, while the body is inserted as raw
  // text: 1e2 stays 1e2, where parsing and dumping would respell it. A body that is not JSON is
  // echoed as null.
  return Envelope(PlatformAnswer::Data(R"({"path":)" + nlohmann::json(req.path).dump() + R"(,"body":)" + body + "}"));
}

TermEntryRoutes::TermEntryRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kPath, [this](const NodeRequest& req) { return Answer(req); });
}

std::string TermEntryRoutes::Snapshot(const std::string& spaceId, int64_t version,
                                      const std::vector<std::string>& roleIds, const nlohmann::json& entries) {
  return nlohmann::json{{"spaceId", spaceId}, {"termEntryVer", version}, {"roleIds", roleIds}, {"entries", entries}}
      .dump();
}

void TermEntryRoutes::Queue(PlatformAnswer answer) {
  std::lock_guard lk(mu_);
  queued_.push_back(std::move(answer));
}

void TermEntryRoutes::SetDefault(PlatformAnswer answer) {
  std::lock_guard lk(mu_);
  default_ = std::move(answer);
}

std::vector<NodeRequest> TermEntryRoutes::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

NodeResponse TermEntryRoutes::Answer(const NodeRequest& req) {
  std::lock_guard lk(mu_);
  requests_.push_back(req);
  if (!auth_.HoldsCurrentToken(req)) return PlatformAuthRoutes::TokenExpiredResponse();
  if (queued_.empty()) return Envelope(default_);
  // Moved out before pop_front destroys the element. The default answer above is not consumed and
  // serves each request that finds the queue empty.
  PlatformAnswer next = std::move(queued_.front());
  queued_.pop_front();
  return Envelope(next);
}

const std::vector<std::string>& BlacklistRoutes::Paths() {
  static const std::vector<std::string> paths{
      "/platform/space/friend/get_black_list", "/platform/space/friend/add_black",
      "/platform/space/friend/remove_black",   "/platform/space/group/black/list",
      "/platform/space/group/black/add",       "/platform/space/group/black/remove",
  };
  return paths;
}

BlacklistRoutes::BlacklistRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  for (const auto& path : Paths()) {
    // One handler serves every listed path; the captured path tells it which log, failures and
    // data belong to the request.
    routes.Handle("POST", path, [this, path](const NodeRequest& r) { return Answer(path, r); });
  }
}

void BlacklistRoutes::SetData(const std::string& path, std::string raw) {
  std::lock_guard lk(mu_);
  data_[path] = std::move(raw);
}

void BlacklistRoutes::FailFor(const std::string& path, const std::string& accountId, PlatformAnswer error) {
  std::lock_guard lk(mu_);
  // Keyed by path and account together, so a second call for the same pair replaces the first
  // error.
  failures_[{path, accountId}] = std::move(error);
}

std::vector<nlohmann::json> BlacklistRoutes::Bodies(const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<nlohmann::json> out;
  auto it = requests_.find(path);
  if (it == requests_.end()) return out;
  for (const auto& r : it->second) {
    // Parsing with exceptions off marks bad text as discarded; it becomes null here, so the list
    // keeps one entry per request.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    out.push_back(body.is_discarded() ? nlohmann::json() : body);
  }
  return out;
}

size_t BlacklistRoutes::RequestCount() const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& [path, list] : requests_) n += list.size();
  return n;
}

NodeResponse BlacklistRoutes::Answer(const std::string& path, const NodeRequest& req) {
  std::lock_guard lk(mu_);
  requests_[path].push_back(req);
  if (!auth_.HoldsCurrentToken(req)) return PlatformAuthRoutes::TokenExpiredResponse();
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  std::string account;
  // The type is checked first because get would throw on a value that is not a string. Such a
  // request keeps an empty account and can match only a failure set for every request.
  if (body.is_object() && body.contains("blockAccountId") && body["blockAccountId"].is_string()) {
    account = body["blockAccountId"].get<std::string>();
  }
  // The exact account is tried before the catch-all entry: with errors set for "u1" and for the
  // empty account, a request naming u1 gets the first and one naming u2 gets the second. Either
  // one comes before scripted data.
  for (const std::string& key : {account, std::string()}) {
    if (auto it = failures_.find({path, key}); it != failures_.end()) return Envelope(it->second);
  }
  if (auto it = data_.find(path); it != data_.end()) return Envelope(PlatformAnswer::Data(it->second));
  return Envelope(PlatformAnswer::Absent());
}

}  // namespace pc::devnode
