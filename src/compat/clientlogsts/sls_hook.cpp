/*
 * Ships error log entries to the log service in the background. Until a producer runs, Fire
 * buffers entries and triggers ensureStarted, which gets a credential, ranks the log stores,
 * starts a producer on the fastest and flushes the buffer; after that Fire sends directly. Send
 * results come back through slsSendCb, and repeated failures make switchLogstore move to the next
 * ranked store. mu_ guards the state these paths share, while rebuilding_ admits one start or
 * switch at a time. Slow work runs on threads made by RunTask, which Shutdown stops and collects.
 */
#include "compat/clientlogsts/sls_hook.h"

#include <thread>

#include "compat/clientlogsts/digest.h"
#include "compat/clientlogsts/endpoint.h"
#include "compat/clientlogsts/own_log.h"
#include "compat/clientlogsts/record.h"
#include "compat/platform/transport/retry.h"
#include "vylog/biz/biz.h"

namespace pc::clientlogsts {
namespace {

// The result callback of one shipped entry. It holds the hook weakly: a hook that is gone has
// nothing left to count.
class slsSendCb final : public SendCallback {
 public:
  explicit slsSendCb(std::weak_ptr<SLSHook> hook) : hook_(std::move(hook)) {}
  void Success(const BatchResult&) override {
    // The locked pointer keeps the hook alive until the call returns.
    if (auto h = hook_.lock()) h->onSendSuccess();
  }
  void Fail(const BatchResult& result) override {
    if (auto h = hook_.lock()) h->onSendFail(&result);
  }

