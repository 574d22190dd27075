/*
 * Answers the platform calls for stored objects (provider list, prepare, complete, detail) and
 * issues the signed addresses through which parts are moved. Prepare checks the declared parts and
 * creates an object, uploads mark its parts stored with an etag, PartsComplete compares those
 * etags, and Detail gives out download addresses. Part bytes lie in files under dir_; objects,
 * scripts and request records are in memory under mu_. Scripts set by a test are looked up at each
 * step and bend single answers. Now and SignedUrl expect the caller to hold mu_, while Sign takes
 * no lock.
 */
#include "tools/devnode/object_store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace pc::devnode {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string HexOf(const unsigned char* data, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// Platform errors travel with HTTP 200; a non-zero code in the body marks them, where PlatformData
// puts 0.
NodeResponse PlatformError(int code, const std::string& message) {
  return NodeResponse::Json(200, json{{"code", code}, {"strCode", "OBJECT_ARGS"}, {"message", message}}.dump());
}

NodeResponse PlatformData(const json& data) { return NodeResponse::Json(200, json{{"code", 0}, {"data", data}}.dump()); }

// Gives "obj-1/0", which the listener splits again at the last slash, so both sides must keep this
// form.
std::string KeyOf(const std::string& objectId, int32_t index) { return objectId + "/" + std::to_string(index); }

}  // namespace

// The first 1024 bytes, or all of a shorter part, grow to the next multiple of 16, by at least one
// byte; the rest keeps its size. So 10 becomes 16, 16 becomes 32, and 5000 becomes 3976 + 1040 =
// 5016. Zero or less gives 0.
int64_t ObjectWireSize(int64_t plainSize) {
  if (plainSize <= 0) return 0;
  const int64_t p = std::min<int64_t>(plainSize, 1024);
  return plainSize - p + 16 * (p / 16 + 1);
}

ObjectStore::ObjectStore(const TestPki& pki, RouteTable& routes, PlatformAuthRoutes& auth, std::string dir,
                         unsigned short port)
    : pki_(pki), auth_(auth), dir_(std::move(dir)), port_(port) {
  std::random_device rd;
  // A random key for each store, so addresses signed by one store do not hold at another.
  for (int i = 0; i < 32; ++i) hmac_key_.push_back(static_cast<char>(rd() & 0xff));
  std::filesystem::create_directories(dir_);
  for (const char* path : {kProvidersListPath, kPreparePath, kPartsCompletePath, kDetailPath}) {
    // The handler keeps this, so the store must outlive the requests routed to it.
    routes.Handle("POST", path, [this, p = std::string(path)](const NodeRequest& r) { return Platform(p, r); });
  }
}

// The function returns Unix seconds and runs with mu_ held, so it must not call store methods that
// lock. An empty function brings back the system clock.
void ObjectStore::SetClock(std::function<int64_t()> nowUnix) {
  std::lock_guard lk(mu_);
  now_ = std::move(nowUnix);
}

void ObjectStore::SetSignatureLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lk(mu_);
  lifetime_ = lifetime;
}

