// A node's three service addresses: resolved from a node-search answer and the stored node record,
// applied to a core instance and written back into the record.
#pragma once

#include <optional>
#include <string_view>

#include "compat/platform/endpoints.h"
#include "compat/session/records.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::node {

// The record's addresses, replaced by non-blank texts of the raw answer (top level, then
// `payload`); blanks filled from `netInfo` (answer, payload, record); normalised. None when no
// address results. Either input may be missing.
std::optional<platform::EndpointConfig> resolveNodeEndpoints(std::string_view rawAnswer, const session::Json* node);

// Resolves; when something results sets the instance's endpoints (instance may be null) and
// writes them back into `node` (stored when it names a node). Otherwise changes nothing.
void applyNodeEndpointsTo(core::CoreInstance* inst, std::string_view rawAnswer, session::Json* node);

// When all three addresses are blank and the instance has a selected node, applies that node's
// stored record. True when the instance has an address afterwards.
bool hydrateEndpointsFromNodeKV(core::CoreInstance* inst);
// The addresses after hydrateEndpointsFromNodeKV; empty without instance.
platform::EndpointConfig endpointsOfInstance(core::CoreInstance* inst);

// Sets the record's three addresses and stores it; nothing for a record without node id.
void syncResolvedEndpointsToNode(session::Json& node, const platform::EndpointConfig& ep);

}  // namespace pc::api_impl::node
