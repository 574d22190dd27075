// Held part requests of the object store: a test lets a PUT or GET reach the node and decides when
// it is answered.
#include "tools/devnode/object_store.h"

namespace pc::devnode {

bool ObjectStore::WaitHeld(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return hold_cv_.wait_for(lk, limit, [&] { return held_ >= n; });
}

void ObjectStore::ReleaseHeld() {
  {
    std::lock_guard lk(mu_);
    released_ = true;
  }
  hold_cv_.notify_all();
}

void ObjectStore::HoldRequest() {
  std::unique_lock lk(mu_);
  ++held_;
  hold_cv_.notify_all();
  // Bounded, so a test that forgets to release still ends.
  hold_cv_.wait_for(lk, std::chrono::seconds(60), [&] { return released_; });
}

}  // namespace pc::devnode
