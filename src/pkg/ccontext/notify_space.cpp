#include "pkg/ccontext/notify_space.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "pkg/ccontext/trim.h"
#include "pkg/executor/executor.h"

namespace pc::ccontext {
namespace {

std::atomic<uint64_t> g_nextTaskId{1};

std::mutex g_mu;
std::unordered_map<uint64_t, std::string>& Table() {
  static auto* t = new std::unordered_map<uint64_t, std::string>();
  return *t;
}

// Drops the task's entry when its thread ends, so a binding that was left behind cannot outlive
// the task that made it.
struct TaskSlot {
  uint64_t id = g_nextTaskId.fetch_add(1);
  ~TaskSlot() {
    std::lock_guard lock(g_mu);
    Table().erase(id);
  }
};

std::optional<std::string> Lookup(uint64_t id) {
  std::lock_guard lock(g_mu);
  auto& t = Table();
  auto it = t.find(id);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace

uint64_t CurrentTaskId() {
  thread_local TaskSlot slot;
  return slot.id;
}

void BindNotifySpace(std::string_view spaceId) {
  std::string id = TrimSpace(spaceId);
  if (id.empty()) return;
  // Executor threads outlive their tasks: what a task left bound is removed when it ends.
  static const bool unbindAtTaskEnd = (executor::AtTaskEnd(&UnbindNotifySpace), true);
  (void)unbindAtTaskEnd;
  uint64_t task = CurrentTaskId();
  std::lock_guard lock(g_mu);
  Table()[task] = std::move(id);
}

void UnbindNotifySpace() {
  uint64_t task = CurrentTaskId();
  std::lock_guard lock(g_mu);
  Table().erase(task);
}

std::string NotifySpaceOfG() {
  auto v = Lookup(CurrentTaskId());
  return v ? TrimSpace(*v) : std::string();
}

NotifySpaceBinding::NotifySpaceBinding(std::string_view spaceId) {
  if (TrimSpace(spaceId).empty()) return;
  previous_ = Lookup(CurrentTaskId());
  BindNotifySpace(spaceId);
  bound_ = true;
}

NotifySpaceBinding::~NotifySpaceBinding() {
  if (!bound_) return;
  if (previous_) {
    BindNotifySpace(*previous_);
  } else {
    UnbindNotifySpace();
  }
}

}  // namespace pc::ccontext
