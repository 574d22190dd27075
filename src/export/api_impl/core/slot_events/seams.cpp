/*
 * Keeps three process-wide function pointers through which other areas supply their answers, each
 * with a fallback while none is installed. The pointers are atomic, so installing one may overlap
 * with calls from other threads.
 */
#include "export/api_impl/core/slot_events/seams.h"

#include <atomic>

#include "compat/platform/env.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::slot_events {
namespace {
std::atomic<LoginedEntryLookup> g_lookup{nullptr};
std::atomic<LoginSessionRemover> g_remover{nullptr};
std::atomic<DeviceIdSource> g_device{nullptr};
}  // namespace

void SetLoginedEntryLookup(LoginedEntryLookup lookup) { g_lookup.store(lookup); }
bool findLoginedEntry(std::string_view nodeId, std::string_view accountId) {
  // Loaded once, so the null test and the call use the same pointer even when another is stored in
  // between.
  auto lookup = g_lookup.load();
  return lookup ? lookup(nodeId, accountId) : true;
}

void SetLoginSessionRemover(LoginSessionRemover remover) { g_remover.store(remover); }
void removeLoginSession(std::string_view nodeId, std::string_view accountId) {
  if (auto remover = g_remover.load()) remover(nodeId, accountId);
}

void SetDeviceIdSource(DeviceIdSource source) { g_device.store(source); }
std::string currentDeviceId() {
  auto source = g_device.load();
  return ccontext::TrimSpace(source ? source() : platform::GetMachId());
}

}  // namespace pc::api_impl::slot_events
