/*
 * Holds the provider lists by node in one process-wide table and answers download prefix lookups
 * from a merged view. Applying a list reduces it to prefixes, replaces that node's entry and
 * rebuilds the merged map under the exclusive lock. Readers take the shared lock and return
 * copies, so nothing they hold points into the table.
 */
#include "export/api_impl/media/object_providers/provider_memory.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "tools/text/text.h"

namespace pc::api_impl::object_providers {
namespace {

struct NodeMemory {
  NodePrefixes prefixes;
  bool ready = false;
  // Needed because the node map is sorted by id and does not remember when an entry was applied.
  uint64_t appliedSeq = 0;  // order of application across nodes
};

struct ProviderTable {
  std::shared_mutex mu;
  std::map<std::string, NodeMemory> nodes;
  std::map<std::string, std::string> merged;
  std::string defaultPrefix;
  uint64_t nextSeq = 0;
};

ProviderTable& table() {
  static auto* t = new ProviderTable();  // never destroyed: downloads may read it while the process exits
  return *t;
}

}  // namespace

NodePrefixes buildNodeProviderPrefixes(const ProviderList& providers) {
  NodePrefixes out;
  // The full list is kept beside the prefixes for cachedProviderList, so the filter below does not
  // affect what that returns.
  out.providers = providers;
  bool haveDefault = false;
  int32_t defaultPriority = 0;
  for (const auto& p : providers) {
    const std::string id = text::Trimmed(p.providerId);
    if (!p.enabled || id.empty()) continue;
    auto it = p.downloadUrlPrefixes.find(kDefaultEndpoint);
    const std::string prefix = it == p.downloadUrlPrefixes.end() ? std::string() : text::Trimmed(it->second);
    if (prefix.empty()) continue;
    out.prefixByProvider[id] = prefix;
    // haveDefault lets the first kept provider in whatever its priority, even a negative or very
    // large one. After that only a strictly lower value replaces it: 3, 1, 1 takes the prefix of
    // the second.
    if (!haveDefault || p.priority < defaultPriority) {
      haveDefault = true;
      defaultPriority = p.priority;
      out.defaultPrefix = prefix;
    }
  }
  return out;
}

void applyProvidersToMemory(std::string_view nodeId, const ProviderList& providers) {
  // Built before the lock is taken, so readers are not held up by the copying and trimming.
  NodePrefixes built = buildNodeProviderPrefixes(providers);
  const std::string node = text::Trimmed(nodeId);
  auto& t = table();
  std::unique_lock lock(t.mu);
  // Copied out now because built is moved from on the next line.
  const std::string newDefault = built.defaultPrefix;
  // With a blank node nothing is stored, yet the merge still runs and the default prefix may still
  // change.
  if (!node.empty()) t.nodes[node] = NodeMemory{std::move(built), true, ++t.nextSeq};
  // Nodes are merged in the order they were applied: when two list one provider with different
  // prefixes, the node applied last wins.
  std::vector<const NodeMemory*> byApply;
  byApply.reserve(t.nodes.size());
  // The pointers stay valid because the map is not modified again while the lock is held.
  for (const auto& [id, mem] : t.nodes) byApply.push_back(&mem);
  // If node b is applied first (1) and node a second (2), a's prefix wins for a shared provider;
  // applying b again gives it 3, and b wins.
  std::sort(byApply.begin(), byApply.end(),
            [](const NodeMemory* a, const NodeMemory* b) { return a->appliedSeq < b->appliedSeq; });
  // Starting from nothing drops providers that no node lists any more.
  t.merged.clear();
  for (const NodeMemory* mem : byApply) {
    for (const auto& [provider, prefix] : mem->prefixes.prefixByProvider) {
      if (!provider.empty() && !prefix.empty()) t.merged[provider] = prefix;
    }
  }
  // A list without a usable default leaves the earlier one standing, possibly from another node.
  if (!newDefault.empty()) t.defaultPrefix = newDefault;
}

bool providerMemoryReady(std::string_view nodeId) {
  const std::string node = text::Trimmed(nodeId);
  auto& t = table();
  std::shared_lock lock(t.mu);
  auto it = t.nodes.find(node);
  return it != t.nodes.end() && it->second.ready;
}

ProviderList cachedProviderList(std::string_view nodeId) {
  const std::string node = text::Trimmed(nodeId);
  auto& t = table();
  std::shared_lock lock(t.mu);
  auto it = t.nodes.find(node);
  return it == t.nodes.end() ? ProviderList{} : it->second.prefixes.providers;
}

std::string lookupProviderPrefix(std::string_view providerId) {
  const std::string id = text::Trimmed(providerId);
  auto& t = table();
  std::shared_lock lock(t.mu);
  if (auto it = t.merged.find(id); it != t.merged.end()) return it->second;
  // An unknown or blank id ends here as well, so a non-empty result does not prove that the
  // provider is known.
  return t.defaultPrefix;
}

// nextSeq keeps counting; only the relative order matters, so later entries still sort correctly.
void clearProviderMemory() {
  auto& t = table();
  std::unique_lock lock(t.mu);
  t.nodes.clear();
  t.merged.clear();
  t.defaultPrefix.clear();
}

}  // namespace pc::api_impl::object_providers
