/*
 * Verifies signed requests and serves the default answers of the node search. A request first
 * passes Check, which rebuilds the signed text, compares its HMAC and remembers the nonce; the
 * route handlers then build JSON from the nodes and log stores set so far. Those, the nonces and
 * the last refusal are shared between threads under one mutex, while the configuration is only
 * read after construction.
 */
#include "tools/devnode/discovery_service.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace pc::devnode {
namespace {

int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool IsLowerHex(const std::string& s, size_t len) {
  return s.size() == len && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The reason is pasted into the JSON unescaped, so it must hold no quotes or backslashes; the
// callers pass fixed texts.
NodeResponse Refuse(const std::string& why) {
  return NodeResponse::Json(401, R"({"code":401,"message":"signature refused: )" + why + R"("})");
}

}  // namespace

DiscoveryService::DiscoveryService(DiscoveryServiceConfig config) : config_(std::move(config)) {
  // A caller can supply its own clock, which makes the time window and the log credentials' times
  // predictable.
  if (!config_.now_unix) config_.now_unix = &SystemNow;
}

std::string DiscoveryService::HmacHex(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half of the byte first: 0xAF gives "af". SHA-256's 32 bytes become 64 lower-case
    // digits.
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

std::string DiscoveryService::SignedText(const NodeRequest& req, const std::string& ts, const std::string& nonce) {
  std::vector<std::string> parts;
  for (auto& [k, v] : req.QueryPairs()) parts.push_back(k + "=" + v);
  // Sorting the finished "key=value" texts makes the result independent of the query's order: GET
  // /discovery?b=2&a=1 gives the lines GET, /discovery, a=1&b=2, then the timestamp and the nonce.
  std::sort(parts.begin(), parts.end());
  std::string canonical;
  for (size_t i = 0; i < parts.size(); ++i) canonical += (i ? "&" : "") + parts[i];
  std::string method = req.method;
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return method + "\n" + req.path + "\n" + canonical + "\n" + ts + "\n" + nonce;
}

std::optional<NodeResponse> DiscoveryService::Check(const NodeRequest& req) {
  // Takes mu_ itself, so it must not be called while the lock is held; the replay branch at the
  // end therefore sets the reason directly.
  auto refuse = [&](const std::string& why) {
    std::lock_guard lk(mu_);
    last_refusal_ = why;
    return std::optional<NodeResponse>(Refuse(why));
  };
  std::string key_id = req.Header("X-Discovery-Key-Id").value_or("");
  std::string ts = req.Header("X-Discovery-Timestamp").value_or("");
  std::string nonce = req.Header("X-Discovery-Nonce").value_or("");
  std::string sig = req.Header("X-Discovery-Signature").value_or("");
  std::string secret = key_id == "1" ? config_.secret1 : key_id == "2" ? config_.secret2 : std::string();
  // Also covers a known key id whose secret is not configured, such as "2" when secret2 is left
  // empty.
  if (secret.empty()) return refuse("unknown key id");
  // Digits only and at most 12 of them, so the stoll below can neither throw nor overflow.
  if (ts.empty() || !std::all_of(ts.begin(), ts.end(), [](char c) { return c >= '0' && c <= '9'; }) || ts.size() > 12) {
    return refuse("bad timestamp");
  }
  // The window runs both ways and includes its edges: with 300 seconds and a clock at 1000, 700
  // and 1300 pass while 699 and 1301 are refused.
  if (std::llabs(std::stoll(ts) - config_.now_unix()) > config_.max_skew.count()) return refuse("stale timestamp");
  if (!IsLowerHex(nonce, 32)) return refuse("bad nonce");
  std::string want = HmacHex(secret, SignedText(req, ts, nonce));
  // The size is compared first because CRYPTO_memcmp reads want.size() bytes from both; its
  // running time does not depend on where they differ.
  if (sig.size() != want.size() || CRYPTO_memcmp(sig.data(), want.data(), want.size()) != 0) {
    return refuse("bad signature");
  }
  std::lock_guard lk(mu_);
  // The nonce is stored only once the signature holds, so a refused request does not use it up.
  // Lookup and insert are one step under the lock, so of two equal requests at once just one
  // passes.
  if (!seen_nonces_.insert(nonce).second) {
    last_refusal_ = "replayed nonce";
    return Refuse("replayed nonce");
  }
  return std::nullopt;
}

std::string DiscoveryService::LastRefusal() const {
  std::lock_guard lk(mu_);
  return last_refusal_;
}

void DiscoveryService::SetNode(const std::string& node_id, std::string node_json) {
  std::lock_guard lk(mu_);
  // The text is later pasted into the answer as it is, so it must be valid JSON.
  nodes_[node_id] = std::move(node_json);
}

void DiscoveryService::SetLogStores(std::vector<LogStoreEntry> stores) {
  std::lock_guard lk(mu_);
  log_stores_ = std::move(stores);
}

void DiscoveryService::InstallRoutes(RouteTable& routes) {
  routes.Handle("GET", "/discovery", [this](const NodeRequest& req) {
    std::string node_id;
    for (auto& [k, v] : req.QueryPairs()) {
      // With nodeId given more than once the last value wins; without it the lookup uses the empty
      // string.
      if (k == "nodeId") node_id = v;
    }
    std::lock_guard lk(mu_);
    auto it = nodes_.find(node_id);
    if (it == nodes_.end()) return NodeResponse::Json(200, R"({"code":65537,"message":"node not found","data":null})");
    return NodeResponse::Json(200, R"({"code":0,"message":"ok","data":)" + it->second + "}");
  });
  routes.Handle("GET", "/app-version", [](const NodeRequest& req) {
    std::string platform = req.Header("X-App-Platform").value_or("0");
    // The value goes into the JSON as a bare number, so anything but digits is replaced by 0.
    if (platform.empty() || !std::all_of(platform.begin(), platform.end(), ::isdigit)) platform = "0";
    return NodeResponse::Json(200, R"({"code":0,"message":"ok","data":{"platform":)" + platform +
                                       R"(,"version":"3.8.0","updateInfo":"","downloadUrl":"https://127.0.0.1/pkg",)"
                                       R"("forceUpdate":false,"openWeb":false,"markets":[],"fileMd5":""}})");
  });
  routes.Handle("GET", "/client-log-sts", [this](const NodeRequest&) {
    // The clock gives seconds and the answer carries milliseconds: at 1000 seconds updatedAt is
    // 1000000 and expirationAt, one hour on, is 4600000.
    const int64_t now_ms = config_.now_unix() * 1000;
    nlohmann::ordered_json stores = nlohmann::ordered_json::array();
    {
      // The lock covers only the copying of the stores; the answer is put together without it.
      std::lock_guard lk(mu_);
      for (const auto& s : log_stores_) {
        stores.push_back({{"name", s.name},
                          {"endpoint", s.endpoint},
                          {"project", s.project},
                          {"logstore", s.logstore},
                          {"regionId", s.region}});
      }
    }
    nlohmann::ordered_json data = {{"version", 1},
                                   {"provider", "dev"},
                                   {"accessKeyId", "dev-ak"},
                                   {"accessKeySecret", "dev-secret"},
                                   {"securityToken", "dev-token"},
                                   {"expirationAt", now_ms + 3600 * 1000},
                                   {"updatedAt", now_ms},
                                   {"logstores", stores}};
    return NodeResponse::Json(200, R"({"code":0,"message":"ok","data":)" + data.dump() + "}");
  });
}

}  // namespace pc::devnode
