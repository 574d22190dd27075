/*
 * Works out a node's three service addresses and puts them on an instance. Candidates come from a
 * node record and a raw JSON answer; explicit address fields win, and netInfo lists fill the gaps.
 * The result is normalised, set on the instance and written back to the node record, so a later
 * start can resolve it from storage with an empty answer.
 */
#include "export/api_impl/core/node/endpoints.h"

#include "compat/session/node_records.h"
#include "export/api_impl/core/node/module_log.h"
#include "pkg/ccontext/trim.h"
#include "vylog/biz/biz.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::node {
namespace {

using ccontext::TrimSpace;
using session::Json;

// A missing key, a non-string value and a non-object parent all read as empty text, so malformed
// JSON fields count as absent.
std::string TextOf(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void OverrideFrom(const Json& obj, platform::EndpointConfig& ep) {
  for (auto [key, field] : {std::pair{"platformApiAddr", &platform::EndpointConfig::PlatformAPI},
                            std::pair{"imApiAddr", &platform::EndpointConfig::IMAPI},
                            std::pair{"imWsAddr", &platform::EndpointConfig::IMWS}}) {
    std::string v = TextOf(obj, key);
    // A blank value does not erase an address found in an earlier source.
    if (!TrimSpace(v).empty()) ep.*field = std::move(v);
  }
}

// The first non-blank `adr` of netInfo[list].
std::string FirstAddress(const Json* netInfo, const char* list) {
  if (!netInfo || !netInfo->is_object()) return {};
  auto it = netInfo->find(list);
  if (it == netInfo->end() || !it->is_array()) return {};
  for (const auto& pod : *it) {
    std::string adr = TrimSpace(TextOf(pod, "adr"));
    if (!adr.empty()) return adr;
  }
  return {};
}

const Json* NetInfoOf(const Json* obj) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find("netInfo");
  return it != obj->end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

// Later sources override earlier ones: node, then answer, then its payload. If the node has
// platformApiAddr a and the payload has b, b is used, and without an imApiAddr anywhere IMAPI
// becomes b as well. Returns nullopt only if all three addresses stay empty.
std::optional<platform::EndpointConfig> resolveNodeEndpoints(std::string_view rawAnswer, const Json* node) {
  platform::EndpointConfig ep;
  if (node && node->is_object()) OverrideFrom(*node, ep);
  // Declared outside the block because payload points into it and is used again further down.
  Json answer;
  const Json* payload = nullptr;
  if (!TrimSpace(rawAnswer).empty()) {
    answer = jsonx::ParseTree<Json>(rawAnswer);
    if (answer.is_object()) {
      OverrideFrom(answer, ep);
      if (auto it = answer.find("payload"); it != answer.end() && it->is_object()) {
        payload = &*it;
        OverrideFrom(*payload, ep);
      }
    }
  }
  ep.PlatformAPI = TrimSpace(ep.PlatformAPI);
  ep.IMAPI = TrimSpace(ep.IMAPI);
  ep.IMWS = TrimSpace(ep.IMWS);
  if (ep.PlatformAPI.empty() || ep.IMAPI.empty() || ep.IMWS.empty()) {
    // The first netInfo object found is used alone: answer, then payload, then node. The lists of
    // several sources are not merged.
    const Json* net = answer.is_object() ? NetInfoOf(&answer) : nullptr;
    if (!net) net = NetInfoOf(payload);
    if (!net) net = NetInfoOf(node);
    if (ep.PlatformAPI.empty()) {
      std::string adr = FirstAddress(net, "platform");
      if (!adr.empty()) ep.PlatformAPI = platform::NormalizeToMTLSPlatformURL(adr);
    }
    // Runs after the platform lookup so that an address found in netInfo also serves as the IMAPI
    // fallback.
    if (ep.IMAPI.empty()) ep.IMAPI = ep.PlatformAPI;
    if (ep.IMWS.empty()) {
      std::string adr = FirstAddress(net, "realtime");
      if (!adr.empty()) ep.IMWS = platform::NormalizeToMTLSWSURL(adr);
    }
  }
  if (ep.PlatformAPI.empty() && ep.IMAPI.empty() && ep.IMWS.empty()) return std::nullopt;
  return platform::NormalizeEndpoints(ep.PlatformAPI, ep.IMAPI, ep.IMWS);
}

void syncResolvedEndpointsToNode(Json& node, const platform::EndpointConfig& ep) {
  // A node without an id is left unchanged and is not saved.
  if (!node.is_object() || session::NodeIdOf(node).empty()) return;
  node["platformApiAddr"] = ep.PlatformAPI;
  node["imApiAddr"] = ep.IMAPI;
  node["imWsAddr"] = ep.IMWS;
  if (auto err = session::SaveNode(node)) {
    biz::ProcessWarn("", kModule, "persistNodeKV failed err=%v nodeId=%v", err, session::NodeIdOf(node));
  }
}

// Both targets are optional: without an instance the record is still updated, and without a node
// only the instance is. If nothing resolves, neither is touched.
void applyNodeEndpointsTo(core::CoreInstance* inst, std::string_view rawAnswer, Json* node) {
  const std::string nodeId = node ? session::NodeIdOf(*node) : std::string();
  auto ep = resolveNodeEndpoints(rawAnswer, node);
  if (!ep) {
    biz::ProcessWarn("", kModule, "server-node endpoints missing; wait for node search netInfo/addrs nodeId=%v",
                     nodeId);
    return;
  }
  if (inst) inst->setEndpoints(ep->PlatformAPI, ep->IMAPI, ep->IMWS);
  if (node) syncResolvedEndpointsToNode(*node, *ep);
  biz::ProcessInfo("", kModule, "server-node endpoints applied platformAPI=%v imAPI=%v imWS=%v nodeId=%v hasCore=%v",
                   ep->PlatformAPI, ep->IMAPI, ep->IMWS, nodeId, inst != nullptr);
}

bool hydrateEndpointsFromNodeKV(core::CoreInstance* inst) {
  if (!inst) return false;
  auto has = [](const platform::EndpointConfig& e) {
    return !TrimSpace(e.PlatformAPI).empty() || !TrimSpace(e.IMAPI).empty() || !TrimSpace(e.IMWS).empty();
  };
  // One non-blank address is enough to count as hydrated, so storage is not read and a partial set
  // is not completed here.
  if (has(inst->getEndpoints())) return true;
  const std::string nodeId = inst->selectNodeId();
  if (nodeId.empty()) return false;
  auto record = session::LoadNode(nodeId);
  if (!record) return false;
  applyNodeEndpointsTo(inst, "", &*record);
  // Asked again because a stored record may hold no usable address.
  return has(inst->getEndpoints());
}

platform::EndpointConfig endpointsOfInstance(core::CoreInstance* inst) {
  if (!inst) return {};
  // The result is ignored: if hydration fails, the instance's present endpoints are returned,
  // possibly empty.
  hydrateEndpointsFromNodeKV(inst);
  return inst->getEndpoints();
}

}  // namespace pc::api_impl::node
