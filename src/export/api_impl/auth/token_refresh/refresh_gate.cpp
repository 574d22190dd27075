// The per-slot single flight of refreshes.
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "compat/errcode/errcode.h"
#include "compat/session/records.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "pkg/executor/executor.h"
#include "vylog/vylog.h"

namespace pc::api_impl::token_refresh {
namespace {

// The state of one key's refreshes, with the fields below guarded by `mu`. `err` and `deadline`
// describe the latest refresh and stay in place until the next one starts.
struct tokenRefreshGate {
  std::mutex mu;
  std::condition_variable cond;
  bool refreshing = false;
  uint64_t epoch = 0;     // successful refreshes
  uint64_t finished = 0;  // finished refreshes, successful or not
  errs::Error err;
  timer::TimePoint deadline{};
};
using GatePtr = std::shared_ptr<tokenRefreshGate>;

// Creates the gate on first use, even for a mere query, and never erases it, so equal keys keep
// meeting at the same gate. The registry lock is released on return, before callers lock the gate
// itself.
GatePtr gate(const std::string& key) {
  static std::mutex registry_mu;
  static auto* registry = new std::map<std::string, GatePtr>();
  std::lock_guard lk(registry_mu);
  auto& g = (*registry)[key];
  if (!g) g = std::make_shared<tokenRefreshGate>();
  return g;
}

std::shared_mutex g_runner_mu;
// Never destroyed: tasks still running while the process exits read it.
std::function<void(std::function<void()>)>& runnerSlot() {
  static auto* slot = new std::function<void(std::function<void()>)>();
  return *slot;
}

// The runner is copied out and called without the lock, so it may take its time or even replace
// itself through SetBackgroundRunner without deadlock.
void RunInBackground(std::function<void()> fn) {
  std::function<void(std::function<void()>)> runner;
  {
    std::shared_lock lk(g_runner_mu);
    runner = runnerSlot();
  }
  if (runner) return runner(std::move(fn));
  auto err = executor::Go([fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      vylog::Error(nullptr, "token refresh background task failed", errs::NewWrapped(e.what()));
    }
  });
  if (err) vylog::Error(nullptr, "token refresh background task not started", err);
}

struct WaitOutcome {
  bool timedOut = false;
  errs::Error err;  // the refresh's result, or 50105 when timed out
};

// Waits for the running refresh to finish, at most until its overall deadline. `lk` holds g->mu.
WaitOutcome WaitFinish(const GatePtr& g, std::unique_lock<std::mutex>& lk) {
  // The wait is tied to this counter rather than to `refreshing`: if 4 was seen, 5 ends the wait
  // even when another refresh has set the flag again by then.
  const uint64_t seen = g->finished;
  const timer::TimePoint deadline = g->deadline;
  auto clock = timer::DefaultClock();
  std::shared_ptr<timer::Timer> wake;
  if (clock->Now() < deadline) {
    // The condition wait has no timeout of its own, so this timer wakes it at the deadline. Taking
    // the mutex in the callback keeps the notification from falling between a waiter's check and
    // its sleep.
    wake = clock->AfterFunc(deadline - clock->Now(), [g] {
      std::lock_guard l(g->mu);
      g->cond.notify_all();
    });
  }
  while (g->finished == seen && clock->Now() < deadline) g->cond.wait(lk);
  if (wake) wake->Stop();
  // A refresh that failed once its deadline had passed gave up on it: its waiters gave up too,
  // whichever of the two noticed first.
  const bool gaveUp = g->finished == seen || (g->err && clock->Now() >= deadline);
  if (gaveUp) return {true, errcode::New(errcode::kNetTransport)};
  return {false, g->err};
}

// The first caller for a key runs the refresh on its own thread with the gate unlocked; callers
// arriving meanwhile wait and share its result.
errs::Error RunSingleFlight(std::string_view operationId, PlatformSessionHost* host,
                            std::optional<uint64_t> seenEpoch) {
  if (!host) return errcode::New(errcode::kNotLoggedIn);
  GatePtr g = gate(slotRefreshKey(host));
  std::unique_lock lk(g->mu);
  // A caller that read epoch 3 and now finds 4 with nothing running has already been served, so no
  // request is made. While a refresh is running it joins that one instead.
  if (seenEpoch && g->epoch != *seenEpoch && !g->refreshing) return nullptr;
  if (g->refreshing) {
    auto waited = WaitFinish(g, lk);
    if (waited.timedOut) {
      vylog::Error(nullptr, "token refresh wait timed out", waited.err, {"tid", std::string(operationId)});
    }
    return waited.err;
  }
  // Flag, cleared error and deadline are set under one lock, so a caller that sees `refreshing`
  // also reads the deadline of that same refresh.
  g->refreshing = true;
  g->err = nullptr;
  g->deadline = timer::DefaultClock()->Now() + kRefreshOverallDeadline.Get();
  const timer::TimePoint deadline = g->deadline;
  lk.unlock();

  errs::Error err;
  // An exception becomes an ordinary error so that the block below still runs; otherwise
  // `refreshing` would stay set and later callers would wait for a refresh that never finishes.
  try {
    err = refreshAccessTokenOn(operationId, host, deadline);
  } catch (const std::exception& e) {
    err = errs::NewWrapped("token refresh failed", {"panic", e.what()});
    vylog::Error(nullptr, "refreshAccessToken failed", err, {"tid", std::string(operationId)});
  }

  lk.lock();
  // Only a success moves the epoch, whereas `finished` moves on failure too, which is what
  // releases the waiters. Both change under the same lock as the result.
  if (!err) ++g->epoch;
  g->refreshing = false;
  g->err = err;
  ++g->finished;
  g->cond.notify_all();
  lk.unlock();

  if (!err) {
    // The background task holds no ownership, so a host destroyed before it runs is simply
    // skipped. An already expired pointer means the host is not owned by a shared_ptr; it is then
    // used directly, while the caller's pointer is still valid.
    std::weak_ptr<PlatformSessionHost> weak = host->weak_from_this();
    std::string tid(operationId);
    if (weak.expired()) {
      longConnEnsureReadPump(host, tid);
    } else {
      RunInBackground([weak, tid] {
        if (auto h = weak.lock()) longConnEnsureReadPump(h.get(), tid);
      });
    }
  }
  return err;
}

}  // namespace

