/*
 * Holds space records by id and answers them on a single route. Setters, or Load with a whole
 * scenario, change the records and the answer modes under mu_; Answer logs the request, checks its
 * token, waits at the gate and only then reads that state. The request log and the gate are used
 * outside mu_, so a test can count requests and change records while an answer is held.
 */
#include "tools/devnode/joined_space_routes.h"

namespace pc::devnode {

JoinedSpaceRoutes::JoinedSpaceRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kPath, [this](const NodeRequest& r) { return Answer(r); });
}

void JoinedSpaceRoutes::SetSpace(nlohmann::json record) {
  std::lock_guard lk(mu_);
  // The id is copied out before the record is moved into the map.
  const std::string id = record.value("spaceId", "");
  spaces_[id] = std::move(record);
}

void JoinedSpaceRoutes::RemoveSpace(const std::string& spaceId) {
  std::lock_guard lk(mu_);
  spaces_.erase(spaceId);
}

void JoinedSpaceRoutes::SetMain(nlohmann::json main) {
  std::lock_guard lk(mu_);
  main_ = std::move(main);
}

void JoinedSpaceRoutes::SetMainForm(MainForm form) {
  std::lock_guard lk(mu_);
  mainForm_ = form;
}

void JoinedSpaceRoutes::Fail(int32_t platformCode) {
  std::lock_guard lk(mu_);
  failCode_ = platformCode;
}

void JoinedSpaceRoutes::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lk(mu_);
  delay_ = delay;
}

std::string JoinedSpaceRoutes::Load(const nlohmann::json& value) {
  // Null means the scenario says nothing about joined spaces: no error, and the state stays as it
  // was.
  if (value.is_null()) return {};
  if (!value.is_object()) return "joinedSpaces: not an object";
  static const std::map<std::string, MainForm> kForms = {
      {"present", MainForm::kPresent}, {"missing", MainForm::kMissing}, {"null", MainForm::kNull}};
  // The form is resolved before the first setter runs, so an unknown one changes nothing.
  const auto form = kForms.find(value.value("mainForm", "present"));
  if (form == kForms.end()) return "joinedSpaces: unknown mainForm";
  const auto list = value.value("list", nlohmann::json::array());
  if (!list.is_array()) return "joinedSpaces: list is not a list";
  for (const auto& record : list) {
    if (!record.is_object() || !record.contains("spaceId") || !record["spaceId"].is_string())
      return "joinedSpaces: a record needs a spaceId";
    // Each setter takes mu_ itself, so Load must not hold it: the mutex is not recursive.
    SetSpace(record);
  }
  if (value.contains("main")) SetMain(value["main"]);
  SetMainForm(form->second);
  // An absent failCode or delayMs resets that mode to 0, while an absent main keeps the earlier
  // value and the listed records join those already held.
  Fail(value.value("failCode", 0));
  SetDelay(std::chrono::milliseconds(value.value("delayMs", 0)));
  return {};
}

std::vector<std::vector<std::string>> JoinedSpaceRoutes::AskedIds() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& req : log_.Snapshot()) {
    if (req.path != kPath) continue;
    std::vector<std::string> ids;
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_object() && body.contains("spaceIds") && body["spaceIds"].is_array()) {
      for (const auto& id : body["spaceIds"])
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
    // A request without a usable list still adds an empty entry, so positions match the order of
    // the logged requests.
    out.push_back(std::move(ids));
  }
  return out;
}

NodeResponse JoinedSpaceRoutes::Answer(const NodeRequest& req) {
  log_.Append(req);
  // The token is judged on arrival: one that is replaced while the answer is held does not turn it
  // into a refusal.
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  // Waiting before mu_ is taken keeps the setters usable during a hold, and what they change then
  // shows in the released answer.
  gate_.Pass();
  std::lock_guard lk(mu_);
  if (!tokenOk) return PlatformAuthRoutes::TokenExpiredResponse();
  NodeResponse out;
  if (failCode_ != 0) {
    out = NodeResponse::Json(
        200, nlohmann::json{{"code", failCode_}, {"strCode", "REFUSED"}, {"message", "refused"}}.dump());
  } else {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("spaceIds") || !body["spaceIds"].is_array())
      return NodeResponse::Json(200, R"({"code":1001,"message":"bad body"})");
    nlohmann::json list = nlohmann::json::array();
    for (const auto& id : body["spaceIds"]) {
      if (!id.is_string()) continue;
      // Unknown ids are left out and repeated ones repeat: asking for a, b, a with only a held
      // lists a twice.
      if (auto it = spaces_.find(id.get<std::string>()); it != spaces_.end()) list.push_back(it->second);
    }
    nlohmann::json data{{"list", std::move(list)}};
    // With kMissing neither line applies, so the key stays absent.
    if (mainForm_ == MainForm::kPresent) data["main"] = main_;
    if (mainForm_ == MainForm::kNull) data["main"] = nullptr;
    out = NodeResponse::Json(200, nlohmann::json{{"code", 0}, {"data", std::move(data)}}.dump());
  }
  // The delay is only noted here; the listener waits it out after mu_ is released. The early
  // returns above do not carry it.
  out.delay = delay_;
  return out;
}

}  // namespace pc::devnode
