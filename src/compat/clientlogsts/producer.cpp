/*
 * Gathers log records into batches and sends them to the log service from a pool of sender
 * threads. Send puts a record into the open batch of its target; a full batch, or one whose linger
 * timer fires, moves to the ready queue, where Work picks it up. A failed batch waits for its
 * retry timer and queues again until it succeeds or is given up, and Finish then runs the
 * callbacks. mu_ guards the queues and counters and is released during requests and callbacks;
 * methods ending in Locked need it held.
 */
#include "compat/clientlogsts/producer.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "compat/clientlogsts/own_log.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::clientlogsts {
namespace {

// What a record weighs against the batch and buffer limits: its texts plus a little framing.
size_t RecordBytes(const LogRecord& r) {
  // A record with the single pair "level" = "info" weighs 16 + 5 + 4 + 6 = 31.
  size_t n = 16;
  for (const auto& [k, v] : r.contents) n += k.size() + v.size() + 6;
  return n;
}

std::string TargetKey(const BatchTarget& t) {
  // The line breaks keep "ab", "c" apart from "a", "bc". Endpoint and region are left out, being
  // the same for all batches of a producer.
  return t.project + '\n' + t.logstore + '\n' + t.topic + '\n' + t.source;
}

// The service answers failures with {"errorCode": .., "errorMessage": ..}.
Attempt AttemptOfAnswer(const transport::HttpResponse& resp) {
  Attempt a;
  a.httpStatus = static_cast<int>(resp.status);
  a.success = resp.status == 200;
  if (a.success) return a;
  auto body = jsonx::ParseTree<nlohmann::json>(resp.body);
  if (body.is_object()) {
    if (auto it = body.find("errorCode"); it != body.end() && it->is_string()) a.code = it->get<std::string>();
    if (auto it = body.find("errorMessage"); it != body.end() && it->is_string()) a.message = it->get<std::string>();
  }
  // A body without these texts still gives a usable attempt: a 503 gets the code "HTTP503" and the
  // first 256 bytes of the body as its message.
  if (a.code.empty()) a.code = "HTTP" + std::to_string(resp.status);
  if (a.message.empty()) a.message = resp.body.substr(0, 256);
  return a;
}

}  // namespace

// A batch sits in one of open_, ready_ and retrying_ or is held by the one sender working on it,
// so SendOnce and Finish may use it without mu_. attempts counts every try, while result keeps
// only the newest ones.
struct Producer::Batch {
  uint64_t id = 0;
  BatchTarget target;
  std::vector<LogRecord> records;
  std::vector<std::shared_ptr<SendCallback>> callbacks;
  size_t bytes = 0;
  int attempts = 0;
  BatchResult result;
  std::shared_ptr<timer::Timer> timer;  // linger, then retry
  std::string body;                     // encoded once, at the first attempt
};

std::expected<std::shared_ptr<Producer>, errs::Error> Producer::Start(ProducerConfig config) {
  if (config.endpoint.empty()) return std::unexpected(errs::New("producer: empty endpoint"));
  if (!config.update_token) return std::unexpected(errs::New("producer: no credential source"));
  if (!config.clock || !config.now_unix_ms) return std::unexpected(errs::New("producer: no clock"));
  std::shared_ptr<Producer> p(new Producer(std::move(config)));
  // Timers hold this weak pointer, so a pending one neither keeps the producer alive nor touches a
  // destroyed one.
  p->self_ = p;
  return p;
}

Producer::Producer(ProducerConfig config) : config_(std::move(config)) {
  transport::CurlClientOptions o;
  o.timeout = config_.request_timeout;
  o.trust_pem = config_.trust_pem;
  o.extra_trust_pem = config_.extra_trust_pem;
  http_ = std::make_unique<transport::CurlClient>(std::move(o));
}

Producer::~Producer() { StopNow(); }

errs::Error Producer::Send(const std::string& project, const std::string& logstore, const std::string& topic,
                           const std::string& source, LogRecord record, std::shared_ptr<SendCallback> callback) {
  const size_t bytes = RecordBytes(record);
  std::lock_guard lk(mu_);
  if (closing_) return errs::New("producer closed");
  if (pending_bytes_ + bytes > config_.total_size_bytes) return errs::New("producer buffer full");
  BatchTarget target{config_.endpoint, config_.region, project, logstore, topic, source};
  BatchPtr& batch = open_[TargetKey(target)];
  if (!batch) {
    batch = std::make_shared<Batch>();
    batch->id = next_id_++;
    batch->target = std::move(target);
    // mu_ is held here, so the clock must not run the function inside AfterFunc: OnLinger takes
    // the same lock.
    batch->timer = config_.clock->AfterFunc(config_.linger, [weak = self_, id = batch->id] {
      if (auto p = weak.lock()) p->OnLinger(id);
    });
  }
  batch->records.push_back(std::move(record));
  batch->callbacks.push_back(std::move(callback));
  batch->bytes += bytes;
  pending_bytes_ += bytes;
  if (batch->records.size() >= config_.max_batch_count || batch->bytes >= config_.max_batch_bytes) {
    // Passes a copy of the pointer, because SealLocked erases the map entry that `batch` refers
    // to.
    SealLocked(BatchPtr(batch));
  }
  return nullptr;
}