// Node "n1" and account "a1" give "n1_a1", so instances on the same slot share one gate. If either
// is blank the key is built from the host's address, which keeps such instances apart.
std::string slotRefreshKey(const PlatformSessionHost* host) {
  if (!host) return "_";
  const std::string node = session::TrimSpace(host->SelectNodeId());
  const std::string account = platform_session::RoutingAccountId(host);
  if (!node.empty() && !account.empty()) return node + "_" + account;
  char buf[32];
  std::snprintf(buf, sizeof buf, "inst-%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(host)));
  return buf;
}

errs::Error refreshTokenSingleFlightFor(std::string_view operationId, PlatformSessionHost* host) {
  return RunSingleFlight(operationId, host, std::nullopt);
}

errs::Error refreshTokenSingleFlightSince(std::string_view operationId, PlatformSessionHost* host,
                                          uint64_t seenEpoch) {
  return RunSingleFlight(operationId, host, seenEpoch);
}

errs::Error waitTokenRefreshIfNeededFor(PlatformSessionHost* host) {
  if (!host) return nullptr;
  GatePtr g = gate(slotRefreshKey(host));
  std::unique_lock lk(g->mu);
  if (!g->refreshing) return nullptr;
  // The refresh's own failure belongs to its callers; a waiter only reports that it gave up.
  auto waited = WaitFinish(g, lk);
  return waited.timedOut ? waited.err : nullptr;
}

// Meant to be read before a token is used and handed to refreshTokenSingleFlightSince later. A
// failed refresh leaves the number alone, so the next caller can still start one.
uint64_t getTokenRefreshEpochFor(const PlatformSessionHost* host) {
  if (!host) return 0;
  GatePtr g = gate(slotRefreshKey(host));
  std::lock_guard lk(g->mu);
  return g->epoch;
}

// A snapshot: the answer can be outdated as soon as the lock is released.
bool isTokenRefreshingFor(const PlatformSessionHost* host) {
  if (!host) return false;
  GatePtr g = gate(slotRefreshKey(host));
  std::lock_guard lk(g->mu);
  return g->refreshing;
}

// An empty function brings back the executor path of RunInBackground.
void SetBackgroundRunner(std::function<void(std::function<void()>)> fn) {
  std::unique_lock lk(g_runner_mu);
  runnerSlot() = std::move(fn);
}

}  // namespace pc::api_impl::token_refresh
