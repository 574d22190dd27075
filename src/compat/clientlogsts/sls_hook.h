// The hook on the process logger that ships panic, fatal and error entries to the log service.
// Until a producer runs it keeps up to 64 entries; a start obtains credentials and the permitted
// log stores, ranks the stores and starts a producer for the fastest. Failed starts back off (1 s,
// then random up to 2, 4, 8 and 16 s); the next start is tried by the first entry after the pause.
// Five failed batches, counted at most once a second, move shipping to the next store.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "compat/clientlogsts/producer.h"
#include "compat/clientlogsts/shipper_parts.h"
#include "pkg/util/backoff.h"
#include "vylog/logger.h"

namespace pc::clientlogsts {

inline constexpr size_t kPreInitCap = 64;
inline constexpr int64_t kFailCountGapMs = 1000;
inline constexpr int kFailsBeforeSwitch = 5;
inline constexpr std::chrono::seconds kStartLimit{25};
inline constexpr std::chrono::seconds kTokenLimit{20};
inline constexpr std::chrono::milliseconds kOldProducerCloseLimit{100};

// Whether an entry at `level` may be shipped: panic, fatal and error, and nothing while the host's
// log level is negative.
bool slsAllowsLevel(vylog::Level level);

class SLSHook final : public vylog::Hook, public std::enable_shared_from_this<SLSHook> {
 public:
  static std::shared_ptr<SLSHook> Make(std::shared_ptr<ShipperParts> parts);
  ~SLSHook() override;

  errs::Error Fire(const vylog::Entry& entry, std::string_view line) override;
  std::vector<vylog::Level> Levels() const override;

  // The credential callback of the producer.
  std::expected<StsCredentials, errs::Error> updateToken();
  // The outcome of a batch that held a shipped entry.
  void onSendSuccess();
  void onSendFail(const BatchResult* result);

  // What the hook is doing, for tests and diagnostics.
  struct State {
    bool started = false;
    size_t pending = 0;        // entries waiting for the first start
    uint64_t dropped = 0;      // entries lost before the first start
    int failCt = 0;
    size_t rankIdx = 0;
    std::string current;       // name of the store in use
    size_t ranked = 0;         // stores it was chosen from
    int64_t nextRetryAt = 0;   // Unix milliseconds; 0: none
    double startFailures = 0;  // the back-off attempt counter
    size_t tasks = 0;          // start and switch tasks running
  };
  State Snapshot() const;
  // Ends shipping for good (process exit): nothing is shipped or started any more, running tasks
  // are cancelled and waited for up to `limit`, and every producer is stopped.
  void Shutdown(std::chrono::milliseconds limit);
  // Waits until `pred` holds for the state; false when `limit` passed first.
  bool WaitFor(const std::function<bool(const State&)>& pred, std::chrono::milliseconds limit);

 private:
  explicit SLSHook(std::shared_ptr<ShipperParts> parts);

  void ensureStarted();
  void warnEnsureFail(std::string_view stage, const errs::Error& err);
  errs::Error startProducer(const Logstores& ranked, size_t position);
  errs::Error send(Producer& producer, const discovery::LogstoreEndpoint& store, const vylog::Entry& entry);
  void switchLogstore(Logstores ranked, size_t from);
  // Runs `fn` on a thread of its own under the shipper's guard; a failure is logged.
  void RunTask(std::function<void()> fn, bool counted);
  transport::CallCtx TaskCtx(std::chrono::seconds limit) const;
  void Changed();
  State StateLocked() const;
  bool MayStartLocked(int64_t now) const { return nextRetryAt_ == 0 || nextRetryAt_ <= now; }

  const std::shared_ptr<ShipperParts> parts_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::shared_ptr<Producer> producer_;
  discovery::LogstoreEndpoint current_;
  Logstores ranked_;
  size_t rankIdx_ = 0;
  bool started_ = false;
  int failCt_ = 0;
  int64_t failTs_ = 0;
  std::deque<vylog::Entry> preInit_;
  std::atomic<uint64_t> preInitDrop_{0};
  std::atomic<bool> rebuilding_{false};
  util::Backoff backoff_;
  int64_t nextRetryAt_ = 0;
  size_t tasks_ = 0;
  size_t closers_ = 0;  // tasks closing a replaced producer
  // Task threads are joined once finished: a thread still ending while the process exits would
  // leave its TLS state to the library's exit clean-up.
  struct TaskThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<TaskThread> threads_;
  std::vector<std::weak_ptr<Producer>> closing_;
  std::atomic<bool> shut_{false};
  std::stop_source stop_;
};

}  // namespace pc::clientlogsts
