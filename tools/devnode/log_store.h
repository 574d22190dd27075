// A log store of the cloud log service on loopback: server TLS from the test PKI, no client
// certificate, an optional handshake delay. Its sink takes the batches that the shipper posts to
// "/logstores/<logstore>/shards/lb", checks the request signature, its headers and the temporary
// credential (log_signature.h), and records every batch with its headers and decoded records. A
// route scripted for the batch path (RouteTable::Script: status, delay) answers instead of the
// sink; removing it restores it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/devnode/listener.h"
#include "tools/devnode/log_signature.h"
#include "tools/devnode/test_pki.h"

namespace pc::devnode {

struct LogStoreConfig {
  std::string name = "track";
  std::string project = "dev-project";
  std::string logstore = "dev-track";
  std::string region = "dev";
  std::chrono::milliseconds handshake_delay{0};
  unsigned short port = 0;
};

// The credential /client-log-sts hands out by default; the sinks accept it.
inline constexpr const char* kDevLogAccessKeyId = "dev-ak";
inline constexpr const char* kDevLogAccessKeySecret = "dev-secret";
inline constexpr const char* kDevLogSecurityToken = "dev-token";

struct ShippedRecord {
  int64_t time = 0;
  std::vector<std::pair<std::string, std::string>> contents;  // in the order sent
  std::optional<std::string> Get(const std::string& key) const;
  std::vector<std::string> Keys() const;
};

struct ShippedBatch {
  std::string path;
  HeaderList headers;
  std::string accessKeyId;
  bool accepted = false;
  std::string refusal;  // why the sink refused it ("" when accepted)
  std::string topic, source;
  std::vector<ShippedRecord> records;
  std::optional<std::string> Header(std::string_view name) const { return FindHeader(headers, name); }
};

class LogStore {
 public:
  LogStore(const TestPki& pki, LogStoreConfig config);
  ~LogStore();

  bool Start(std::string* error = nullptr);
  void Stop();

  const LogStoreConfig& config() const { return config_; }
  Listener& listener() { return *listener_; }
  std::string endpoint() const;  // "127.0.0.1:<port>"
  std::string url() const { return listener_->url(); }
  // The batch path of this store's log store, for scripting failures.
  std::string BatchPath() const;

  // A temporary credential the sink accepts besides the development one.
  void AcceptCredential(std::string access_key_id, std::string secret, std::string token);

  std::vector<ShippedBatch> Batches() const;
  // Every record of the accepted batches, in arrival order.
  std::vector<ShippedRecord> AcceptedRecords() const;
  // Waits until `n` batches reached the sink; false when `limit` passed first.
  bool WaitForBatches(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  NodeResponse Sink(const NodeRequest& req);

  LogStoreConfig config_;
  std::unique_ptr<Listener> listener_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, LogCredential> credentials_;
  std::vector<ShippedBatch> batches_;
};

}  // namespace pc::devnode
