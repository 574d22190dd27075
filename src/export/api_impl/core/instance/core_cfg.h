// The start-up selection of the host, kept by every core as its slot selection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pc::api_impl::core {

struct CoreCfg {
  int32_t loadType = 0;  // 0 cold start, 1 after sign-out, 2 switch node, 3 add node
  std::string selectNodeId;
  std::string selectAccountId;
  std::string selectSpaceId;
};
// Shared, not copied: the instance and the code that made it see the same selection. Read and
// written under the owning instance's lock.
using CoreCfgPtr = std::shared_ptr<CoreCfg>;

}  // namespace pc::api_impl::core
