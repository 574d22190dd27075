/*
 * A process-wide table maps "oid:" plus the trimmed object id to a slot shared by the owner's and
 * the waiters' handles. Release raises the slot before it erases the entry, so a caller arriving
 * in between joins a finished slot and gets its result at once. Waiters keep the slot alive
 * through their own pointer after the entry is gone.
 */
#include "export/api_impl/media/cas_inflight/inflight.h"

#include <unordered_map>

#include "compat/errcode/errcode.h"
#include "tools/text/text.h"

namespace pc::api_impl::media_cas_inflight {
namespace {

struct InflightTable {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<InflightSlot>> slots;
  std::function<void(const std::string&)> beforeWait;
};

// Never destroyed: workers may still release while the process exits.
InflightTable& table() {
  static auto* t = new InflightTable();
  return *t;
}

}  // namespace

errs::Error InflightSlot::wait() {
  std::unique_lock lock(mu_);
  // The predicate covers a raise that came before the wait, as well as spurious wakeups.
  cv_.wait(lock, [this] { return done_; });
  return err_;
}

bool InflightSlot::raise(errs::Error err) {
  {
    std::lock_guard lock(mu_);
    if (done_) return false;
    done_ = true;
    err_ = std::move(err);
  }
  cv_.notify_all();
  return true;
}

errs::Error InflightHandle::Wait() const {
  if (!slot_) return errcode::New(errcode::kMediaCas);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(table().mu);
    hook = table().beforeWait;
  }
  // The hook runs on a copy outside the table's lock, so it may acquire or release handles itself
  // without deadlocking.
  if (hook) hook(key_);
  return slot_->wait();
}

void InflightHandle::Release(errs::Error err) const {
  if (!slot_ || waited_) return;
  if (!slot_->raise(std::move(err)) || key_.empty()) return;
  std::lock_guard lock(table().mu);
  auto it = table().slots.find(key_);
  if (it != table().slots.end() && it->second == slot_) table().slots.erase(it);
}

InflightHandle acquireMediaCASInflight(std::string_view objectId) {
  const std::string_view id = text::TrimSpace(objectId);
  if (id.empty()) return InflightHandle("", std::make_shared<InflightSlot>(), false);
  std::string key = "oid:" + std::string(id);
  std::lock_guard lock(table().mu);
  auto [it, fresh] = table().slots.try_emplace(key, nullptr);
  if (!fresh) return InflightHandle(std::move(key), it->second, true);
  // The lock is still held since try_emplace, so no other caller can see the null slot.
  it->second = std::make_shared<InflightSlot>();
  return InflightHandle(std::move(key), it->second, false);
}

namespace testing_hooks {
void SetBeforeWait(std::function<void(const std::string& key)> hook) {
  std::lock_guard lock(table().mu);
  table().beforeWait = std::move(hook);
}
}  // namespace testing_hooks

}  // namespace pc::api_impl::media_cas_inflight
