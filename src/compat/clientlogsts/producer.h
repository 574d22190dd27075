// A small producer for the log service: records are gathered into batches per target, each batch
// is sent as one signed JSON request, retried with back-off, and its outcome is handed to the
// callbacks of its records. Credentials are pulled through a callback whenever none are held or
// the held ones are about to expire. Every timer runs on a timer::Clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "compat/clientlogsts/producer_types.h"
#include "compat/clientlogsts/put_logs_request.h"
#include "compat/platform/transport/curl_client.h"
#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"

namespace pc::clientlogsts {

struct ProducerConfig {
  std::string endpoint;  // host[:port], without scheme
  std::string region;
  TokenSource update_token;
  std::string trust_pem;  // empty: the system trust store
  std::string extra_trust_pem;  // roots trusted besides the system store (when `trust_pem` is empty)
  std::shared_ptr<timer::Clock> clock;
  std::function<int64_t()> now_unix_ms;
  // The producer's own error diagnostics (a batch given up, records dropped at close).
  std::function<void(const std::string&)> diagnostic;

  size_t total_size_bytes = 100 * 1024 * 1024;
  int max_senders = 50;
  size_t max_batch_bytes = 512 * 1024;
  size_t max_batch_count = 4096;
  std::chrono::milliseconds linger{2000};
  int retries = 10;
  size_t reserved_attempts = 11;
  std::chrono::milliseconds base_retry_backoff{100};
  std::chrono::milliseconds max_retry_backoff{50000};
  std::vector<int> no_retry_status{400, 404};
  std::chrono::milliseconds request_timeout{30000};
  // Credentials with less than this left are pulled anew before a send.
  std::chrono::milliseconds refresh_ahead{5 * 60 * 1000};
};

class Producer {
 public:
  // Errors: a missing endpoint, credential callback or clock.
  static std::expected<std::shared_ptr<Producer>, errs::Error> Start(ProducerConfig config);
  ~Producer();
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  // Queues one record. Refused at once when the producer is closed or its buffer is full: a log
  // call never waits for room.
  errs::Error Send(const std::string& project, const std::string& logstore, const std::string& topic,
                   const std::string& source, LogRecord record, std::shared_ptr<SendCallback> callback);

  // Sends what is queued and waits for it, at most `timeout` on the producer's clock; what is not
  // sent by then is dropped without callbacks and the error says how much.
  errs::Error Close(std::chrono::milliseconds timeout);
  // Drops everything at once, cancels the running sends and waits for the senders to leave; a
  // running Close returns. No callback runs for what is dropped.
  void Stop() { StopNow(); }

 private:
  struct Batch;
  using BatchPtr = std::shared_ptr<Batch>;

  explicit Producer(ProducerConfig config);
  void SealLocked(const BatchPtr& batch);
  void EnqueueLocked(const BatchPtr& batch);
  void OnLinger(uint64_t id);
  void OnRetryDue(uint64_t id);
  void Work();
  Attempt SendOnce(Batch& batch);
  std::expected<StsCredentials, errs::Error> Credentials();
  void Finish(const BatchPtr& batch, bool success);
  bool IdleLocked() const;
  void StopNow();

  ProducerConfig config_;
  std::weak_ptr<Producer> self_;
  std::unique_ptr<transport::CurlClient> http_;

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable state_cv_;
  uint64_t next_id_ = 1;
  std::map<std::string, BatchPtr> open_;
  std::deque<BatchPtr> ready_;
  std::map<uint64_t, BatchPtr> retrying_;
  size_t in_flight_ = 0;
  size_t pending_bytes_ = 0;
  bool closing_ = false;
  bool stopped_ = false;
  std::vector<std::thread> workers_;
  size_t idle_workers_ = 0;
  std::stop_source stop_;

  std::mutex credentials_mu_;
  std::optional<StsCredentials> credentials_;
};

}  // namespace pc::clientlogsts
