// The host's node search: asks the node-search service for a node by its identifier, applies and
// stores the node's addresses and selects the node on the calling core.
#pragma once

#include <string>

#include "compat/discovery/client.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core_ops {

void SearchNodeById(const core::Core* c, const std::string& params, const std::string& tId,
                    const api_intf::RltCallbackPtr& cb);

// The node-search client the search uses; null restores the process-wide client. The client must
// outlive every search started while it is set.
void SetNodeSearchClient(discovery::Client* client);

}  // namespace pc::api_impl::core_ops
