/*
 * Keeps one folder snapshot per space and applies posted changes to it, so later requests see
 * them. Answer logs the request and checks the token, then under mu_ goes through the failure
 * code, the body check and the undecodable answer before it touches a snapshot. Apply then runs
 * for every path but kGet, and the reply is the whole snapshot. SetSnapshot and Fail lock mu_
 * themselves, so Load calls them without holding it.
 */
#include "tools/devnode/conv_folder_routes.h"

#include <algorithm>

namespace pc::devnode {
namespace {

using nlohmann::json;

// Both the constructor and Total walk this list, so a path added here is served and counted.
constexpr const char* kPaths[] = {ConvFolderRoutes::kGet,    ConvFolderRoutes::kSetShowBar, ConvFolderRoutes::kSetUnread,
                                  ConvFolderRoutes::kUpsert, ConvFolderRoutes::kDelete,     ConvFolderRoutes::kSort,
                                  ConvFolderRoutes::kSetPin};

json emptySnapshot() {
  return json{{"showBar", false}, {"unreadEnabled", false}, {"version", ConvFolderRoutes::kFirstVersion},
              {"folders", json::array()}};
}

// The pointer leads into the folders array and holds only until a folder is added or removed; null
// means no folder has that id.
json* findFolder(json& snap, const std::string& folderId) {
  for (auto& f : snap["folders"])
    if (f.value("folderId", "") == folderId) return &f;
  return nullptr;
}

}  // namespace

ConvFolderRoutes::ConvFolderRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  for (const char* path : kPaths)
    routes.Handle("POST", path, [this, p = std::string(path)](const NodeRequest& r) { return Answer(p, r); });
}

void ConvFolderRoutes::SetSnapshot(const std::string& spaceId, json snapshot) {
  std::lock_guard lk(mu_);
  // Apply works on folders as an array, so a snapshot given without the member gets an empty one.
  if (!snapshot.contains("folders")) snapshot["folders"] = json::array();
  spaces_[spaceId] = std::move(snapshot);
}

json ConvFolderRoutes::Snapshot(const std::string& spaceId) const {
  std::lock_guard lk(mu_);
  auto it = spaces_.find(spaceId);
  // An unknown space reads as empty without being stored, unlike in SpaceOf.
  return it == spaces_.end() ? emptySnapshot() : it->second;
}

void ConvFolderRoutes::Fail(int32_t platformCode) {
  std::lock_guard lk(mu_);
  failCode_ = platformCode;
}

void ConvFolderRoutes::AnswerUndecodable(bool on) {
  std::lock_guard lk(mu_);
  undecodable_ = on;
}

std::string ConvFolderRoutes::Load(const json& value) {
  if (value.is_null()) return {};
  if (!value.is_object()) return "convFolders: not an object";
  // Entries take effect one by one: if the second is rejected, the first stays set and the failure
  // code is left as it was.
  for (const auto& entry : value.value("spaces", json::array())) {
    if (!entry.is_object() || !entry.contains("spaceId")) return "convFolders: a space entry lacks its spaceId";
    json snap = entry;
    const std::string space = snap["spaceId"].get<std::string>();
    snap.erase("spaceId");
    SetSnapshot(space, std::move(snap));
  }
  // An object without failCode resets the code to 0, while a null value returned earlier and
  // changed nothing.
  Fail(value.value("failCode", 0));
  return {};
}

std::vector<json> ConvFolderRoutes::Bodies(const std::string& path) const { return log_.JsonBodies(path); }

size_t ConvFolderRoutes::Total() const {
  size_t n = 0;
  for (const char* path : kPaths) n += log_.CountPath(path);
  return n;
}

json& ConvFolderRoutes::SpaceOf(const std::string& spaceId) {
  // Stores the empty snapshot only for a new space; an existing one is left alone. The caller
  // holds mu_.
  auto [it, added] = spaces_.try_emplace(spaceId, emptySnapshot());
  return it->second;
}

void ConvFolderRoutes::Apply(const std::string& path, const json& body, json& snap) {
  auto& folders = snap["folders"];
  const std::string folderId = body.value("folderId", "");
  if (path == kSetShowBar) {
    snap["showBar"] = body.value("showBar", false);
  } else if (path == kSetUnread) {
    snap["unreadEnabled"] = body.value("unreadEnabled", false);
  } else if (path == kUpsert) {
    // An upsert replaces the folder as a whole: a member missing from the body falls back to its
    // default, not to the stored value. Only the sort position is carried over.
    json folder{{"folderId", folderId},
                {"name", body.value("name", "")},
                {"enabled", body.value("enabled", false)},
                {"convs", body.value("convs", json::array())}};
    if (json* existing = findFolder(snap, folderId)) {
      folder["sort"] = existing->value("sort", 0);
      *existing = std::move(folder);
    } else {
      // A new folder goes last: with two folders present it gets sort 2.
      folder["sort"] = static_cast<int>(folders.size());
      folders.push_back(std::move(folder));
    }
  } else if (path == kDelete) {
    auto& list = folders.get_ref<json::array_t&>();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const json& f) { return f.value("folderId", "") == folderId; }),
               list.end());
  } else if (path == kSort) {
    // The counter moves only for ids that are found: with "x" unknown, ["b","x","a"] gives b 0 and
    // a 1. Folders left out keep their sort, and the array itself is not reordered.
    int order = 0;
    for (const auto& id : body.value("folderIds", json::array()))
      if (json* f = id.is_string() ? findFolder(snap, id.get<std::string>()) : nullptr) (*f)["sort"] = order++;
  } else if (path == kSetPin) {
    // Id and type must both match, so a conversation with the same id but another type keeps its
    // pin.
    if (json* f = findFolder(snap, folderId)) {
      for (auto& m : (*f)["convs"])
        if (m.value("convId", "") == body.value("convId", "") && m.value("convType", 0) == body.value("convType", 0))
          m["isPinned"] = body.value("isPinned", 0);
    }
  }
  // Reached by every change request, even one that matched no folder, so the version rises by 2
  // each time. A snapshot set without a version counts from kFirstVersion.
  snap["version"] = snap.value("version", kFirstVersion) + 2;
}

NodeResponse ConvFolderRoutes::Answer(const std::string& path, const NodeRequest& req) {
  log_.Append(req);
  if (!auth_.HoldsCurrentToken(req))
    return PlatformAuthRoutes::TokenExpiredResponse();
  std::lock_guard lk(mu_);
  if (failCode_ != 0)
    return NodeResponse::Json(200, json{{"code", failCode_}, {"strCode", "REFUSED"}, {"message", "refused"}}.dump());
  const auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("spaceId") || !body["spaceId"].is_string())
    return NodeResponse::Json(200, R"({"code":1001,"message":"bad body"})");
  // Valid JSON whose folders member has the wrong type. It is answered before Apply, so the posted
  // change is not made.
  if (undecodable_) return NodeResponse::Json(200, R"({"code":0,"data":{"folders":"not a list"}})");
  // A read creates the entry of an unknown space as well.
  json& snap = SpaceOf(body["spaceId"].get<std::string>());
  if (path != kGet) Apply(path, body, snap);
  return NodeResponse::Json(200, json{{"code", 0}, {"data", snap}}.dump());
}

}  // namespace pc::devnode
