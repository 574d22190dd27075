// The account cache operations of a core instance.
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::core {

void CoreInstance::setAccountCache(const std::optional<accountCache>& cache) {
  {
    // The exclusive lock covers the assignment alone, so the avatar lookup and the installed
    // functions behind it run without this lock.
    std::unique_lock lock(mu);
    accountCacheValue = cache;
  }
  syncSelfSenderAvatar();
}

void CoreInstance::syncSelfSenderAvatar() {
  if (!userCtx) return;
  const SelfSpaceFace face = lookupSelfSpaceMemberFace(*this, uiSpaceId());
  // A face that is not found clears the fields: the previous space's avatar must not be sent.
  const std::string provider = face.found ? face.avatar.providerId : std::string();
  // Provider and key come from the same lookup result, so both are set from one face or both are
  // cleared.
  const std::string key = face.found ? face.avatar.objectKey : std::string();
  setEngineSelfSender(*this, provider, key);
}

// The joined space's record decides when there is one; the cached flag is only the fallback.
// Without a cache the nickname counts as modified.
bool CoreInstance::getHasModifyNick() const {
  const auto cache = getAccountCache();
  if (!cache) return true;
  const NickModified nick = joinedSpaceNickModified(selectNodeId(), ccontext::TrimSpace(cache->Info.accountId),
                                                    uiSpaceId(), cache->Info.accountNo);
  return nick.found ? nick.modified : cache->HasModifyNick;
}

// One lock spans the id check and the writes, so the cache cannot change accounts in between. Two
// different non-blank ids, such as "a1" held and "a2" given, leave the cache alone; a blank id on
// either side does not stop the merge. Blank values never overwrite held ones.
void CoreInstance::mergeAccountIdentity(const accountCache& cache) {
  std::unique_lock lock(mu);
  if (!accountCacheValue) {
    accountCacheValue = cache;
    return;
  }
  const std::string held = ccontext::TrimSpace(accountCacheValue->Info.accountId);
  const std::string next = ccontext::TrimSpace(cache.Info.accountId);
  if (!held.empty() && !next.empty() && held != next) return;
  if (std::string email = ccontext::TrimSpace(cache.Info.email); !email.empty()) {
    accountCacheValue->Info.email = std::move(email);
  }
  if (std::string no = ccontext::TrimSpace(cache.Info.accountNo); !no.empty()) {
    accountCacheValue->Info.accountNo = std::move(no);
  }
}

void CoreInstance::emitAccountInfoChanged(const std::optional<accountCache>& cache) {
  if (!cache) return;
  bridgeEmit(*this, "OnAccountInfoChanged", marshalAccountInfoChangedJSON(cache->Info));
}

}  // namespace pc::api_impl::core
