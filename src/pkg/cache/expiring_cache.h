// An in-memory map whose entries expire: each entry lives for the cache's default lifetime or one of
// its own. Expired entries read as absent at once and leave the map at the next sweep, which runs
// periodically on a clock once started. Every entry that leaves the map by Delete or by a sweep is
// handed to the eviction callback, which runs outside the cache's lock and may use the cache.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pkg/cache/periodic_sweep.h"
#include "pkg/timer/clock.h"

namespace pc::cache {

struct ExpiringCacheOptions {
  // Lifetime of entries set without one of their own; zero or less: they never expire.
  timer::Duration defaultLifetime{};
  // Time between sweeps; zero or less: never swept (expired entries still read as absent).
  timer::Duration sweepInterval{};
  // The default clock when empty.
  std::shared_ptr<timer::Clock> clock;
};

template <class K, class V>
class ExpiringCache {
 public:
  using EvictedFn = std::function<void(const K&, const V&)>;
  // The expiry of an entry that never expires.
  static constexpr timer::TimePoint kNever = timer::TimePoint::max();

  explicit ExpiringCache(ExpiringCacheOptions options)
      : defaultLifetime_(options.defaultLifetime),
        sweepInterval_(options.sweepInterval),
        clock_(options.clock ? std::move(options.clock) : timer::DefaultClock()) {}
  ~ExpiringCache() { StopSweeping(); }
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;

  // Sets with the default lifetime; replacing an entry evicts nothing.
  void Set(const K& key, V value) { Set(key, std::move(value), defaultLifetime_); }
  // Sets with a lifetime of its own (zero or less: never expires).
  void Set(const K& key, V value, timer::Duration lifetime) {
    const timer::TimePoint expires = lifetime > timer::Duration::zero() ? clock_->Now() + lifetime : kNever;
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(key, Entry{std::move(value), expires});
  }

  // The live value; none when absent or expired.
  std::optional<V> Get(const K& key) const {
    auto found = GetWithExpiration(key);
    if (!found) return std::nullopt;
    return std::move(found->first);
  }

  // The live value with its expiry (kNever for an entry that never expires).
  std::optional<std::pair<V, timer::TimePoint>> GetWithExpiration(const K& key) const {
    const timer::TimePoint now = clock_->Now();
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || Expired(it->second, now)) return std::nullopt;
    return std::make_pair(it->second.value, it->second.expires);
  }

  // Removes the entry (live or expired but not swept yet) and hands it to the eviction callback.
  void Delete(const K& key) {
    std::optional<Entry> removed;
    EvictedFn evicted;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return;
      removed = std::move(it->second);
      entries_.erase(it);
      evicted = evicted_;
    }
    if (evicted) evicted(key, removed->value);
  }

  // The sweep: removes every expired entry, then hands each to the eviction callback.
  void DeleteExpired() {
    std::vector<std::pair<K, V>> removed;
    EvictedFn evicted;
    const timer::TimePoint now = clock_->Now();
    {
      std::lock_guard lock(mu_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (Expired(it->second, now)) {
          removed.emplace_back(it->first, std::move(it->second.value));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      evicted = evicted_;
    }
    if (!evicted) return;
    for (const auto& [k, v] : removed) evicted(k, v);
  }

  void OnEvicted(EvictedFn fn) {
    std::lock_guard lock(mu_);
    evicted_ = std::move(fn);
  }

  // Entries held, expired ones not swept yet included.
  size_t ItemCount() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

  // Starts the periodic sweep on a thread named "<tag>-<role>"; nothing when it runs already, was
  // stopped, or the cache has no sweep interval.
  void StartSweeping(std::string_view tag, std::string_view role) {
    std::lock_guard lock(sweepMu_);
    if (sweep_ || sweepStopped_ || sweepInterval_ <= timer::Duration::zero()) return;
    sweep_ = std::make_unique<PeriodicSweep>(clock_, sweepInterval_, tag, role, [this] { DeleteExpired(); });
  }

  // Ends the sweep for good; a sweep in progress finishes first (unless this is called from the
  // eviction callback of that sweep).
  void StopSweeping() {
    std::unique_ptr<PeriodicSweep> sweep;
    {
      std::lock_guard lock(sweepMu_);
      sweepStopped_ = true;
      sweep = std::move(sweep_);
    }
    if (sweep) sweep->Stop();
  }

  bool Sweeping() const {
    std::lock_guard lock(sweepMu_);
    return sweep_ != nullptr;
  }

 private:
  struct Entry {
    V value;
    timer::TimePoint expires;
  };
  static bool Expired(const Entry& e, timer::TimePoint now) { return e.expires != kNever && now >= e.expires; }

  const timer::Duration defaultLifetime_;
  const timer::Duration sweepInterval_;
  const std::shared_ptr<timer::Clock> clock_;
  mutable std::mutex mu_;
  std::unordered_map<K, Entry> entries_;
  EvictedFn evicted_;
  mutable std::mutex sweepMu_;
  bool sweepStopped_ = false;
  std::unique_ptr<PeriodicSweep> sweep_;
};

}  // namespace pc::cache
