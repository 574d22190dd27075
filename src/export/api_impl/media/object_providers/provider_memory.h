// The providers of every node seen in this process, and the download prefix table merged from
// them. One read-write lock covers the per-node memory, the merged table and the default prefix;
// readers get copies.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "export/api_impl/media/object_providers/provider_records.h"

namespace pc::api_impl::object_providers {

struct NodePrefixes {
  std::map<std::string, std::string> prefixByProvider;  // provider id -> its "default" download prefix
  std::string defaultPrefix;                            // of the kept provider with the lowest priority
  ProviderList providers;                               // copy of the whole list, disabled ones included
};

// Enabled providers with an id and a "default" prefix, in list order (a later one of the same id
// overwrites); ties of the lowest priority go to the earlier provider.
NodePrefixes buildNodeProviderPrefixes(const ProviderList& providers);

// Replaces the node's memory (a blank node id changes none) and rebuilds the merged table; the
// process-wide default prefix changes only to a non-empty one.
void applyProvidersToMemory(std::string_view nodeId, const ProviderList& providers);

bool providerMemoryReady(std::string_view nodeId);
// Empty when the node has no memory.
ProviderList cachedProviderList(std::string_view nodeId);

// The trimmed provider id's prefix from the merged table, else the process-wide default prefix;
// empty when nothing is known.
std::string lookupProviderPrefix(std::string_view providerId);

// Forgets every node, the table and the default prefix (tests start from nothing).
void clearProviderMemory();

}  // namespace pc::api_impl::object_providers
