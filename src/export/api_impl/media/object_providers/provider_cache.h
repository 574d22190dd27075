// The selected node's provider list for a core instance: fetched from the platform, made ready in
// memory from the snapshot or a fetch, and refreshed when the sync watermark brings another
// configuration version.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/media/object_providers/provider_records.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::object_providers {

inline constexpr std::string_view kProvidersListPath = "/platform/node/object/providers/list";

// POST {} to the provider list; 50102 without a live access token. A data that does not decode is
// the error.
std::expected<ProviderList, errs::Error> listObjectProviders(const ccontext::ContextPtr& ctx,
                                                            const core::CoreInstancePtr& inst,
                                                            std::string_view operationId);

// Memory, else the snapshot, else a fetch stored without force. 50102 without instance or live
// token, 50110 without a selected node; a fetch error as it comes. Not single-flight: concurrent
// callers for a node that is not ready may each fetch, the last applied wins.
errs::Error ensureProviderCache(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                std::string_view operationId);

// The watermark's provider configuration version: a fetch when nothing is stored or the version
// differs (stored with force, the version saved), else the stored snapshot into memory. A failed
// fetch falls back to the snapshot. The error says why nothing was fetched or applied (no token, no
// node, a failed fetch without snapshot) and is for the caller's log only; null when memory was set.
errs::Error syncProvidersFromWatermark(const core::CoreInstancePtr& inst, int64_t pvdCfgVer);

}  // namespace pc::api_impl::object_providers
