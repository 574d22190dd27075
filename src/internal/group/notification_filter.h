// Keeps one action from running twice within a window: a least-recently-used map from key to the
// time the key was last let through, with a fixed capacity.
#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"

namespace pc::group {

class NotificationFilter {
 public:
  // Whether the action for `key` should run now; records the key when it should. The window
  // counts from the last call let through, not from the last duplicate.
  bool ShouldExecute(const std::string& key);

 private:
  friend std::expected<std::shared_ptr<NotificationFilter>, errs::Error> NewNotificationFilter(
      int64_t, timer::Duration, std::shared_ptr<timer::Clock>);
  NotificationFilter(size_t capacity, timer::Duration timeout, std::shared_ptr<timer::Clock> clock)
      : capacity_(capacity), timeout_(timeout), clock_(std::move(clock)) {}

  using Entry = std::pair<std::string, timer::TimePoint>;

  const size_t capacity_;
  const timer::Duration timeout_;
  const std::shared_ptr<timer::Clock> clock_;
  std::mutex lock_;              // guards the two members below
  std::list<Entry> recency_;     // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> data_;
};

// A capacity below 1 is refused (logged) rather than ending the process.
std::expected<std::shared_ptr<NotificationFilter>, errs::Error> NewNotificationFilter(
    int64_t capacity, timer::Duration window, std::shared_ptr<timer::Clock> clock = timer::DefaultClock());

}  // namespace pc::group