void Producer::SealLocked(const BatchPtr& batch) {
  if (batch->timer) batch->timer->Stop();
  batch->timer.reset();
  open_.erase(TargetKey(batch->target));
  EnqueueLocked(batch);
}

void Producer::EnqueueLocked(const BatchPtr& batch) {
  ready_.push_back(batch);
  // A new sender starts only when none is idle and the limit allows it; a limit of 0 still allows
  // one.
  if (idle_workers_ == 0 && workers_.size() < static_cast<size_t>(std::max(1, config_.max_senders))) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      // The running senders take the batch; with none it waits for the next one that starts.
      if (config_.diagnostic) config_.diagnostic(std::string("producer sender not started err=") + e.what());
    }
  }
  work_cv_.notify_one();
}

void Producer::OnLinger(uint64_t id) {
  ShipperScope own;
  std::lock_guard lk(mu_);
  // A batch sealed by size just before its timer fired is no longer here, and the call then does
  // nothing.
  for (auto& [key, batch] : open_) {
    if (batch->id == id) {
      SealLocked(BatchPtr(batch));
      return;
    }
  }
}

void Producer::OnRetryDue(uint64_t id) {
  ShipperScope own;
  std::lock_guard lk(mu_);
  auto it = retrying_.find(id);
  if (it == retrying_.end() || stopped_) return;
  BatchPtr batch = std::move(it->second);
  retrying_.erase(it);
  batch->timer.reset();
  EnqueueLocked(batch);
}

void Producer::Work() {
  // Whatever the transport or the credential callback logs here is never shipped.
  ShipperScope own;
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_workers_;
    work_cv_.wait(lk, [&] { return stopped_ || !ready_.empty(); });
    --idle_workers_;
    if (stopped_) return;
    BatchPtr batch = std::move(ready_.front());
    ready_.pop_front();
    // Counted before the lock is released, so Close cannot find the batch in no queue and take the
    // producer for idle.
    ++in_flight_;
    lk.unlock();
    Attempt attempt;
    try {
      attempt = SendOnce(*batch);
    } catch (const std::exception& e) {
      // Status 0 is not in the default no-retry list, so an exception is retried like a failed
      // request.
      attempt = {false, 0, "ProducerError", e.what()};
    }
    lk.lock();
    --in_flight_;
    ++batch->attempts;
    auto& attempts = batch->result.attempts;
    attempts.push_back(std::move(attempt));
    if (attempts.size() > config_.reserved_attempts) attempts.erase(attempts.begin());
    const Attempt& last = attempts.back();
    const bool no_retry = std::find(config_.no_retry_status.begin(), config_.no_retry_status.end(),
                                    last.httpStatus) != config_.no_retry_status.end();
    if (stopped_ && !last.success) {
      // Cut short by Close: dropped without callbacks, like the batches that never left.
      pending_bytes_ -= std::min(pending_bytes_, batch->bytes);
    } else if (last.success || no_retry || batch->attempts > config_.retries) {
      // Finish takes mu_ itself, and its callbacks may call Send.
      lk.unlock();
      Finish(batch, last.success);
      lk.lock();
    } else {
      // Doubles with each attempt: with the defaults 100 ms, 200 ms, 400 ms, and after the tenth
      // 51200 ms, cut to 50000. The bound on the shift keeps it inside 64 bits. An eleventh
      // failure ends the batch instead.
      auto delay = config_.base_retry_backoff * (int64_t{1} << std::min(batch->attempts - 1, 30));
      delay = std::min(delay, config_.max_retry_backoff);
      retrying_[batch->id] = batch;
      batch->timer = config_.clock->AfterFunc(delay, [weak = self_, id = batch->id] {
        if (auto p = weak.lock()) p->OnRetryDue(id);
      });
    }
    state_cv_.notify_all();
  }
}

