/*
 * Stores each node's provider list as JSON in the key-value store and reads it back. Writers are
 * serialised by one mutex; loading takes no lock, which lets the writer call it while holding that
 * mutex.
 */
#include "export/api_impl/media/object_providers/provider_snapshot.h"

#include <mutex>
#include <string>

#include "compat/kv/kv.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::object_providers {
namespace {

std::mutex& snapshotWriteMu() {
  static auto* mu = new std::mutex();  // never destroyed: written from tasks that may outlive statics
  return *mu;
}

}  // namespace

StoredProviders loadProvidersSnapshot(std::string_view nodeId) {
  const std::string node = text::Trimmed(nodeId);
  if (node.empty()) return {};
  objectProvidersSnapshot snap;
  // Any read error counts as no snapshot.
  if (kv::GetJSON(kv::kScopeObjectProviders, node, snap)) return {};
  return {std::move(snap.providers), true};
}

void persistProvidersSnapshot(std::string_view nodeId, const ProviderList& providers, bool force) {
  const std::string node = text::Trimmed(nodeId);
  if (node.empty()) return;
  std::lock_guard lock(snapshotWriteMu());
  // Checked under the lock, so of two unforced writers the second sees the first one's list and
  // leaves it.
  if (!force && loadProvidersSnapshot(node).present) return;
  // A failed write is only logged; the caller is not told.
  if (auto err = kv::PutJSON(kv::kScopeObjectProviders, node, objectProvidersSnapshot{providers})) {
    vylog::Warn(nullptr, "providers snapshot write failed nodeId=" + node, err);
  }
}

}  // namespace pc::api_impl::object_providers
