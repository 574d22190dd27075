/*
 * Read access to the manager's slot map and active key. Every lookup takes the manager's mutex in
 * shared mode and hands back copies, so a caller keeps its own core pointers after the lock is
 * gone. The iterating helpers call back over such a snapshot, and the installer passes three of
 * these readers to other packages as plain function pointers.
 */
#include <algorithm>

#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/manager/manager_state.h"
#include "export/pc_impl/active_core.h"

namespace pc::api_impl::core_manager {

CorePtr GetActiveCore() {
  auto& m = theManager();
  std::shared_lock lock(m.mu);
  return _innerActiveCore(m);
}

std::string ActiveSlotKey() {
  auto& m = theManager();
  std::shared_lock lock(m.mu);
  return m.activeKey;
}

CorePtr safeFindCoreBySlot(std::string_view node, std::string_view account) {
  if (node.empty() || account.empty()) return nullptr;
  auto& m = theManager();
  std::shared_lock lock(m.mu);
  auto it = m.slots.find(makeCoreSlotKey(node, account));
  return it == m.slots.end() ? nullptr : it->second;
}

std::vector<CorePtr> snapshotCoresUnordered() {
  auto& m = theManager();
  std::shared_lock lock(m.mu);
  std::vector<CorePtr> out;
  for (const auto& [key, c] : m.slots) {
    // A slot may hold a null core; it is left out, so callers of the snapshot need no null check.
    if (c) out.push_back(c);
  }
  return out;
}

std::pair<CorePtr, std::vector<CorePtr>> snapshotCoresActiveFirst() {
  auto& m = theManager();
  std::shared_lock lock(m.mu);
  CorePtr active = _innerActiveCore(m);
  std::vector<CorePtr> others;
  for (const auto& [key, c] : m.slots) {  // std::map: ascending byte order of the keys
    // The active core is returned apart from the rest, so it is dropped here to keep it from being
    // visited twice.
    if (c && c != active) others.push_back(c);
  }
  return {active, others};
}

void safeForEachCore(const std::function<void(const CorePtr&)>& fn) {
  if (!fn) return;
  // The snapshot's lock is already released when the callback runs, so the callback may itself
  // take the manager's lock, even for writing.
  for (const auto& c : snapshotCoresUnordered()) fn(c);
}

void safeForEachCoreActiveFirst(const std::function<void(const CorePtr&)>& fn) {
  if (!fn) return;
  auto [active, others] = snapshotCoresActiveFirst();
  if (active) fn(active);
  for (const auto& c : others) fn(c);
}

std::string managerStateText() {
  auto& m = theManager();
  std::shared_lock lock(m.mu);
  return _innerStateText(m);
}

namespace {

pc_impl::ActiveCore ActiveForBoundary() {
  auto c = GetActiveCore();
  if (!c) return {};
  return {c, c->PtrText()};
}

}  // namespace

void InstallActiveCoreSource() {
  pc_impl::SetActiveCoreSource(&ActiveForBoundary);
  core::SetCoreSnapshotSource(&snapshotCoresUnordered);
  core::SetManagerStateSource(&managerStateText);
}

}  // namespace pc::api_impl::core_manager
