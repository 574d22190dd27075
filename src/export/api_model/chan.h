// A close-once completion signal: Done any number of times from any thread, waiters wake once.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc::api_model {

class Chan {
 public:
  void Done() {
    uint32_t open = 0;
    if (isClosed_.compare_exchange_strong(open, 1)) isClosed_.notify_all();
  }
  void WaitDone() const {
    while (isClosed_.load() == 0) isClosed_.wait(0);
  }
  bool IsDone() const { return isClosed_.load() != 0; }

 private:
  std::atomic<uint32_t> isClosed_{0};
};

}  // namespace pc::api_model
