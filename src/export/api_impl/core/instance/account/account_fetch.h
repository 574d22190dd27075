// Fetching the own account from the platform and applying it to the instance: the host's fetch
// call, the own-account watermark and the member settings use these.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/core/platform_session/base/session_host.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::core {

inline constexpr std::string_view kAccountSelfPath = "/platform/node/account/self";
inline constexpr std::string_view kMemberSettingGetPath = "/platform/space/member/setting/get";

// The own account as the platform answered it, with the answer's role permissions (none when the
// answer has none).
struct FetchedAccount {
  accountCache cache;
  std::optional<std::vector<std::string>> rolePermissions;
};

// POST {} to the own-account route; 50125 for an answer without account id. Warms the node's
// storage providers. The permissions are saved when the record is applied (applyFetchedAccount),
// so a record that loses to a newer one leaves them alone too.
std::expected<FetchedAccount, errs::Error> fetchAccountSelf(const CoreInstancePtr& inst,
                                                            const ccontext::ContextPtr& ctx,
                                                            std::string_view operationId, std::string_view token);

// Warms the node's storage provider table when a token is live (nothing until that area is
// installed); the cache is not changed.
using EnsureProviderCacheFn = std::function<void(const ccontext::ContextPtr&, CoreInstance&, std::string_view tId)>;
void SetEnsureProviderCache(EnsureProviderCacheFn fn);
void resolveAccountCacheAvatar(const ccontext::ContextPtr& ctx, const CoreInstancePtr& inst,
                               std::string_view operationId, const std::optional<accountCache>& cache);
// The same warm-up without an account record (a member face's avatar needs the table as well).
void warmProviderCache(const ccontext::ContextPtr& ctx, const CoreInstancePtr& inst, std::string_view operationId);

// Applies a record that took `recordSeq` (beginAccountRecord) when it started: dropped whole when
// a later-started record was applied already. `inGate` (the record's permission save) runs first,
// then merge, snapshot, own version; the event only when the snapshot's version changed. True
// when applied.
bool applyFetchedAccount(const CoreInstancePtr& inst, const std::optional<accountCache>& cache, uint64_t recordSeq,
                         const std::function<void()>& inGate = {});
// A fetched record with its permissions.
bool applyFetchedAccount(const CoreInstancePtr& inst, const FetchedAccount& fetched, uint64_t recordSeq);
// A record that starts now.
bool applyFetchedAccount(const CoreInstancePtr& inst, const std::optional<accountCache>& cache);

// The own-account version of a watermark frame: fetches when it differs from the stored one and
// from the last one fetched; one fetch at a time, frames during a fetch leading to one more.
void syncAccountFromWatermark(const CoreInstancePtr& inst, int64_t remoteVersion);

// The account fields the signed-in slot's snapshot keeps.
platform_session::SessionAccount sessionAccountOf(const accountCache& c);

// The member settings of the task's space ({} body; none when the answer has no object).
std::expected<std::optional<nlohmann::json>, errs::Error> fetchAccountSettingMap(const ccontext::ContextPtr& ctx,
                                                                               const CoreInstancePtr& inst,
                                                                               std::string_view operationId);

}  // namespace pc::api_impl::core