int64_t ObjectStore::Now() const {
  // Called with mu_ held.
  if (now_) return now_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void ObjectStore::SetProviders(json providers) {
  std::lock_guard lk(mu_);
  providers_ = std::move(providers);
}

// Built anew for each request, because url() has the final port only after Start. The prefix ends
// in "/p/", so appending an object key gives an unsigned download path.
json ObjectStore::DefaultProviders() const {
  return json::array({{{"providerId", kProviderId},
                       {"priority", 1},
                       {"enabled", true},
                       {"endpoints", {{"default", url()}}},
                       {"downloadUrlPrefixes", {{"default", url() + "/p/"}}},
                       {"configVersion", 1}}});
}

// Stays in force for later requests until it is set to 0. Failed requests still count in
// ProviderListRequests.
void ObjectStore::FailProviderList(int code) {
  std::lock_guard lk(mu_);
  provider_failure_ = code;
}

size_t ObjectStore::ProviderListRequests() const {
  std::lock_guard lk(mu_);
  return provider_requests_;
}

// Replaces the part's earlier script. The object need not exist yet: with the id from NextObjectId
// a test can script the parts of an upload before its prepare.
void ObjectStore::ScriptPart(const std::string& objectId, int32_t partIndex, ObjectPartScript script) {
  std::lock_guard lk(mu_);
  part_scripts_[{objectId, partIndex}] = script;
}

void ObjectStore::ScriptObject(const std::string& objectId, ObjectScript script) {
  std::lock_guard lk(mu_);
  object_scripts_[objectId] = script;
}

// Only looks at the number; a prepare that creates an object uses it up, and one that reuses an
// object does not.
std::string ObjectStore::NextObjectId() const {
  std::lock_guard lk(mu_);
  return "obj-" + std::to_string(next_object_);
}

std::string ObjectStore::PartPath(const std::string& objectId, int32_t partIndex) const {
  return dir_ + "/" + objectId + "/" + std::to_string(partIndex) + ".part";
}

// Puts in a finished object without any upload. The wire size is that of the bytes given and is
// not checked against ObjectWireSize. A later prepare with the same md5 and total size is answered
// as reused. The files are written before the object enters the map, so a request that finds it
// also finds its parts.
void ObjectStore::SeedObject(const std::string& objectId, int64_t originTotalSize, const std::vector<SeedPart>& parts,
                             const std::string& md5) {
  Object obj;
  obj.id = objectId;
  obj.total = originTotalSize;
  obj.md5 = md5;
  obj.completed = true;
  std::filesystem::create_directories(dir_ + "/" + objectId);
  int32_t index = 0;
  for (const auto& seed : parts) {
    Part p;
    p.index = index;
    p.plainOffset = seed.plainOffset;
    p.plainSize = seed.plainSize;
    p.wireSize = static_cast<int64_t>(seed.wireBytes.size());
    p.key = KeyOf(objectId, index);
    p.stored = true;
    std::ofstream(PartPath(objectId, index), std::ios::binary | std::ios::trunc)
        .write(seed.wireBytes.data(), static_cast<std::streamsize>(seed.wireBytes.size()));
    obj.parts.push_back(std::move(p));
    ++index;
  }
  std::lock_guard lk(mu_);
  objects_[objectId] = std::move(obj);
}

std::optional<std::string> ObjectStore::StoredPart(const std::string& objectId, int32_t partIndex) const {
  {
    std::lock_guard lk(mu_);
    auto it = objects_.find(objectId);
    if (it == objects_.end()) return std::nullopt;
    auto& parts = it->second.parts;
    auto p = std::find_if(parts.begin(), parts.end(), [&](const Part& x) { return x.index == partIndex; });
    if (p == parts.end() || !p->stored) return std::nullopt;
  }
  return ReadFile(PartPath(objectId, partIndex));
}

std::vector<ObjectJournalEntry> ObjectStore::Journal() const {
  std::lock_guard lk(mu_);
  return journal_;
}

// n is a total, not a number of new entries: to wait for the next one, pass the current size plus
// one.
bool ObjectStore::WaitJournal(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return hold_cv_.wait_for(lk, limit, [&] { return journal_.size() >= n; });
}

std::vector<json> ObjectStore::Bodies(const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<json> out;
  auto it = bodies_.find(path);
  if (it == bodies_.end()) return out;
  for (const auto& raw : it->second) {
    auto body = json::parse(raw, nullptr, false);
    // An unreadable body becomes null instead of being left out, so positions still match the
    // requests.
    out.push_back(body.is_discarded() ? json() : body);
  }
  return out;
}

// HMAC-SHA256 over purpose, path and expiry, one per line, as 64 hex digits. The listener calls it
// again with the request's own values, so the text must be built the same way for both.
std::string ObjectStore::Sign(const std::string& purpose, const std::string& path, int64_t expiry) const {
  const std::string text = purpose + "\n" + path + "\n" + std::to_string(expiry);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), hmac_key_.data(), static_cast<int>(hmac_key_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  return HexOf(mac, len);
}

std::string ObjectStore::SignedUrl(const std::string& purpose, const std::string& key, bool expired) const {
  // Called with mu_ held.
  const std::string path = "/o/" + key;
  // An expired address still carries a correct signature for its past second, so the expiry alone
  // gets it refused.
  const int64_t expiry = expired ? Now() - 1 : Now() + lifetime_.count();
  const std::string signature = Sign(purpose, path, expiry);
  issued_signatures_.push_back(signature);
  return url() + path + "?exp=" + std::to_string(expiry) + "&sig=" + signature;
}

std::vector<std::string> ObjectStore::IssuedSignatures() const {
  std::lock_guard lk(mu_);
  return issued_signatures_;
}

NodeResponse ObjectStore::Platform(const std::string& path, const NodeRequest& req) {
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  {
    std::lock_guard lk(mu_);
    // Recorded before the token result is acted on, so Bodies also shows requests that were
    // refused. The lock ends here because the handlers below take mu_ themselves.
    bodies_[path].push_back(req.body);
  }
  if (!tokenOk) return PlatformAuthRoutes::TokenExpiredResponse();
  if (path == kProvidersListPath) {
    std::lock_guard lk(mu_);
    ++provider_requests_;
    if (provider_failure_ != 0) return PlatformError(provider_failure_, "providers unavailable");
    return PlatformData(json{{"providers", providers_ ? *providers_ : DefaultProviders()}});
  }
  auto ordered = ordered_json::parse(req.body, nullptr, false);
  if (!ordered.is_object()) return PlatformError(10001, "body is not an object");
  if (path == kPreparePath) return Prepare(ordered);
  // Cannot throw, as the same text has just been parsed as an object. Prepare gets the ordered
  // form because plain json sorts its keys.
  const json body = json::parse(req.body);
  if (path == kPartsCompletePath) return PartsComplete(body);
  return Detail(body);
}

NodeResponse ObjectStore::Prepare(const ordered_json& body) {
  // The platform stamps the caller's space at the end; the rest must come in the declared order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) {
    if (k != "spaceId") keys.push_back(k);
  }
  std::vector<std::string> want{"originObjectName", "originObjectExt", "originTotalSize", "originContentMd5",
                                "providerId",       "endpointType",    "parts"};
  // Optional keys are accepted only right after the seven required ones, extProp before
  // contentType. contentType followed by extProp leaves extProp out of want, so the comparison
  // fails.
  if (keys.size() > want.size() && keys[want.size()] == "extProp") want.push_back("extProp");
  if (keys.size() > want.size() && keys[want.size()] == "contentType") want.push_back("contentType");
  if (keys != want) return PlatformError(10001, "prepare keys out of order");
  if (!body["endpointType"].is_string() || body["endpointType"] != "") return PlatformError(10001, "endpointType");
  if (body.contains("extProp") && body["extProp"] != ordered_json{{"endpointType", "default"}}) {
    return PlatformError(10001, "extProp");
  }
  // The key comparison has shown that these fields exist, which lookups with [] on a const object
  // require.
  if (!body["originTotalSize"].is_number_integer() || !body["parts"].is_array() ||
      !body["originContentMd5"].is_string() || !body["providerId"].is_string() || body["providerId"] == "") {
    return PlatformError(10001, "prepare fields");
  }
  const int64_t total = body["originTotalSize"].get<int64_t>();
  const std::string md5 = body["originContentMd5"].get<std::string>();
  const std::string providerId = body["providerId"].get<std::string>();
  std::vector<Part> parts;
  for (const auto& decl : body["parts"]) {
    std::vector<std::string> partKeys;
    for (const auto& [k, v] : decl.items()) partKeys.push_back(k);
    if (partKeys != std::vector<std::string>{"partIndex", "partOffset", "partSize", "partMd5"}) {
      return PlatformError(10001, "part keys out of order");
    }
    Part p;
    p.index = decl["partIndex"].get<int32_t>();
    p.plainOffset = decl["partOffset"].get<int64_t>();
    p.wireSize = decl["partSize"].get<int64_t>();
    p.md5 = decl["partMd5"].get<std::string>();
    parts.push_back(std::move(p));
  }
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.plainOffset < b.plainOffset; });
  // Only offsets and wire sizes are declared, so the plain size is the gap to the next offset, or
  // to the total for the last part. With total 5000 and offsets 0 and 2000 the gaps are 2000 and
  // 3000, and partSize must be 2016 and 3016. This needs the sort above.
  for (size_t i = 0; i < parts.size(); ++i) {
    const int64_t end = i + 1 < parts.size() ? parts[i + 1].plainOffset : total;
    parts[i].plainSize = end - parts[i].plainOffset;
    if (parts[i].wireSize != ObjectWireSize(parts[i].plainSize)) {
      return PlatformError(10001, "partSize of part " + std::to_string(parts[i].index) + " is not its wire size");
    }
  }
  // One lock covers the search and the creation, so two prepares cannot take the same id.
  std::lock_guard lk(mu_);
  for (const auto& [id, obj] : objects_) {
    // Content counts as known when md5 and total size match a completed object; an unfinished
    // upload is not reused.
    if (!obj.completed || obj.md5 != md5 || obj.total != total) continue;
    json views = json::array();
    for (const auto& p : obj.parts) {
      views.push_back({{"partIndex", p.index}, {"partOffset", p.plainOffset}, {"partSize", p.wireSize},
                       {"partMd5", p.md5}, {"objectKey", p.key}, {"uploadUrl", ""}});
    }
    return PlatformData({{"reused", true},
                         {"needUpload", false},
                         {"object", {{"objectId", id}, {"providerId", providerId}}},
                         {"parts", views}});
  }
  Object obj;
  obj.id = "obj-" + std::to_string(next_object_++);
  obj.md5 = md5;
  obj.total = total;
  std::filesystem::create_directories(dir_ + "/" + obj.id);
  json views = json::array();
  for (auto& p : parts) {
    p.key = KeyOf(obj.id, p.index);
    // Looked up under the id just given, which is how a script set through NextObjectId takes
    // effect.
    auto script = part_scripts_.find({obj.id, p.index});
    const bool expired = script != part_scripts_.end() && script->second.expiredSignature;
    views.push_back({{"partIndex", p.index}, {"partOffset", p.plainOffset}, {"partSize", p.wireSize},
                     {"partMd5", p.md5}, {"objectKey", p.key}, {"uploadUrl", SignedUrl("put", p.key, expired)}});
  }
  obj.parts = std::move(parts);
  const std::string id = obj.id;
  objects_[id] = std::move(obj);
  return PlatformData({{"reused", false},
                       {"needUpload", true},
                       {"object", {{"objectId", id}, {"providerId", providerId}}},
                       {"parts", views}});
}

