/*
 * A mutex guards the closed flag. Close sets it before waking all waiters, and WaitClosed tests it
 * under the same mutex, so a close just before the wait is not missed.
 */
#include "export/api_impl/msg/upload/cancel_signal.h"

namespace pc::api_impl::msg_upload {

bool CancelSignal::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    closed_ = true;
  }
  cv_.notify_all();
  return true;
}

bool CancelSignal::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool CancelSignal::WaitClosed(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return closed_; });
}

}  // namespace pc::api_impl::msg_upload
