// A node's provider list as stored in the shared key-value store (bucket "object_providers", key
// the node id). Writes are serialised so a forced write and an unforced one never interleave their
// check and write.
#pragma once

#include <string_view>

#include "export/api_impl/media/object_providers/provider_records.h"

namespace pc::api_impl::object_providers {

struct StoredProviders {
  ProviderList providers;
  bool present = false;  // the stored value could be read and decoded
};

StoredProviders loadProvidersSnapshot(std::string_view nodeId);

// Writes when forced or when no snapshot is present; nothing for a blank node id. A failed write is
// only logged: the memory still serves this process and the next fetch stores it again.
void persistProvidersSnapshot(std::string_view nodeId, const ProviderList& providers, bool force);

}  // namespace pc::api_impl::object_providers
