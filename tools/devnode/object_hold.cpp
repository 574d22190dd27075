// Held part requests of the object store: a test lets a PUT or GET reach the node and decides when
// it is answered. Each held request takes a ticket; a release frees the tickets taken so far, so a
// later round's holds wait for a release of their own.
#include "tools/devnode/object_store.h"

namespace pc::devnode {

bool ObjectStore::WaitHeld(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return hold_cv_.wait_for(lk, limit, [&] { return holding_ >= n; });
}

uint64_t ObjectStore::HeldSoFar() const {
  std::lock_guard lk(mu_);
  return tickets_;
}

void ObjectStore::ReleaseHeld() {
  {
    std::lock_guard lk(mu_);
    released_ = tickets_;
    ++hold_round_;
    for (auto& [part, script] : part_scripts_) script.hold = false;
  }
  hold_cv_.notify_all();
}

void ObjectStore::HoldRequest(uint64_t round) {
  std::unique_lock lk(mu_);
  // Scripted before a release that has happened since: that release let it go already.
  if (round != hold_round_) return;
  const uint64_t mine = ++tickets_;
  ++holding_;
  hold_cv_.notify_all();
  // Bounded, so a test that forgets to release still ends.
  hold_cv_.wait_for(lk, std::chrono::seconds(60), [&] { return released_ >= mine; });
  --holding_;
}

}  // namespace pc::devnode
