// Merges concurrent calls under one key: the first caller runs the function, callers arriving
// while it runs wait and receive the same value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pc::clientlogsts {

template <class T>
class SingleFlight {
 public:
  struct Outcome {
    T value;
    bool shared = false;  // the value served more than one caller
  };

  // `fn` must not throw.
  Outcome Do(const std::string& key, const std::function<T()>& fn) {
    std::unique_lock lk(mu_);
    if (auto it = calls_.find(key); it != calls_.end()) {
      auto call = it->second;
      ++call->waiters;
      changed_.notify_all();
      changed_.wait(lk, [&] { return call->value.has_value(); });
      return {*call->value, true};
    }
    auto call = std::make_shared<Call>();
    calls_.emplace(key, call);
    lk.unlock();
    T value = fn();
    lk.lock();
    call->value.emplace(value);
    calls_.erase(key);
    changed_.notify_all();
    return {std::move(value), call->waiters > 0};
  }

  // Waits until `n` callers wait for the running call of `key`; false when `limit` passed first.
  bool WaitForWaiters(const std::string& key, int n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return changed_.wait_for(lk, limit, [&] {
      auto it = calls_.find(key);
      return it != calls_.end() && it->second->waiters >= n;
    });
  }

 private:
  struct Call {
    std::optional<T> value;
    int waiters = 0;
  };
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Call>> calls_;
};

}  // namespace pc::clientlogsts
