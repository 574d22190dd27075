// The platform's record of one object-store provider and the stored snapshot of a node's list.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::object_providers {

// The only endpoint name the core reads.
inline constexpr const char* kDefaultEndpoint = "default";

struct objectProvider {
  std::string providerId;
  int32_t priority = 0;  // lower preferred
  bool enabled = false;
  std::map<std::string, std::string> endpoints;
  std::map<std::string, std::string> downloadUrlPrefixes;
  int64_t configVersion = 0;
  PC_JSONX_FIELDS(objectProvider, PC_JX(providerId), PC_JX(priority), PC_JX(enabled), PC_JX(endpoints),
                  PC_JX(downloadUrlPrefixes), PC_JX(configVersion))
};

using ProviderList = std::vector<objectProvider>;

// Stored whole under the node id; also the shape of the platform's list answer.
struct objectProvidersSnapshot {
  ProviderList providers;
  PC_JSONX_FIELDS(objectProvidersSnapshot, PC_JX(providers))
};

}  // namespace pc::api_impl::object_providers
