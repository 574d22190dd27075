/*
 * Looks up a node by id through the discovery client and makes it the selected node of the calling
 * core. searchNode works in a fixed order: decode and normalise the id, send the request, turn
 * failures into host errors, check the answer, then apply the addresses, store the node and bind
 * the selection. Those last steps start only once the answer is accepted, so a failed search
 * leaves node list, addresses and selection as they were. SearchNodeById adds the guard, the task
 * and the callback.
 */
#include "export/api_impl/core/ops/node_search.h"

#include <atomic>
#include <chrono>
#include <optional>

#include "compat/discovery/errors.h"
#include "compat/errcode/errcode.h"
#include "compat/platform/env.h"
#include "compat/session/records.h"
#include "compat/vymodel/node.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/node/endpoints.h"
#include "export/api_impl/core/node/node_list.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/session_persist/login_prefill.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/core/startup/snapshot/app_cfg_snapshot.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/ccontext/trim.h"
#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::core_ops {
namespace {

using session::Json;

constexpr std::string_view kSearchModule = "node";
constexpr auto kNodeSearchDeadline = std::chrono::seconds(20);
// Comes in the body of an HTTP 200 answer, not as an HTTP status, and is passed on to the host as
// the error code.
constexpr int32_t kNodeNotFoundCode = 65537;

// Not owned. A search loads it once, so a change affects only searches that load it later.
std::atomic<discovery::Client*> g_searchClient{nullptr};

// An empty parameter text decodes to the zero record, whose empty id searchNode then refuses as a
// bad argument.
struct SearchNodeByIdReq {
  std::string nodeId;
  PC_JSONX_FIELDS(SearchNodeByIdReq, PC_JX(nodeId, jsonx::kOpt))
};

// The text code serves twice, as the error's identifier and as the key of its translated message.
errs::Error searchError(int32_t code, const char* strCode) {
  return errcode::NewRaw(code, strCode, i18n::T(strCode));
}
errs::Error discAuthFailed() { return searchError(403, "err_disc_auth"); }
errs::Error nodeInvalid() { return errcode::New(errcode::kNodeParse); }
errs::Error transportFailed() { return errcode::New(errcode::kNetTransport); }

// A failure of the request itself: missing settings, an undecodable 200 answer, anything else.
errs::Error requestFailure(const errs::Error& err) {
  // Missing settings give the same error as an HTTP 403 answer, so the host handles both alike.
  if (errs::Is(err, discovery::ErrConfigEmpty())) return discAuthFailed();
  if (errs::Is(err, discovery::ErrDecodeFail())) return nodeInvalid();
  return transportFailed();
}

// For any answer other than HTTP 200 with code 0. The body's code counts only under HTTP 200: 200
// with 65537 gives "err_node_nf", 200 with 5 gives the node parse error, and 500 gives the
// transport error whatever the body says.
errs::Error answerFailure(const discovery::Result& res, std::string_view nodeId) {
  if (res.HTTP == 200) {
    if (res.Code == kNodeNotFoundCode) return searchError(kNodeNotFoundCode, "err_node_nf");
    biz::ProcessWarn("", kSearchModule, "discovery unexpected code=%d nodeId=%s", res.Code, nodeId);
    return nodeInvalid();
  }
  if (res.HTTP == 403) return discAuthFailed();
  if (res.HTTP == 429) return searchError(429, "err_disc_limit");
  return transportFailed();
}

// The result points into `obj` and is valid only while that object lives unchanged. A netInfo that
// is not an object counts as absent.
const Json* netInfoOf(const Json& obj) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find("netInfo");
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

// Whether the node's address record (its own, else the one under `payload`) names a platform
// address; the node's `platformApiAddr` alone does not make a usable node.
bool hasPlatformAddress(const Json& data) {
  const Json* net = netInfoOf(data);
  // The payload is tried only when the node has no netInfo object of its own; one without a
  // platform list is not made up for by the payload.
  if (!net) {
    if (auto it = data.find("payload"); it != data.end()) net = netInfoOf(*it);
  }
  if (!net) return false;
  auto list = net->find("platform");
  if (list == net->end() || !list->is_array()) return false;
  // One usable entry is enough and malformed ones are skipped: with adr " " in the first and "h"
  // in the second, the second decides.
  for (const auto& pod : *list) {
    if (!pod.is_object()) continue;
    auto adr = pod.find("adr");
    if (adr != pod.end() && adr->is_string() && !ccontext::TrimSpace(adr->get<std::string>()).empty()) return true;
  }
  return false;
}

// The answer's node with the asked id, or none when the answer carries no usable node.
std::optional<Json> nodeFromAnswer(const Json& data, const std::string& nodeId) {
  if (!data.is_object()) return std::nullopt;
  // Decoded only to check that the fields fit the model. The result is dropped and the raw JSON is
  // kept, so keys the model does not know survive.
  if (!export_api_impl_params::parseJSONParam<vymodel::Node>(data.dump())) return std::nullopt;
  if (!hasPlatformAddress(data)) return std::nullopt;
  Json node = data;
  // Overwrites any id in the answer, so the node is stored under the normalised id that was asked
  // for.
  node["nodeId"] = nodeId;
  auto status = node.find("status");
  // A missing, non-integer or zero status becomes 1; another integer, such as 2, is kept.
  if (status == node.end() || !status->is_number_integer() || status->get<int64_t>() == 0) node["status"] = 1;
  return node;
}

std::expected<Json, errs::Error> searchNode(const core::CoreInstancePtr& inst, const std::string& params,
                                            const std::string& tId) {
  auto req = export_api_impl_params::parseJSONParam<SearchNodeByIdReq>(params);
  if (!req) return std::unexpected(export_api_impl_params::ParamFailure("SearchNodeById", req.error()));
  // " AbC " and "abc" thus ask for and store the same node.
  const std::string nodeId = text::ToLowerAscii(ccontext::TrimSpace(req->nodeId));
  if (nodeId.empty()) return std::unexpected(errcode::NewArgs());

  const std::string appVer = startup::ReadAppCfgSnapshot().appVer;
  auto logCtx = guard::instCtx(inst.get(), tId);
  discovery::CallCtx ctx;
  // A raw pointer into logCtx, which therefore has to stay in scope until Get returns.
  ctx.log = logCtx.get();
  // A fixed point in time, 20 seconds from here, not a limit that restarts with each step.
  ctx.deadline = std::chrono::steady_clock::now() + kNodeSearchDeadline;
  discovery::Client* client = g_searchClient.load();
  if (!client) client = &discovery::DefaultClient();
  auto res = client->Get(ctx, nodeId, platform::GetProductId(), discovery::MapDeviceType(platform::GetMachPlat()),
                         appVer);
  if (!res) return std::unexpected(requestFailure(res.error()));
  if (res->HTTP != 200 || res->Code != 0) return std::unexpected(answerFailure(*res, nodeId));

  auto node = nodeFromAnswer(res->Data, nodeId);
  if (!node) return std::unexpected(nodeInvalid());
  // Writes the resolved addresses into *node, so it has to precede upsertNode; otherwise the list
  // entry would lack them.
  node::applyNodeEndpointsTo(inst.get(), res->Data.dump(), &*node);
  node::upsertNode(*node);
  // Without an instance there is no host: the node is stored and answered but not selected.
  if (auto host = core_platform_host::hostOf(inst)) session_persist::bindSelectSlot(host.get(), nodeId, "");
  return session_persist::cloneNodeWithLatestLogin(*node);
}

}  // namespace

void SetNodeSearchClient(discovery::Client* client) { g_searchClient.store(client); }

void SearchNodeById(const core::Core* c, const std::string& params, const std::string& tId,
                    const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallbackInitOnly(c, "SearchNodeById", tId, cb)) return;
  core::CoreInstancePtr inst = c->Inst();
  guard::goWithBoundSpace([inst, params, tId, cb] {
    auto node = searchNode(inst, params, tId);
    if (!node) {
      api_model::DealRltCallback(tId, cb, node.error());
      return;
    }
    api_model::DealRltCallback(tId, cb, *node, nullptr);
  });
}

}  // namespace pc::api_impl::core_ops
