/*
 * Decides whether a keyed action may run, using a recency list and a map of iterators into it.
 * Each map entry points at the list node with the same key, and both change under one lock.
 */
#include "internal/group/notification_filter.h"

#include "vylog/vylog.h"

namespace pc::group {

std::expected<std::shared_ptr<NotificationFilter>, errs::Error> NewNotificationFilter(
    int64_t capacity, timer::Duration window, std::shared_ptr<timer::Clock> clock) {
  if (capacity < 1) {
    errs::Error err = errs::New("notification filter capacity must be at least 1", {"capacity", capacity});
    vylog::Error(nullptr, "NewNotificationFilter failed", err);
    return std::unexpected(err);
  }
  if (!clock) clock = timer::DefaultClock();
  return std::shared_ptr<NotificationFilter>(
      new NotificationFilter(static_cast<size_t>(capacity), window, std::move(clock)));
}

bool NotificationFilter::ShouldExecute(const std::string& key) {
  std::lock_guard lock(lock_);
  const timer::TimePoint now = clock_->Now();
  if (auto it = data_.find(key); it != data_.end()) {
    recency_.splice(recency_.begin(), recency_, it->second);  // a lookup counts as a use
    // With a 10 s window, a key let through at 0 s is held back at 4 s and at exactly 10 s; at 11
    // s it passes and the window restarts.
    if (now - it->second->second <= timeout_) return false;
    it->second->second = now;
    return true;
  }
  if (data_.size() >= capacity_) {
    // The map entry goes first, because its key is read from the list node that pop_back destroys.
    data_.erase(recency_.back().first);
    recency_.pop_back();
  }
  recency_.emplace_front(key, now);
  data_.emplace(key, recency_.begin());
  return true;
}

}  // namespace pc::group
