// A cancel signal: closed once by whoever cancels, looked at by the transfer it belongs to between
// its steps. Closing twice is harmless.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace pc::api_impl::msg_upload {

class CancelSignal {
 public:
  // True when this call closed it.
  bool Close();
  bool Closed() const;
  // Blocks until closed or `limit` has passed; whether it is closed.
  bool WaitClosed(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};
using CancelSignalPtr = std::shared_ptr<CancelSignal>;

// Closed, or no signal given: a transfer without a signal is never cancelled.
inline bool isClosed(const CancelSignalPtr& signal) { return signal && signal->Closed(); }

}  // namespace pc::api_impl::msg_upload
