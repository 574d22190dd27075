// An in-memory map shared between tasks. Single-key operations are atomic; the visiting
// operations work on a snapshot, so callbacks run without any lock and may use the cache.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pc::cache {

template <class K, class V>
class Cache {
 public:
  std::pair<V, bool> Load(const K& key) const {
    std::shared_lock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return {V{}, false};
    return {it->second, true};
  }

  void Store(const K& key, V value) {
    std::unique_lock lock(mu_);
    m_.insert_or_assign(key, std::move(value));
  }

  // The present value and true, or stores `value` and returns it with false.
  std::pair<V, bool> LoadOrStore(const K& key, V value) {
    std::unique_lock lock(mu_);
    auto [it, inserted] = m_.try_emplace(key, std::move(value));
    return {it->second, !inserted};
  }

  // Stores only when `approve` agrees; approval and store are two steps.
  void StoreWithFunc(const K& key, V value, const std::function<bool(const K&, const V&)>& approve) {
    if (approve && !approve(key, value)) return;
    Store(key, std::move(value));
  }

  // Stores each value under keyOf(value), in list order; later values win on equal keys.
  template <class KeyOf>
  void StoreAll(KeyOf&& keyOf, const std::vector<V>& values) {
    for (const V& v : values) Store(keyOf(v), v);
  }

  void Delete(const K& key) {
    std::unique_lock lock(mu_);
    m_.erase(key);
  }

  void DeleteCon(const std::function<bool(const K&, const V&)>& condition) {
    for (auto& [k, v] : Snapshot()) {
      if (condition(k, v)) Delete(k);
    }
  }

  void DeleteAll() {
    for (auto& [k, v] : Snapshot()) {
      (void)v;
      Delete(k);
    }
  }

  std::vector<V> RangeAll() const {
    std::vector<V> out;
    for (auto& [k, v] : Snapshot()) {
      (void)k;
      out.push_back(std::move(v));
    }
    return out;
  }

  std::vector<V> RangeCon(const std::function<bool(const K&, const V&)>& condition) const {
    std::vector<V> out;
    for (auto& [k, v] : Snapshot()) {
      if (condition(k, v)) out.push_back(std::move(v));
    }
    return out;
  }

 private:
  std::vector<std::pair<K, V>> Snapshot() const {
    std::shared_lock lock(mu_);
    return {m_.begin(), m_.end()};
  }

  mutable std::shared_mutex mu_;
  std::unordered_map<K, V> m_;
};

}  // namespace pc::cache
