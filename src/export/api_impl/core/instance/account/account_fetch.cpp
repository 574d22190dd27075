/*
 * Fetches the own account and writes it to the instance, the session snapshot and the stored
 * version. A caller takes a record number, fetches, then applies; accountApplyMu makes the
 * applying one at a time and the number drops records overtaken by later ones. Watermark frames
 * take the same path behind a gate of their own, whose state selfVerSyncMu guards. The member
 * settings at the end are only fetched and decoded, not applied.
 */
#include "export/api_impl/core/instance/account/account_fetch.h"

#include <mutex>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/instance/account/role_permissions.h"
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/me_permissions.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "pkg/ccontext/trim.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::core {
namespace {

using nlohmann::json;

// Made on first use, so an area installing it from a static initialiser finds it constructed.
struct ProviderCacheHook {
  // Guards fn only while it is set or copied, not while it runs.
  std::mutex mu;
  EnsureProviderCacheFn fn;
};
ProviderCacheHook& providerCacheHook() {
  static ProviderCacheHook& hook = *new ProviderCacheHook();  // never destroyed: read by tasks while the process exits
  return hook;
}

// Callers read an empty result as no live token.
std::string liveToken(const CoreInstancePtr& inst) {
  return platform_session::liveAccessToken(core_platform_host::hostOf(inst).get());
}

// One fetch of the watermark road; true when it ran to a successful fetch.
bool fetchForWatermark(const CoreInstancePtr& inst, int64_t remote) {
  const std::string accountId = inst->loginUserID();
  const SelfAccountVer local = loadSelfAccountVer(*inst, accountId);
  // Any difference leads to a fetch, a lower remote version included; only an equal one ends here.
  if (local.found && local.version == remote) return false;
  {
    // A remote version below the stored one never moves the stored one; remembering what was
    // fetched keeps such a server from causing a fetch on every frame.
    std::lock_guard lock(inst->selfVerSyncMu);
    if (inst->selfVerLastFetched == remote) return false;
  }
  const std::string token = liveToken(inst);
  if (token.empty()) {
    inst->LogW("", "account", "selfAccountVer fetch skipped accountId=%v reason=missingAccessToken local=%v remote=%v",
               accountId, local.version, remote);
    return false;
  }
  // Taken before the request, so that a record started later wins over this one.
  const uint64_t seq = inst->beginAccountRecord();
  auto fetched = fetchAccountSelf(inst, guard::instCtx(inst.get(), ""), "", token);
  if (!fetched) {
    inst->LogW("", "account", "selfAccountVer fetch failed err=%v accountId=%v local=%v remote=%v", fetched.error(),
               accountId, local.version, remote);
    return false;
  }
  applyFetchedAccount(inst, *fetched, seq);
  {
    // Set only after a successful fetch, so a failed one is tried again when the next frame brings
    // the same version. With 12 stored and a server that keeps sending 9, the first 9 is fetched
    // and later ones stop at the check above.
    std::lock_guard lock(inst->selfVerSyncMu);
    inst->selfVerLastFetched = remote;
  }
  inst->LogI("", "account", "selfAccountVer fetch ok accountId=%v local=%v remote=%v applied=%v", accountId,
             local.version, remote, fetched->cache.Version);
  return true;
}

}  // namespace

platform_session::SessionAccount sessionAccountOf(const accountCache& c) {
  return {c.Info.accountId, c.Info.accountNo, c.Info.email, c.HasModifyNick, c.Version};
}

// Replaces the hook installed before; an empty function turns the warm-up off.
void SetEnsureProviderCache(EnsureProviderCacheFn fn) {
  auto& h = providerCacheHook();
  std::lock_guard lock(h.mu);
  h.fn = std::move(fn);
}

// The cache serves only as a condition here: without an account record there is no warm-up.
void resolveAccountCacheAvatar(const ccontext::ContextPtr& ctx, const CoreInstancePtr& inst,
                               std::string_view operationId, const std::optional<accountCache>& cache) {
  if (cache) warmProviderCache(ctx, inst, operationId);
}

// Does nothing without an instance, a live token or an installed hook.
void warmProviderCache(const ccontext::ContextPtr& ctx, const CoreInstancePtr& inst, std::string_view operationId) {
  if (!inst || liveToken(inst).empty()) return;
  EnsureProviderCacheFn fn;
  {
    auto& h = providerCacheHook();
    std::lock_guard lock(h.mu);
    // Copied so that the call below runs without the lock; a slow hook then holds up no other
    // task, and it may itself call SetEnsureProviderCache.
    fn = h.fn;
  }
  if (fn) fn(ctx, *inst, operationId);
}

// Has no effect on the account state of the instance: the record and its permissions are only
// returned, and the caller passes them to applyFetchedAccount with the number it took beforehand.
std::expected<FetchedAccount, errs::Error> fetchAccountSelf(const CoreInstancePtr& inst,
                                                            const ccontext::ContextPtr& ctx,
                                                            std::string_view operationId, std::string_view /*token*/) {
  // The platform session reads the slot's current token itself, so a refreshed one is used.
  auto data = platform_session::doPlatformAuthWithRefresh(ctx, core_platform_host::hostOf(inst).get(), operationId,
                                                          "POST", kAccountSelfPath, json::object());
  if (!data) return std::unexpected(data.error());
  auto cache = accountCacheFromLoginAccountJSON(*data);
  if (!cache) return std::unexpected(errcode::New(errcode::kAcctNotFound));
  resolveAccountCacheAvatar(ctx, inst, operationId, cache);
  return FetchedAccount{*cache, platform_session::parseMePermissions(*data)};
}

