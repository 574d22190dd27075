// Fetching the own account from the platform and applying it to the instance: the host's fetch
// call, the own-account watermark and the member settings use these.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::core {

inline constexpr std::string_view kAccountSelfPath = "/platform/node/account/self";
inline constexpr std::string_view kMemberSettingGetPath = "/platform/space/member/setting/get";

// POST {} to the own-account route; 50125 for an answer without account id. Saves the answer's
// role permissions and warms the node's storage providers.
std::expected<accountCache, errs::Error> fetchAccountSelf(const CoreInstancePtr& inst, const ccontext::ContextPtr& ctx,
                                                          std::string_view operationId, std::string_view token);

// Warms the node's storage provider table when a token is live (nothing until that area is
// installed); the cache is not changed.
using EnsureProviderCacheFn = std::function<void(const ccontext::ContextPtr&, CoreInstance&, std::string_view tId)>;
void SetEnsureProviderCache(EnsureProviderCacheFn fn);
void resolveAccountCacheAvatar(const ccontext::ContextPtr& ctx, const CoreInstancePtr& inst,
                               std::string_view operationId, const std::optional<accountCache>& cache);

// Applies a record that took `recordSeq` (beginAccountRecord) when it started: dropped whole when
// a later-started record was applied already. Merge, snapshot, own version; the event only when
// the snapshot's version changed. True when applied.
bool applyFetchedAccount(const CoreInstancePtr& inst, const std::optional<accountCache>& cache, uint64_t recordSeq);
// A record that starts now.
bool applyFetchedAccount(const CoreInstancePtr& inst, const std::optional<accountCache>& cache);

// The own-account version of a watermark frame: fetches when it differs from the stored one and
// from the last one fetched; one fetch at a time, frames during a fetch leading to one more.
void syncAccountFromWatermark(const CoreInstancePtr& inst, int64_t remoteVersion);

// The member settings of the task's space ({} body; none when the answer has no object).
std::expected<std::optional<nlohmann::json>, errs::Error> fetchAccountSettingMap(const ccontext::ContextPtr& ctx,
                                                                               const CoreInstancePtr& inst,
                                                                               std::string_view operationId);

}  // namespace pc::api_impl::core
