/*
 * Holds the installed lookup in one atomic pointer, so installing and asking may happen on
 * different threads.
 */
#include "export/pc_impl/active_core.h"

#include <atomic>

namespace pc::pc_impl {
namespace {
// Constant initialisation happens before any dynamic initialiser runs, so a lookup installed
// during load is not overwritten later.
constinit std::atomic<ActiveCoreSource> g_source{nullptr};
}  // namespace

void SetActiveCoreSource(ActiveCoreSource source) { g_source.store(source); }

ActiveCore GetActiveCore() {
  // Loaded once, so the null test and the call use the same pointer even if another thread swaps
  // it in between.
  auto source = g_source.load();
  return source ? source() : ActiveCore{};
}

}  // namespace pc::pc_impl