// Hands the permission save over as the gate step, so it runs under the apply lock and only for a
// record that is accepted.
bool applyFetchedAccount(const CoreInstancePtr& inst, const FetchedAccount& fetched, uint64_t recordSeq) {
  if (!inst) return false;
  return applyFetchedAccount(inst, fetched.cache, recordSeq, [&] {
    persistAccountRolePermissions(inst.get(), fetched.cache.Info.accountId, fetched.rolePermissions,
                                  kRoleSourceAccountSelf);
  });
}

// The check of the number and all the writes share one lock, so two records cannot mix their
// permissions, identity, snapshot and version. The gate function runs with accountApplyMu held and
// must not apply a record itself, which would lock the mutex twice.
bool applyFetchedAccount(const CoreInstancePtr& inst, const std::optional<accountCache>& cache, uint64_t recordSeq,
                         const std::function<void()>& inGate) {
  if (!inst || !cache) return false;
  bool changed = false;
  {
    std::lock_guard apply(inst->accountApplyMu);
    // If fetch A takes 5 and fetch B takes 6 and B ends first, the mark stands at 6 and A is
    // dropped, since 5 <= 6. Equality drops a number that was already applied.
    if (recordSeq <= inst->accountRecordApplied) {
      inst->LogI("", "account", "account record dropped accountId=%v seq=%v applied=%v", cache->Info.accountId,
                 recordSeq, inst->accountRecordApplied);
      return false;
    }
    inst->accountRecordApplied = recordSeq;
    if (inGate) inGate();
    inst->mergeAccountIdentity(*cache);
    changed = session_persist::writeAccountSlot(sessionAccountOf(*cache));
    // Version 0 stands for no version and must not replace a stored one.
    if (cache->Version != 0) saveSelfAccountVer(*inst, cache->Info.accountId, cache->Version);
  }
  // Sent after the lock is released, so a receiver that applies a record in turn does not block on
  // it.
  if (changed) inst->emitAccountInfoChanged(cache);
  return true;
}

// The number is taken at the moment of applying, so this suits a record already at hand; a fetched
// one should bring the number from its start.
bool applyFetchedAccount(const CoreInstancePtr& inst, const std::optional<accountCache>& cache) {
  if (!inst) return false;
  return applyFetchedAccount(inst, cache, inst->beginAccountRecord());
}

// The first caller becomes the fetcher and loops until nothing is queued; others leave their
// version and return at once. Version 0 is ignored because selfVerQueued uses 0 for an empty
// queue.
void syncAccountFromWatermark(const CoreInstancePtr& inst, int64_t remoteVersion) {
  if (!inst || remoteVersion == 0) return;
  {
    std::lock_guard lock(inst->selfVerSyncMu);
    if (inst->selfVerFetching) {
      // There is one place in the queue and the latest frame takes it: if 8 and 9 arrive while 7
      // is being fetched, only 9 is looked at next.
      inst->selfVerQueued = remoteVersion;
      return;
    }
    inst->selfVerFetching = true;
  }
  int64_t remote = remoteVersion;
  for (;;) {
    try {
      fetchForWatermark(inst, remote);
    } catch (const std::exception& e) {
      // An exception must not leave the loop, or selfVerFetching would stay set and later frames
      // would only queue.
      inst->LogW("", "account", "selfAccountVer fetch failed err=%v remote=%v", e.what(), remote);
    }
    // Looking at the queue and clearing the flag happen under one lock, so a frame is either seen
    // here or finds the flag down and fetches itself.
    std::lock_guard lock(inst->selfVerSyncMu);
    if (inst->selfVerQueued == 0) {
      inst->selfVerFetching = false;
      return;
    }
    remote = inst->selfVerQueued;
    inst->selfVerQueued = 0;
  }
}

// Keeps three outcomes apart: an error for a failed request or a malformed answer, none for an
// answer without settings, and otherwise the object under "setting".
std::expected<std::optional<json>, errs::Error> fetchAccountSettingMap(const ccontext::ContextPtr& ctx,
                                                                       const CoreInstancePtr& inst,
                                                                       std::string_view operationId) {
  auto data = platform_session::doPlatformAuthWithRefresh(ctx, core_platform_host::hostOf(inst).get(), operationId,
                                                          "POST", kMemberSettingGetPath, json::object());
  if (!data) return std::unexpected(data.error());
  // An empty body is tested before parsing, which would report it as invalid JSON.
  if (data->empty()) return std::optional<json>();
  json j = jsonx::ParseTree<json>(*data);
  if (j.is_discarded()) return std::unexpected(errs::New("member setting: invalid JSON"));
  if (j.is_null()) return std::optional<json>();
  if (!j.is_object()) return std::unexpected(errs::New("member setting: not an object"));
  auto it = j.find("setting");
  if (it == j.end() || it->is_null()) return std::optional<json>();
  if (!it->is_object()) return std::unexpected(errs::New("member setting: setting is not an object"));
  return std::optional<json>(*it);
}

}  // namespace pc::api_impl::core
