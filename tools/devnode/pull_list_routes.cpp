/*
 * Answers the conversation pull from listings kept in memory under (space, type). Setup calls fill
 * the listings and set the scripted behaviour; Answer then takes each request through the log, the
 * token check, the gate and the scripted failure before Page cuts the page. mu_ guards the
 * listings and the switches, while the log and the gate are used outside it.
 */
#include "tools/devnode/pull_list_routes.h"

#include <algorithm>

#include "tools/jsonx/jsonx.h"

namespace pc::devnode {

PullListRoutes::PullListRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kPath, [this](const NodeRequest& r) { return Answer(r); });
}

// Replaces the list and the baseline but keeps changes added earlier. Even an empty list creates
// the entry, which turns the 404 for that (space, type) into a normal answer.
void PullListRoutes::SetList(const std::string& spaceId, int32_t type, std::vector<vymodel::ConvVO> list,
                             int64_t baseline) {
  std::lock_guard lk(mu_);
  auto& l = listings_[{spaceId, type}];
  l.list = std::move(list);
  l.baseline = baseline;
}

void PullListRoutes::AddChange(const std::string& spaceId, int32_t type, vymodel::ConvVO conv, int64_t version) {
  std::lock_guard lk(mu_);
  auto& l = listings_[{spaceId, type}];
  l.changes.push_back({version, std::move(conv)});
  // The baseline only moves up here: at 10, a change at version 12 raises it to 12 and one at
  // version 7 leaves it at 10.
  l.baseline = std::max(l.baseline, version);
}

// Returns an empty text on success. Entries take effect as they are read, so an error in the third
// leaves the first two installed. mu_ is not held here, because SetList and AddChange lock it
// themselves and std::mutex is not recursive.
std::string PullListRoutes::Load(const nlohmann::json& lists) {
  if (!lists.is_array()) return "pullList: not a list";
  for (const auto& entry : lists) {
    if (!entry.is_object()) return "pullList: an entry is not an object";
    std::vector<vymodel::ConvVO> convs;
    for (const auto& c : entry.value("convList", nlohmann::json::array())) {
      vymodel::ConvVO vo;
      if (auto err = jsonx::Read(c.dump(), vo)) return "pullList: " + errs::Text(err);
      convs.push_back(std::move(vo));
    }
    const std::string space = entry.value("spaceId", "");
    const int32_t type = entry.value("type", 1);
    // Must come before the changes: AddChange may raise the baseline, and SetList would overwrite
    // the raised value.
    SetList(space, type, std::move(convs), entry.value("baseline", int64_t{0}));
    for (const auto& ch : entry.value("changeList", nlohmann::json::array())) {
      vymodel::ConvVO vo;
      if (auto err = jsonx::Read(ch.value("conv", nlohmann::json::object()).dump(), vo))
        return "pullList: " + errs::Text(err);
      AddChange(space, type, std::move(vo), ch.value("version", int64_t{0}));
    }
  }
  return {};
}

void PullListRoutes::SetReset(bool reset) {
  std::lock_guard lk(mu_);
  reset_ = reset;
}

void PullListRoutes::SetBaselineAsText(bool on) {
  std::lock_guard lk(mu_);
  baselineText_ = on;
}

void PullListRoutes::Fail(Failure failure, int32_t platformCode) {
  std::lock_guard lk(mu_);
  failure_ = failure;
  platformCode_ = platformCode;
}

std::vector<nlohmann::json> PullListRoutes::Bodies() const { return log_.JsonBodies(kPath); }

NodeResponse PullListRoutes::Answer(const NodeRequest& req) {
  log_.Append(req);
  // The token is judged on arrival, so replacing it while the answer is held does not change the
  // verdict.
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  // Passed before mu_ is taken, so the setters can run while answers wait. What they set in that
  // time shows in the answer.
  gate_.Pass();
  std::lock_guard lk(mu_);
  if (!tokenOk) return PlatformAuthRoutes::TokenExpiredResponse();
  switch (failure_) {
    case Failure::kHttp500:
      return NodeResponse::Json(500, R"({"code":500,"message":"internal"})");
    case Failure::kPlatformCode:
      return NodeResponse::Json(
          200, nlohmann::json{{"code", platformCode_}, {"strCode", "REFUSED"}, {"message", "refused"}}.dump());
    case Failure::kUndecodable:
      return NodeResponse::Json(200, R"({"code":0,"data":{"convList":"not a list"}})");
    case Failure::kNone:
      break;
  }
  // With exceptions off, text that is not JSON gives a discarded value, which fails the object
  // test and is answered with 1001.
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object()) return NodeResponse::Json(200, R"({"code":1001,"message":"bad body"})");
  return Page(body);
}

// The caller holds mu_.
NodeResponse PullListRoutes::Page(const nlohmann::json& body) {
  const std::string space = body.value("spaceId", "");
  const int32_t type = body.value("type", 1);
  // A baseline that is missing or not an integer counts as 0.
  const int64_t since = body.contains("baseline") && body["baseline"].is_number_integer() ? body["baseline"].get<int64_t>() : 0;
  const std::string cursor = body.value("cursor", "");
  // At least 1, since a page size of 0 would return empty pages with hasMore set and a cursor that
  // never advances.
  const int pageSize = std::max(1, body.value("pageSize", kPageSize));
  auto it = listings_.find({space, type});
  if (it == listings_.end()) return NodeResponse::Json(404, R"({"code":404,"message":"no route"})");
  const Listing& l = it->second;

  // The cursor is the decimal index of the next conversation. With 45 conversations and pages of
  // 20, the pages start at 0, 20 and 40, and the cursors returned are "20", "40" and an empty
  // text. A cursor past the end is cut to the list size and gives an empty last page.
  size_t start = 0;
  if (!cursor.empty()) {
    try {
      start = std::stoul(cursor);
    } catch (...) {
      return NodeResponse::Json(200, R"({"code":1001,"message":"bad cursor"})");
    }
  }
  start = std::min(start, l.list.size());
  const size_t end = std::min(l.list.size(), start + static_cast<size_t>(pageSize));
  nlohmann::json convs = nlohmann::json::array();
  for (size_t i = start; i < end; ++i) convs.push_back(nlohmann::json::parse(jsonx::Write(l.list[i])));
  nlohmann::json changes = nlohmann::json::array();
  // Changes don't depend on the cursor, so every page repeats them. The comparison is strict: a
  // request at baseline 5 gets version 6 but not 5.
  for (const auto& c : l.changes)
    if (c.version > since) changes.push_back(nlohmann::json::parse(jsonx::Write(c.conv)));
  const bool more = end < l.list.size();
  nlohmann::json data{{"convList", convs},
                      {"changeList", changes},
                      {"hasMore", more},
                      {"cursor", more ? std::to_string(end) : std::string()},
                      {"reset", reset_}};
  if (baselineText_) {
    data["baseline"] = std::to_string(l.baseline);
  } else {
    data["baseline"] = l.baseline;
  }
  return NodeResponse::Json(200, nlohmann::json{{"code", 0}, {"data", data}}.dump());
}

}  // namespace pc::devnode
