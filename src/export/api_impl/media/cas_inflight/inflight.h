// One owner at a time for the work on one media object (an import or a download): the first caller
// of an object id owns the work, later callers wait for it and take its result. The table's lock is
// held only to find, enter or remove a slot, never during file work.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::media_cas_inflight {

// The owner's result, raised once.
class InflightSlot {
 public:
  // Blocks until the owner released; the owner's error.
  errs::Error wait();
  // False when the slot was raised already (its first result stays).
  bool raise(errs::Error err);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  errs::Error err_;
};

class InflightHandle {
 public:
  InflightHandle() = default;
  InflightHandle(std::string key, std::shared_ptr<InflightSlot> slot, bool waited)
      : key_(std::move(key)), slot_(std::move(slot)), waited_(waited) {}

  bool waited() const { return waited_; }
  const std::string& key() const { return key_; }
  // A waiter blocks until the owner released and gets its error; 50132 for an empty handle.
  errs::Error Wait() const;
  // The owner hands its result to the waiters and leaves the table; a waiter's release does
  // nothing.
  void Release(errs::Error err) const;

 private:
  std::string key_;  // "" for a private slot (blank id): nothing in the table
  std::shared_ptr<InflightSlot> slot_;
  bool waited_ = false;
};

// A waiter handle when the object is claimed already, else an owner handle. A blank id gets an
// owner handle on a private slot that nobody else can meet.
InflightHandle acquireMediaCASInflight(std::string_view objectId);

namespace testing_hooks {
// Runs in Wait before a waiter blocks (tests order their threads by it); null removes it.
void SetBeforeWait(std::function<void(const std::string& key)> hook);
}  // namespace testing_hooks

}  // namespace pc::api_impl::media_cas_inflight
