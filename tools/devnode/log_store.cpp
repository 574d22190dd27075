/*
 * Receives posted log batches, judges them and keeps refused ones beside accepted ones for the
 * caller to inspect. Start makes Sink the listener's fallback route; Sink decodes the body, has
 * CheckV4Request judge the request against credentials_, appends the batch to batches_ and wakes
 * WaitForBatches. mu_ guards credentials_ and batches_, which requests and callers share, so the
 * readers hand out copies.
 */
#include "tools/devnode/log_store.h"

#include <nlohmann/json.hpp>

#include "tools/devnode/log_signature.h"

namespace pc::devnode {
namespace {

NodeResponse Refused(int status, const std::string& code, const std::string& message) {
  nlohmann::json body = {{"errorCode", code}, {"errorMessage", message}};
  return NodeResponse::Json(status, body.dump());
}

}  // namespace

// Returns the first entry with this key; contents is a list, so a repeated key would hide its
// later values.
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

// The fallback route calls Sink through `this`, and the members Sink uses are destroyed before
// listener_, so the listener has to be stopped first.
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

NodeResponse LogStore::Sink(const NodeRequest& req) {
  const std::string prefix = "/logstores/";
  const std::string suffix = "/shards/lb";
  // The length test demands a store name of at least one character: the prefix has 11 characters
  // and the suffix 10, so a path of 21 or fewer is refused. The name itself is not compared with
  // config_.logstore. Requests refused here are not recorded as batches.
  if (req.method != "POST" || req.path.rfind(prefix, 0) != 0 || req.path.size() <= prefix.size() + suffix.size() ||
      req.path.compare(req.path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return Refused(404, "NotFound", "no such path");
  }
  ShippedBatch batch;
  batch.path = req.path;
  batch.headers = req.headers;
  if (auto parsed = ParseV4Authorization(req.Header("Authorization").value_or(""))) {
    batch.accessKeyId = parsed->accessKeyId;
  }

  // Ordered parsing keeps the fields as sent, which ShippedRecord::contents relies on. Bad JSON
  // gives a discarded value instead of an exception, so the batch is still recorded, without
  // records.
  auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
  if (body.is_object()) {
    batch.topic = body.value("__topic__", "");
    batch.source = body.value("__source__", "");
    if (auto logs = body.find("__logs__"); logs != body.end() && logs->is_array()) {
      for (const auto& item : *logs) {
        if (!item.is_object()) continue;
        ShippedRecord r;
        for (const auto& [k, v] : item.items()) {
          // A time that is no integer becomes 0. Other values that are not strings are kept as
          // their JSON text, so 5 becomes "5".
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
    if (auto refused = CheckV4Request(req, credentials_)) {
      refusal = Refused(refused->status, refused->code, refused->message);
    }
    // The signature verdict comes first, so a badly signed request with a bad body reports the
    // signature refusal.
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

// Counts refused batches too, and all since construction rather than since this call.
bool LogStore::WaitForBatches(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return batches_.size() >= n; });
}

}  // namespace pc::devnode
