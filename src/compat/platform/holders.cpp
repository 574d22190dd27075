#include "compat/platform/holders.h"

#include <mutex>
#include <shared_mutex>

namespace pc::platform {
namespace {

struct IntHolder {
  mutable std::shared_mutex mu;
  int32_t value = 0;
  void Set(int32_t v) {
    std::unique_lock lock(mu);
    value = v;
  }
  int32_t Get() const {
    std::shared_lock lock(mu);
    return value;
  }
};

IntHolder& Lfc() {
  static IntHolder& h = *new IntHolder();  // never destroyed: read by tasks while the process exits
  return h;
}
IntHolder& NetStatus() {
  static IntHolder& h = *new IntHolder();  // never destroyed: read by tasks while the process exits
  return h;
}

struct Hook {
  std::mutex mu;
  std::function<void()> fn;
};
Hook& VersionHook() {
  static Hook& h = *new Hook();  // never destroyed: read by tasks while the process exits
  return h;
}

}  // namespace

void SetLfc(int32_t state) { Lfc().Set(state); }
int32_t GetLfc() { return Lfc().Get(); }
void SetAppNetStatus(int32_t status) { NetStatus().Set(status); }
int32_t GetAppNetStatus() { return NetStatus().Get(); }

void SetAppVersionUnavailableHook(std::function<void()> fn) {
  auto& h = VersionHook();
  std::lock_guard lock(h.mu);
  h.fn = std::move(fn);
}

void NoteAppVersionUnavailable(int code) {
  if (code != kAppVersionUnavailableCode) return;
  std::function<void()> fn;
  {
    auto& h = VersionHook();
    std::lock_guard lock(h.mu);
    fn = h.fn;
  }
  if (fn) fn();
}

}  // namespace pc::platform