std::expected<StsCredentials, errs::Error> Producer::Credentials() {
  // Held during the pull, so other senders wait for it and can use its result instead of pulling
  // at the same time.
  std::lock_guard lk(credentials_mu_);
  const int64_t now = config_.now_unix_ms();
  // With the default of 300000 ms, credentials with exactly five minutes left are already
  // replaced.
  if (credentials_ && credentials_->expirationAtMs - now > config_.refresh_ahead.count()) return *credentials_;
  auto fresh = config_.update_token();
  if (!fresh) return fresh;
  credentials_ = *fresh;
  return fresh;
}

Attempt Producer::SendOnce(Batch& batch) {
  auto credentials = Credentials();
  if (!credentials) return {false, 0, "CredentialsUnavailable", errs::Text(credentials.error())};
  if (batch.body.empty()) batch.body = EncodeLogGroup(batch.target, batch.records);
  // Built anew for each attempt, as the time and the credentials may have changed; the encoded
  // body is reused.
  auto req = BuildPutLogsRequest(batch.target, batch.body, *credentials, config_.now_unix_ms());
  transport::CallCtx ctx{nullptr, stop_.get_token(), std::chrono::steady_clock::now() + config_.request_timeout};
  auto resp = http_->Send(ctx, req);
  if (!resp) return {false, 0, "RequestError", errs::Text(resp.error())};
  Attempt a = AttemptOfAnswer(*resp);
  if (a.httpStatus == 401 || a.httpStatus == 403) {
    // The held credentials were refused: the next attempt pulls new ones.
    std::lock_guard lk(credentials_mu_);
    credentials_.reset();
  }
  return a;
}

void Producer::Finish(const BatchPtr& batch, bool success) {
  {
    std::lock_guard lk(mu_);
    // Room is freed before the callbacks run, so one that calls Send can use it.
    pending_bytes_ -= std::min(pending_bytes_, batch->bytes);
  }
  batch->result.success = success;
  if (!success && config_.diagnostic) {
    config_.diagnostic("producer batch failed project=" + batch->target.project + " logstore=" +
                       batch->target.logstore + " records=" + std::to_string(batch->records.size()) +
                       " attempts=" + std::to_string(batch->attempts) + " code=" + batch->result.LastCode() +
                       " msg=" + batch->result.LastMessage());
  }
  for (const auto& cb : batch->callbacks) {
    if (!cb) continue;
    try {
      if (success) cb->Success(batch->result);
      else cb->Fail(batch->result);
    } catch (const std::exception&) {
      // A failing callback must not end the sender.
    }
  }
}

bool Producer::IdleLocked() const { return open_.empty() && ready_.empty() && retrying_.empty() && in_flight_ == 0; }

errs::Error Producer::Close(std::chrono::milliseconds timeout) {
  auto timed_out = std::make_shared<bool>(false);
  std::shared_ptr<timer::Timer> limit;
  size_t left = 0;
  {
    std::unique_lock lk(mu_);
    if (closing_) return errs::New("producer closed");
    closing_ = true;
    while (!open_.empty()) SealLocked(BatchPtr(open_.begin()->second));
    // The limit runs on the configured clock, so the wait below has no time-out of its own. The
    // flag is shared because the timer may fire after Close has returned.
    limit = config_.clock->AfterFunc(timeout, [weak = self_, timed_out] {
      if (auto p = weak.lock()) {
        std::lock_guard inner(p->mu_);
        *timed_out = true;
        p->state_cv_.notify_all();
      }
    });
    state_cv_.wait(lk, [&] { return IdleLocked() || *timed_out; });
    // Counted before StopNow empties the queues.
    left = ready_.size() + retrying_.size() + in_flight_;
  }
  limit->Stop();
  StopNow();
  if (left == 0) return nullptr;
  if (config_.diagnostic) config_.diagnostic("producer closed with " + std::to_string(left) + " batches not sent");
  return errs::New("producer close timed out, " + std::to_string(left) + " batches not sent");
}

void Producer::StopNow() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    if (stopped_ && workers_.empty()) return;
    stopped_ = true;
    for (auto& [id, batch] : retrying_) {
      if (batch->timer) batch->timer->Stop();
    }
    for (auto& [key, batch] : open_) {
      if (batch->timer) batch->timer->Stop();
    }
    retrying_.clear();
    open_.clear();
    ready_.clear();
    workers.swap(workers_);
  }
  // Cancels requests in progress through the token that SendOnce passes along, so the joins below
  // need not wait for a slow answer.
  stop_.request_stop();
  work_cv_.notify_all();
  state_cv_.notify_all();
  for (auto& w : workers) {
    // A thread cannot join itself, so a sender whose callback stops the producer is detached.
    if (w.get_id() == std::this_thread::get_id()) w.detach();
    else w.join();
  }
  std::lock_guard lk(mu_);
  state_cv_.notify_all();
}

}  // namespace pc::clientlogsts