 private:
  std::weak_ptr<SLSHook> hook_;
};

}  // namespace

// Warn and the levels numbered above it are refused. Below that, missing app metadata allows
// shipping, and a negative LogLevel in it turns shipping off.
bool slsAllowsLevel(vylog::Level level) {
  if (static_cast<int>(level) >= static_cast<int>(vylog::Level::Warn)) return false;
  auto meta = biz::AppMetaSnapshot();
  return !meta || meta->LogLevel >= 0;
}

// Tasks and callbacks use shared_from_this and weak_from_this, which need a hook owned by a
// shared_ptr.
std::shared_ptr<SLSHook> SLSHook::Make(std::shared_ptr<ShipperParts> parts) {
  return std::shared_ptr<SLSHook>(new SLSHook(std::move(parts)));
}

SLSHook::SLSHook(std::shared_ptr<ShipperParts> parts)
    : parts_(std::move(parts)), backoff_(2, true, std::chrono::seconds(1), std::chrono::seconds(16)) {}

std::vector<vylog::Level> SLSHook::Levels() const {
  return {vylog::Level::Panic, vylog::Level::Fatal, vylog::Level::Error};
}

void SLSHook::Changed() { changed_.notify_all(); }

// Callers hold mu_, so the values belong to one moment.
SLSHook::State SLSHook::StateLocked() const {
  return {started_, preInit_.size(), preInitDrop_.load(), failCt_, rankIdx_, current_.Name, ranked_.size(),
          nextRetryAt_, backoff_.Attempt(), tasks_};
}

SLSHook::State SLSHook::Snapshot() const {
  std::lock_guard lk(mu_);
  return StateLocked();
}

// pred runs with mu_ held: it should judge by the State it is given and not call Snapshot, which
// locks mu_ itself.
bool SLSHook::WaitFor(const std::function<bool(const State&)>& pred, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return changed_.wait_for(lk, limit, [&] { return pred(StateLocked()); });
}

transport::CallCtx SLSHook::TaskCtx(std::chrono::seconds limit) const {
  return transport::CallCtx{nullptr, stop_.get_token(), std::chrono::steady_clock::now() + limit};
}

// Runs fn on a new thread whose closure holds the hook, so the hook outlives the work. counted
// picks the counter: tasks_ for starts and switches, closers_ for closing old producers, which
// Shutdown waits for at a later point. An exception from fn is logged here, since one leaving a
// thread would end the process.
void SLSHook::RunTask(std::function<void()> fn, bool counted) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto done = [this, counted, finished] {
    std::lock_guard lk(mu_);
    --(counted ? tasks_ : closers_);
    Changed();
  };
  auto body = [self = shared_from_this(), fn = std::move(fn), done, finished] {
    {
      ShipperScope own;
      try {
        fn();
      } catch (const std::exception& e) {
        processWarn("clientlogsts task failed err=%s stack=%s", e.what(), errs::StackText(errs::callers()));
      }
    }
    done();
    *finished = true;
  };
  std::vector<std::thread> ended;
  {
    std::lock_guard lk(mu_);
    // Shutdown sets shut_ before it takes mu_, so a task is either counted by the time Shutdown
    // looks or refused here.
    if (shut_) return;
    ++(counted ? tasks_ : closers_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      // Finished threads are gathered under the lock and joined after it. A task that calls
      // RunTask has not set its own flag yet, so it cannot end up joining itself.
      if (*it->finished) {
        ended.push_back(std::move(it->thread));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    try {
      threads_.push_back({std::thread(std::move(body)), finished});
    } catch (const std::exception& e) {
      --(counted ? tasks_ : closers_);
      processWarn("clientlogsts task not started err=%s", e.what());
    }
  }
  for (auto& t : ended) t.join();
}

SLSHook::~SLSHook() {
  // A task's closure may hold the last reference, in which case this destructor runs on that
  // task's thread, and a thread cannot join itself.
  for (auto& t : threads_) {
    if (t.thread.get_id() == std::this_thread::get_id() || !*t.finished) t.thread.detach();
    else t.thread.join();
  }
}

// Works in a fixed order: refuse new tasks, cancel running ones, stop the producers, then collect
// the threads. limit applies to each of the two waits, so 500 ms can mean a full second of
// waiting, plus the time Stop takes. A second call returns at once.
void SLSHook::Shutdown(std::chrono::milliseconds limit) {
  if (shut_.exchange(true)) return;
  // Tasks still using the network while the process tears down its TLS library would crash it.
  stop_.request_stop();
  std::unique_lock lk(mu_);
  // Closers are not waited for yet: they sit in Close on old producers, which are stopped only
  // below.
  changed_.wait_for(lk, limit, [&] { return tasks_ == 0; });
  std::vector<std::shared_ptr<Producer>> producers;
  if (producer_) producers.push_back(producer_);
  for (auto& weak : closing_) {
    if (auto p = weak.lock()) producers.push_back(std::move(p));
  }
  lk.unlock();
  // Called without mu_, because the send callbacks take it.
  for (auto& p : producers) p->Stop();
  lk.lock();
  const bool all_ended = changed_.wait_for(lk, limit, [&] { return tasks_ == 0 && closers_ == 0; });
  std::vector<TaskThread> threads;
  threads.swap(threads_);
  lk.unlock();
  for (auto& t : threads) {
    // Past their work, the threads only leave; one stuck beyond the limit (a name lookup cannot be
    // cancelled) is left behind.
    if ((all_ended || *t.finished) && t.thread.get_id() != std::this_thread::get_id()) t.thread.join();
    else t.thread.detach();
  }
}

errs::Error SLSHook::Fire(const vylog::Entry& entry, std::string_view) {
  // Nothing the shipper logs, on its own tasks or later through the business log, is shipped.
  if (shut_ || InsideShipper() || IsOwnLine(entry) || !slsAllowsLevel(entry.level)) return nullptr;
  const int64_t now = parts_->options.now_unix_ms();
  bool started = false;
  std::shared_ptr<Producer> producer;
  discovery::LogstoreEndpoint store;
  bool buffered = false;
  bool may_start = false;
  uint64_t dropped = 0;
  {
    // One lock covers the check and the buffering: an entry is either in preInit_ before started_
    // turns true, where the flush finds it, or goes straight to the producer.
    std::lock_guard lk(mu_);
    started = started_;
    if (started) {
      producer = producer_;
      store = current_;
    } else {
      // A full buffer keeps its oldest entries and drops the new one.
      if (preInit_.size() < kPreInitCap) {
        preInit_.push_back(entry);
        buffered = true;
      } else {
        dropped = ++preInitDrop_;
      }
      may_start = MayStartLocked(now);
      Changed();
    }
  }
  if (started) {
    if (!producer) {
      processWarn("clientlogsts fire skipped: started but producer nil");
      return nullptr;
    }
    if (auto err = send(*producer, store, entry)) {
      processWarn("clientlogsts send enqueue err=%v name=%s", err, store.Name);
      return err;
    }
    return nullptr;
  }
  // Reports drops 1, 50, 100 and so on, so a full buffer does not flood the log.
  if (!buffered && (dropped == 1 || dropped % 50 == 0)) {
    processWarn("clientlogsts preInit buffer full dropped=%d cap=%d", dropped, kPreInitCap);
  }
  // A start that is already running takes the buffered entry along.
  if (may_start && !rebuilding_.load()) RunTask([this] { ensureStarted(); }, true);
  return nullptr;
}

errs::Error SLSHook::send(Producer& producer, const discovery::LogstoreEndpoint& store, const vylog::Entry& entry) {
  LogRecord record = buildSLSLog(entry, parts_->query.Get().second);
  // Each entry gets its own callback, so one failed batch can call onSendFail many times; the time
  // gap there counts such a burst once.
  return producer.Send(store.Project, store.Logstore, "", "", std::move(record),
                       std::make_shared<slsSendCb>(weak_from_this()));
}

void SLSHook::ensureStarted() {
  if (rebuilding_.exchange(true)) return;
  // Clears the flag on every way out, including the early returns below; a flag left set would
  // block later starts and switches.
  struct Clear {
    SLSHook* h;
    ~Clear() {
      h->rebuilding_ = false;
      std::lock_guard lk(h->mu_);
      h->Changed();
    }
  } clear{this};
  {
    std::lock_guard lk(mu_);
    // Checked again because another start may have succeeded or failed since Fire asked.
    if (started_ || !MayStartLocked(parts_->options.now_unix_ms())) return;
  }
  processInfo("clientlogsts ensureStarted begin");
  const auto ctx = TaskCtx(kStartLimit);
  const auto [product, version] = parts_->query.Get();
  auto credential = parts_->credentials.EnsureCredential(ctx, product, version);
  if (!credential) return warnEnsureFail("ensure", credential.error());
  auto ranked = parts_->ranker.RankLogstores(ctx, credential->Logstores);
  if (!ranked) return warnEnsureFail("rank", ranked.error());
  if (auto err = startProducer(*ranked, 0)) return warnEnsureFail("producer", err);

  std::deque<vylog::Entry> pending;
  std::shared_ptr<Producer> producer;
  discovery::LogstoreEndpoint store;
  {
    std::lock_guard lk(mu_);
    backoff_.Reset();
    nextRetryAt_ = 0;
    pending.swap(preInit_);
    producer = producer_;
    store = current_;
    Changed();
  }
  processInfo("clientlogsts ensureStarted flush pending=%d name=%s", pending.size(), store.Name);
  for (const auto& entry : pending) {
    // A refused entry is logged and the rest still go out.
    if (auto err = send(*producer, store, entry)) processWarn("clientlogsts flush pending err=%v", err);
  }
}

// Records when the next start may come: at time 1,000,000 with a delay of 2 s, nextRetryAt_
// becomes 1,002,000. No timer is set here; buffered entries stay in preInit_ for a later attempt.
void SLSHook::warnEnsureFail(std::string_view stage, const errs::Error& err) {
  std::chrono::nanoseconds delay;
  double attempt = 0;
  {
    std::lock_guard lk(mu_);
    delay = backoff_.Duration();
    attempt = backoff_.Attempt();
    nextRetryAt_ = parts_->options.now_unix_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    Changed();
  }
  processWarn("clientlogsts start %s err=%v nextRetryIn=%v attempt=%.0f", stage, err,
              transport::DurationText(std::chrono::duration_cast<std::chrono::milliseconds>(delay)), attempt);
}

// Starts the producer for one ranked store before touching the current one, so a failed start
// leaves the old producer in service.
errs::Error SLSHook::startProducer(const Logstores& ranked, size_t position) {
  if (position >= ranked.size()) return errs::New("bad logstore index");
  const auto& store = ranked[position];
  ProducerConfig config;
  config.endpoint = normalizeEndpoint(store.Endpoint);
  config.region = store.RegionId;
  config.trust_pem = parts_->options.trust_pem;
  config.extra_trust_pem = parts_->options.extra_trust_pem;
  config.clock = parts_->options.clock;
  config.now_unix_ms = parts_->options.now_unix_ms;
  // Weak, because the hook owns the producer: a strong pointer in its configuration could keep
  // both alive for good.
  config.update_token = [weak = weak_from_this()]() -> std::expected<StsCredentials, errs::Error> {
    auto self = weak.lock();
    if (!self) return std::unexpected(errs::New("clientlogsts: hook gone"));
    return self->updateToken();
  };
  // The producer's diagnostics are error lines: the module keeps them from being shipped.
  config.diagnostic = [](const std::string& text) { processError("clientlogsts %s", text); };
  auto producer = Producer::Start(std::move(config));
  if (!producer) return producer.error();

  std::shared_ptr<Producer> old;
  {
    std::lock_guard lk(mu_);
    // Shutdown may have begun while the producer was starting; it would not find one put in place
    // now.
    if (shut_) return errs::New("clientlogsts: shut down");
    old = std::move(producer_);
    if (old) {
      std::erase_if(closing_, [](const std::weak_ptr<Producer>& w) { return w.expired(); });
      // Lets Shutdown still reach an old producer that is being closed.
      closing_.push_back(old);
    }
    producer_ = std::move(*producer);
    current_ = store;
    ranked_ = ranked;
    rankIdx_ = position;
    started_ = true;
    failCt_ = 0;
    Changed();
  }
  if (old) {
    // Closing may take up to kOldProducerCloseLimit, so it gets its own thread; the captured
    // pointer keeps the producer alive meanwhile.
    RunTask(
        [old] {
          if (auto err = old->Close(kOldProducerCloseLimit)) processWarn("clientlogsts old producer close err=%v", err);
        },
        false);
  }
  processInfo("clientlogsts producer started name=%s endpoint=%s project=%s logstore=%s region=%s", store.Name,
              normalizeEndpoint(store.Endpoint), store.Project, store.Logstore, store.RegionId);
  return nullptr;
}

std::expected<StsCredentials, errs::Error> SLSHook::updateToken() {
  const auto [product, version] = parts_->query.Get();
  auto credential = parts_->credentials.EnsureCredential(TaskCtx(kTokenLimit), product, version);
  if (!credential) {
    processWarn("clientlogsts updateToken fail err=%v", credential.error());
    return std::unexpected(credential.error());
  }
  processInfo("clientlogsts updateToken ok expirationAt=%d remainMs=%d", credential->ExpirationAt,
              credential->ExpirationAt - parts_->options.now_unix_ms());
  return StsCredentials{credential->AccessKeyId, credential->AccessKeySecret, credential->SecurityToken,
                        credential->ExpirationAt};
}

void SLSHook::onSendSuccess() {
  std::lock_guard lk(mu_);
  // Only failures without a success between them add up to a switch.
  failCt_ = 0;
  Changed();
}

void SLSHook::onSendFail(const BatchResult* result) {
  Logstores ranked;
  size_t idx = 0;
  discovery::LogstoreEndpoint store;
  int fail_count = 0;
  {
    std::lock_guard lk(mu_);
    const int64_t now = parts_->options.now_unix_ms();
    // Failures too close to the last counted one are neither counted nor logged. With a gap of
    // 1000, after one at 5000 another at 5900 is ignored and one at 6000 counts. Ignored ones do
    // not move failTs_, so a steady stream still counts.
    if (now - failTs_ < kFailCountGapMs) return;
    failTs_ = now;
    fail_count = ++failCt_;
    ranked = ranked_;
    idx = rankIdx_;
    store = current_;
    Changed();
  }
  std::string ak_md5;
  if (auto cached = parts_->credentials.MemoryCopy()) ak_md5 = md5Hex(cached->AccessKeyId);
  // No digest of the secret is logged: a digest of a secret is as good as the secret to a guesser.
  const std::string endpoint = normalizeEndpoint(store.Endpoint);
  if (result) {
    processWarn(
        "clientlogsts send fail name=%s code=%v msg=%v failCt=%d project=%s logstore=%s endpoint=%s region=%s "
        "akMD5=%s",
        store.Name, result->LastCode(), result->LastMessage(), fail_count, store.Project, store.Logstore, endpoint,
        store.RegionId, ak_md5);
  } else {
    processWarn("clientlogsts send fail name=%s failCt=%d project=%s logstore=%s endpoint=%s region=%s akMD5=%s",
                store.Name, fail_count, store.Project, store.Logstore, endpoint, store.RegionId, ak_md5);
  }
  if (fail_count < kFailsBeforeSwitch) return;
  // With three ranked stores, position 1 can still move to 2, but position 2 is the end: the list
  // does not wrap around.
  if (idx + 1 < ranked.size()) {
    RunTask([this, ranked = std::move(ranked), idx] { switchLogstore(ranked, idx); }, true);
  } else {
    processWarn("clientlogsts no more logstore to switch failCt=%d tried=%d", fail_count, ranked.size());
  }
}

// Needs from + 1 to be within ranked, which onSendFail checks beforehand; the log line below
// already indexes it.
void SLSHook::switchLogstore(Logstores ranked, size_t from) {
  if (rebuilding_.exchange(true)) {
    processInfo("clientlogsts switch skipped: rebuild in progress");
    return;
  }
  processInfo("clientlogsts switch logstore fromIdx=%d toIdx=%d name=%s", from, from + 1, ranked[from + 1].Name);
  // On failure failCt_ is not reset, so unless a send succeeds first, the next counted failure
  // tries the switch again.
  if (auto err = startProducer(ranked, from + 1)) processWarn("clientlogsts switch logstore err=%v", err);
  rebuilding_ = false;
  std::lock_guard lk(mu_);
  Changed();
}

}  // namespace pc::clientlogsts
