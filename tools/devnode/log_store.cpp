#include "tools/devnode/log_store.h"

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace pc::devnode {
namespace {

constexpr const char* kAlgorithm = "SLS4-HMAC-SHA256";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return Hex(md, len);
}

std::string Hmac(const std::string& key, const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

bool IsSignedHeader(const std::string& lower) {
  return lower == "content-type" || lower == "host" || lower.rfind("x-log-", 0) == 0 || lower.rfind("x-acs-", 0) == 0;
}

NodeResponse Refused(int status, const std::string& code, const std::string& message) {
  nlohmann::json body = {{"errorCode", code}, {"errorMessage", message}};
  return NodeResponse::Json(status, body.dump());
}

// "SLS4-HMAC-SHA256 Credential=<id>/<date>/<region>/sls/aliyun_v4_request,Signature=<hex>"
bool ParseAuthorization(const std::string& value, std::string* id, std::string* region) {
  const std::string prefix = std::string(kAlgorithm) + " Credential=";
  if (value.rfind(prefix, 0) != 0) return false;
  const std::string rest = value.substr(prefix.size());
  const size_t slash1 = rest.find('/');
  const size_t slash2 = slash1 == std::string::npos ? slash1 : rest.find('/', slash1 + 1);
  const size_t slash3 = slash2 == std::string::npos ? slash2 : rest.find('/', slash2 + 1);
  if (slash3 == std::string::npos) return false;
  *id = rest.substr(0, slash1);
  *region = rest.substr(slash2 + 1, slash3 - slash2 - 1);
  return true;
}

}  // namespace

std::optional<std::string> ShippedRecord::Get(const std::string& key) const {
  for (const auto& [k, v] : contents) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> ShippedRecord::Keys() const {
  std::vector<std::string> keys;
  for (const auto& kv : contents) keys.push_back(kv.first);
  return keys;
}

LogStore::LogStore(const TestPki& pki, LogStoreConfig config) : config_(std::move(config)) {
  ListenerConfig lc;
  lc.server_cert_pem = pki.server_cert_pem;
  lc.server_key_pem = pki.server_key_pem;
  lc.port = config_.port;
  lc.handshake_delay = config_.handshake_delay;
  listener_ = std::make_unique<Listener>(std::move(lc));
  credentials_[kDevLogAccessKeyId] = {kDevLogAccessKeySecret, kDevLogSecurityToken};
}

LogStore::~LogStore() { Stop(); }

bool LogStore::Start(std::string* error) {
  listener_->routes().SetFallback([this](const NodeRequest& req) { return Sink(req); });
  return listener_->Start(error);
}

void LogStore::Stop() {
  if (listener_) listener_->Stop();
}

std::string LogStore::endpoint() const { return "127.0.0.1:" + std::to_string(listener_->port()); }
std::string LogStore::BatchPath() const { return "/logstores/" + config_.logstore + "/shards/lb"; }

void LogStore::AcceptCredential(std::string access_key_id, std::string secret, std::string token) {
  std::lock_guard lk(mu_);
  credentials_[std::move(access_key_id)] = {std::move(secret), std::move(token)};
}

std::string LogStore::ExpectedAuthorization(const NodeRequest& req, const std::string& access_key_id,
                                            const std::string& secret, const std::string& region,
                                            const std::string& date_time) {
  std::vector<std::pair<std::string, std::string>> signed_headers;
  for (const auto& [k, v] : req.headers) {
    std::string lower = Lower(k);
    if (IsSignedHeader(lower)) signed_headers.emplace_back(lower, v);
  }
  std::sort(signed_headers.begin(), signed_headers.end());
  std::string canonical = req.method + "\n" + req.path + "\n" + req.query + "\n";
  std::string names;
  for (const auto& [k, v] : signed_headers) {
    canonical += k + ":" + v + "\n";
    names += (names.empty() ? "" : ";") + k;
  }
  canonical += "\n" + names + "\n" + Sha256Hex(req.body);
  const std::string date = date_time.substr(0, 8);
  const std::string scope = date + "/" + region + "/sls/aliyun_v4_request";
  const std::string to_sign = std::string(kAlgorithm) + "\n" + date_time + "\n" + scope + "\n" + Sha256Hex(canonical);
  std::string key = Hmac("aliyun_v4" + secret, date);
  key = Hmac(key, region);
  key = Hmac(key, "sls");
  key = Hmac(key, "aliyun_v4_request");
  const std::string sig = Hmac(key, to_sign);
  return std::string(kAlgorithm) + " Credential=" + access_key_id + "/" + scope +
         ",Signature=" + Hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

NodeResponse LogStore::Sink(const NodeRequest& req) {
  const std::string prefix = "/logstores/";
  const std::string suffix = "/shards/lb";
  if (req.method != "POST" || req.path.rfind(prefix, 0) != 0 || req.path.size() <= prefix.size() + suffix.size() ||
      req.path.compare(req.path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return Refused(404, "NotFound", "no such path");
  }
  ShippedBatch batch;
  batch.path = req.path;
  batch.headers = req.headers;
  const std::string authorization = req.Header("Authorization").value_or("");
  std::string region;
  const bool parsed = ParseAuthorization(authorization, &batch.accessKeyId, &region);

  auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
  if (body.is_object()) {
    batch.topic = body.value("__topic__", "");
    batch.source = body.value("__source__", "");
    if (auto logs = body.find("__logs__"); logs != body.end() && logs->is_array()) {
      for (const auto& item : *logs) {
        if (!item.is_object()) continue;
        ShippedRecord r;
        for (const auto& [k, v] : item.items()) {
          if (k == "__time__") r.time = v.is_number_integer() ? v.get<int64_t>() : 0;
          else r.contents.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
        }
        batch.records.push_back(std::move(r));
      }
    }
  }

  std::optional<NodeResponse> refusal;
  {
    std::lock_guard lk(mu_);
    auto known = credentials_.find(batch.accessKeyId);
    if (!parsed) {
      refusal = Refused(401, "Unauthorized", "no v4 authorization");
    } else if (known == credentials_.end()) {
      refusal = Refused(401, "Unauthorized", "unknown access key");
    } else if (req.Header("x-acs-security-token").value_or("") != known->second.token) {
      refusal = Refused(401, "Unauthorized", "security token does not match");
    } else if (req.Header("x-log-content-sha256").value_or("") != Sha256Hex(req.body)) {
      refusal = Refused(400, "InvalidContent", "body digest does not match");
    } else {
      const std::string want = ExpectedAuthorization(req, batch.accessKeyId, known->second.secret, region,
                                                     req.Header("x-log-date").value_or(""));
      if (want.size() != authorization.size() ||
          CRYPTO_memcmp(want.data(), authorization.data(), want.size()) != 0) {
        refusal = Refused(403, "SignatureNotMatch", "signature does not match");
      }
    }
    if (refusal == std::nullopt && !body.is_object()) refusal = Refused(400, "PostBodyInvalid", "body is no log group");
    batch.accepted = !refusal;
    if (refusal) batch.refusal = nlohmann::json::parse(refusal->body).value("errorMessage", "");
    batches_.push_back(std::move(batch));
    cv_.notify_all();
  }
  if (refusal) return *refusal;
  NodeResponse ok;
  ok.status = 200;
  return ok;
}

std::vector<ShippedBatch> LogStore::Batches() const {
  std::lock_guard lk(mu_);
  return batches_;
}

std::vector<ShippedRecord> LogStore::AcceptedRecords() const {
  std::lock_guard lk(mu_);
  std::vector<ShippedRecord> out;
  for (const auto& b : batches_) {
    if (b.accepted) out.insert(out.end(), b.records.begin(), b.records.end());
  }
  return out;
}

bool LogStore::WaitForBatches(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return batches_.size() >= n; });
}

}  // namespace pc::devnode