NodeResponse ObjectStore::PartsComplete(const json& body) {
  const std::string id = body.value("objectId", "");
  std::lock_guard lk(mu_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return PlatformError(10004, "no such object");
  Object& obj = it->second;
  // Keyed by part index, so a part listed twice counts once with its last etag. Every part must be
  // stored and listed with its etag: one entry for a two-part object gives false. An object
  // without parts is complete with an empty list.
  std::map<int32_t, std::string> listed;
  if (body.contains("parts") && body["parts"].is_array()) {
    for (const auto& item : body["parts"]) listed[item.value("partIndex", -1)] = item.value("etag", "");
  }
  bool complete = listed.size() == obj.parts.size();
  for (const auto& p : obj.parts) {
    auto l = listed.find(p.index);
    if (!p.stored || l == listed.end() || l->second != p.etag) complete = false;
  }
  auto script = object_scripts_.find(id);
  if (script != object_scripts_.end() && script->second.notCompleted) complete = false;
  // Once completed, an object stays so, while the answer reports this call alone: a later call
  // with a wrong etag gets false but the object can still be reused.
  obj.completed = obj.completed || complete;
  return PlatformData({{"objectId", id}, {"objectCompleted", complete}});
}

NodeResponse ObjectStore::Detail(const json& body) {
  const std::string id = body.value("objectId", "");
  std::lock_guard lk(mu_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return PlatformError(10004, "no such object");
  const Object& obj = it->second;
  ObjectScript script;
  if (auto s = object_scripts_.find(id); s != object_scripts_.end()) script = s->second;
  json summary{{"objectId", id}, {"providerId", kProviderId}};
  if (!script.noOriginTotalSize) summary["originTotalSize"] = obj.total;
  json parts = json::array();
  for (const auto& p : obj.parts) {
    auto ps = part_scripts_.find({id, p.index});
    // Changes only the size reported here; the listener still serves the file as it is.
    const int64_t sizeDelta = ps != part_scripts_.end() ? ps->second.detailSizeDelta : 0;
    json view{{"partIndex", p.index}, {"partOffset", p.plainOffset}, {"partSize", p.wireSize + sizeDelta},
              {"objectKey", p.key},   {"providerId", kProviderId}};
    if (!script.noPublicDownloadUrls) {
      const bool expired = ps != part_scripts_.end() && ps->second.expiredSignature;
      view["publicDownloadUrls"] = {{"default", SignedUrl("get", p.key, expired)}};
    }
    parts.push_back(std::move(view));
  }
  if (script.partsOutOfOrder) std::reverse(parts.begin(), parts.end());
  // Joining this prefix and a part's objectKey gives the unsigned address, which is there even
  // when publicDownloadUrls is left out.
  return PlatformData({{"object", summary}, {"parts", parts}, {"downloadUrlPrefixes", {{"default", url() + "/p/"}}}});
}

}  // namespace pc::devnode
