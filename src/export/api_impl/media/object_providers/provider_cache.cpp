/*
 * Keeps a node's provider list available by moving it between the platform, the stored snapshot
 * and process memory. ensureProviderCache takes the nearest source that has the list, while
 * syncProvidersFromWatermark compares configuration versions and refetches on a change. Both need
 * a live token and a selected node before they touch any source, and both finish by applying a
 * list to memory.
 */
#include "export/api_impl/media/object_providers/provider_cache.h"

#include <string>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/media/object_providers/provider_snapshot.h"
#include "tools/text/text.h"

namespace pc::api_impl::object_providers {
namespace {

constexpr std::string_view kModule = "object_providers";
constexpr std::string_view kWatermarkOp = "pvd_cfg_watermark";

bool hasLiveToken(const core::CoreInstancePtr& inst) {
  return inst && !platform_session::liveAccessToken(core_platform_host::hostOf(inst).get()).empty();
}

}  // namespace

std::expected<ProviderList, errs::Error> listObjectProviders(const ccontext::ContextPtr& ctx,
                                                            const core::CoreInstancePtr& inst,
                                                            std::string_view operationId) {
  // Has its own token check, since it can be called without going through the two cache functions.
  if (!hasLiveToken(inst)) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  auto data = platform_session::doPlatformAuthWithRefresh(ctx, core_platform_host::hostOf(inst).get(), operationId,
                                                          "POST", kProvidersListPath, nlohmann::json::object());
  if (!data) return std::unexpected(data.error());
  objectProvidersSnapshot answer;
  // Blank data gives an empty list, not an error; the callers here then store and apply it like
  // any other list.
  if (!text::IsBlank(*data)) {
    if (auto err = jsonx::Read(*data, answer)) return std::unexpected(err);
  }
  return std::move(answer.providers);
}

errs::Error ensureProviderCache(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                std::string_view operationId) {
  if (!hasLiveToken(inst)) return errcode::New(errcode::kNotLoggedIn);
  const std::string node = inst->selectNodeId();
  if (node.empty()) return errcode::NewArgs();
  if (providerMemoryReady(node)) return nullptr;
  // Presence decides, not content: a stored empty list is applied too and spares the fetch.
  if (auto stored = loadProvidersSnapshot(node); stored.present) {
    applyProvidersToMemory(node, stored.providers);
    return nullptr;
  }
  auto fetched = listObjectProviders(ctx, inst, operationId);
  if (!fetched) return fetched.error();
  // Without force a snapshot written during the fetch by someone else stays in place, while memory
  // still takes the list fetched here.
  persistProvidersSnapshot(node, *fetched, false);
  applyProvidersToMemory(node, *fetched);
  return nullptr;
}

errs::Error syncProvidersFromWatermark(const core::CoreInstancePtr& inst, int64_t pvdCfgVer) {
  if (!hasLiveToken(inst)) return errcode::New(errcode::kNotLoggedIn);
  const std::string node = inst->selectNodeId();
  if (node.empty()) {
    inst->LogI(kWatermarkOp, kModule, "providersGet skip watermark: nodeId empty pvdCfgVer=%v", pvdCfgVer);
    return errcode::NewArgs();
  }
  // Loaded up front because it serves twice: its presence helps decide on the fetch, and its list
  // is the fallback if that fetch fails.
  StoredProviders stored = loadProvidersSnapshot(node);
  // Any difference counts, not just a higher number: with 7 saved, both 6 and 8 cause a fetch.
  if (!stored.present || pvdCfgVer != engine_runtime::loadPvdCfgVer(*inst)) {
    auto fetched = listObjectProviders(guard::instCtx(inst.get(), kWatermarkOp), inst, kWatermarkOp);
    if (fetched) {
      persistProvidersSnapshot(node, *fetched, true);
      // Saved only after a successful fetch. On failure the old version stays, so the next
      // watermark with the new one differs again and retries.
      engine_runtime::savePvdCfgVer(*inst, pvdCfgVer);
      applyProvidersToMemory(node, *fetched);
      return nullptr;
    }
    inst->LogW(kWatermarkOp, kModule, "providersGet from watermark failed nodeId=%v pvdCfgVer=%v err=%v", node,
               pvdCfgVer, fetched.error());
    // With a snapshot at hand the failure is only logged, and control goes on to apply the older
    // list below.
    if (!stored.present) return fetched.error();
  }
  applyProvidersToMemory(node, stored.providers);
  return nullptr;
}

}  // namespace pc::api_impl::object_providers
