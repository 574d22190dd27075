/*
 * Serves friend lists per space, either as pages cut from the stored rows or as the changes made
 * after a baseline. Answer logs the request, checks its token, waits at the gate, works out the
 * page kind and then builds the data under the lock. Rows and changes are separate stores: adding
 * a change raises the baseline but leaves the paged rows as they were.
 */
#include "tools/devnode/friend_list_routes.h"

#include <algorithm>
#include <charconv>


namespace pc::devnode {
namespace {

// A baseline as the client sends it: a number or a decimal text; anything else is 0.
int64_t friendRequestBaseline(const nlohmann::json& body) {
  const auto it = body.find("baseline");
  if (it == body.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (!it->is_string()) return 0;
  const auto& s = it->get_ref<const std::string&>();
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number in range: "12" gives 12, while "12a", an empty text or an
  // overflowing value gives 0.
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

}  // namespace

FriendListRoutes::FriendListRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kPath, [this](const NodeRequest& r) { return Answer(r); });
}

void FriendListRoutes::SetFriends(const std::string& spaceId, std::vector<nlohmann::json> rows, int64_t baseline) {
  std::lock_guard lk(mu_);
  auto& s = spaces_[spaceId];
  s.rows = std::move(rows);
  // Set outright, so it can also lower the baseline; changes added earlier stay and are still
  // served.
  s.baseline = baseline;
}

void FriendListRoutes::AddChange(const std::string& spaceId, nlohmann::json row, int64_t version) {
  std::lock_guard lk(mu_);
  auto& s = spaces_[spaceId];
  s.changes.push_back({version, std::move(row), {}});
  // Versions may be added out of order: version 5 on a baseline of 9 leaves it at 9.
  s.baseline = std::max(s.baseline, version);
}

void FriendListRoutes::AddDeletion(const std::string& spaceId, const std::string& accountId, int64_t version) {
  std::lock_guard lk(mu_);
  auto& s = spaces_[spaceId];
  // The account must not be empty, since PageData tells a removal from a change by this field
  // alone.
  s.changes.push_back({version, nullptr, accountId});
  s.baseline = std::max(s.baseline, version);
}

void FriendListRoutes::SetBaselineAsText(bool on) {
  std::lock_guard lk(mu_);
  baselineText_ = on;
}

void FriendListRoutes::SetClaimMoreAtEnd(bool on) {
  std::lock_guard lk(mu_);
  claimMoreAtEnd_ = on;
}

void FriendListRoutes::Fail(PageKind kind, int32_t code) {
  std::lock_guard lk(mu_);
  failures_[kind] = code;
}

std::vector<nlohmann::json> FriendListRoutes::Bodies() const { return log_.JsonBodies(kPath); }

NodeResponse FriendListRoutes::Answer(const NodeRequest& req) {
  log_.Append(req);
  // Judged on arrival: a token replaced while the answer is held does not alter the outcome. The
  // gate is passed before mu_ is taken, so the setters still work during a hold.
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  gate_.Pass();
  if (!tokenOk) return PlatformAuthRoutes::TokenExpiredResponse();
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object()) return NodeResponse::Json(200, R"({"code":1001,"message":"bad body"})");
  const int64_t since = friendRequestBaseline(body);
  const std::string cursor = body.value("cursor", "");
  // The baseline outranks the cursor: baseline 7 with cursor "40" is an increment.
  const PageKind kind = since > 0 ? PageKind::kIncrement : cursor.empty() ? PageKind::kFirst : PageKind::kNext;
  std::lock_guard lk(mu_);
  if (auto it = failures_.find(kind); it != failures_.end() && it->second != 0) {
    return NodeResponse::Json(
        200, nlohmann::json{{"code", it->second}, {"strCode", "FRIEND_REFUSED"}, {"message", "refused"}}.dump());
  }
  return NodeResponse::Json(200, nlohmann::json{{"code", 0}, {"data", PageData(body, kind, since)}}.dump());
}

nlohmann::json FriendListRoutes::PageData(const nlohmann::json& body, PageKind kind, int64_t since) const {
  // An unknown space is answered as an empty one with baseline 0; this const method cannot add it
  // to the map.
  static const SpaceFriends kNone;
  const auto found = spaces_.find(body.value("spaceId", ""));
  const SpaceFriends& s = found == spaces_.end() ? kNone : found->second;
  nlohmann::json friends = nlohmann::json::array();
  nlohmann::json deleted = nlohmann::json::array();
  std::string next;
  bool more = false;
  if (kind == PageKind::kIncrement) {
    for (const auto& c : s.changes) {
      // Strictly newer: since 5 skips version 5 and sends 6. Increments are not paged, so their
      // cursor stays empty and hasMore false.
      if (c.version <= since) continue;
      if (c.removedAccount.empty()) friends.push_back(c.row);
      else deleted.push_back(c.removedAccount);
    }
  } else {
    size_t start = 0;
    if (kind == PageKind::kNext) {
      const std::string cursor = body.value("cursor", "");
      // The cursor is the index of the next row; text that does not begin with a number leaves
      // start at 0.
      std::from_chars(cursor.data(), cursor.data() + cursor.size(), start);
    }
    const auto size = static_cast<size_t>(std::max<int64_t>(1, body.value("pageSize", int64_t{20})));
    // Clamping turns a cursor past the end into an empty last page. With 45 rows and size 20, the
    // pages end at 20, 40 and 45 and carry the cursors "20", "40" and "__END__".
    start = std::min(start, s.rows.size());
    const size_t end = std::min(s.rows.size(), start + size);
    for (size_t i = start; i < end; ++i) friends.push_back(s.rows[i]);
    more = end < s.rows.size();
    next = more ? std::to_string(end) : std::string(kEndCursor);
    if (!more && claimMoreAtEnd_) more = true;
  }
  nlohmann::json data{{"cursor", next}, {"hasMore", more}, {"friends", friends}, {"deletedAccountIds", deleted}};
  if (baselineText_) {
    data["baseline"] = std::to_string(s.baseline);
  } else {
    data["baseline"] = s.baseline;
  }
  return data;
}

}  // namespace pc::devnode
