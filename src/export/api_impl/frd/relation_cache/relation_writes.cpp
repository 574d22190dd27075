/*
 * Changes relation entries and writes them to the store. The setters and the bulk functions all go
 * through mutateRelationAccount, which picks the target by the task's space: the cached entry plus
 * its stored row, or the stored row alone. inst.mu guards the cache only while an entry is
 * changed; persistRelationAccount then works on a copy, outside the lock.
 */
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/guard/space_filter.h"
#include "export/api_impl/frd/relation_cache/engine_relation.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::relation_cache {
namespace {

model_struct::LocalRelationAccount localRelationAccountFromCache(const std::string& accountId,
                                                                 const relationAccountCache& entry) {
  model_struct::LocalRelationAccount row;
  // Left empty without a bound space: the store then takes the context's space or its own.
  row.SpaceId = ccontext::NotifySpaceOfG();
  row.AccountId = accountId;
  row.Remark = entry.remark;
  row.AccountNick = entry.accountNick;
  row.AvatarProviderId = entry.accountAvatar.providerId;
  row.AvatarObjectKey = entry.accountAvatar.objectKey;
  return row;
}

// A task working for another space: the cache belongs to the selected space and stays as it is.
void persistRelationAccountOffUI(CoreInstance& inst, const std::string& accountId, const RelationChange& change) {
  // Without a stored row the change starts from an empty entry.
  relationAccountCache entry;
  if (auto relation = engineRelation(inst)) {
    auto rows = relation->GetRelationAccounts(guard::instCtx(&inst, kRelationPersistOp), {accountId});
    if (rows && !rows->empty()) entry = relationEntryFromRow(rows->front());
  }
  change(entry);
  persistRelationAccount(inst, accountId, entry);
}

// Compares the object id as well, although it is not stored. An avatar that differs only there
// still counts as a change and leads to a store write.
bool sameRelationEntry(const relationAccountCache& a, const relationAccountCache& b) {
  return a.remark == b.remark && a.accountNick == b.accountNick &&
         a.accountAvatar.objectId == b.accountAvatar.objectId &&
         a.accountAvatar.providerId == b.accountAvatar.providerId &&
         a.accountAvatar.objectKey == b.accountAvatar.objectKey;
}

// A non-blank nickname and a non-empty avatar replace what the entry holds; blanks keep it.
void applyProfileFields(relationAccountCache& e, const std::string& nick, const vymodel::AvatarRef& avatar) {
  if (!nick.empty()) e.accountNick = nick;
  if (!avatar.IsEmpty()) e.accountAvatar = avatar;
}

}  // namespace

// Counterpart of localRelationAccountFromCache; a field added to one must be added to the other,
// or it is lost on the next load.
relationAccountCache relationEntryFromRow(const model_struct::LocalRelationAccount& row) {
  relationAccountCache entry;
  entry.remark = row.Remark;
  entry.accountNick = row.AccountNick;
  // The object id is not stored.
  entry.accountAvatar.providerId = row.AvatarProviderId;
  entry.accountAvatar.objectKey = row.AvatarObjectKey;
  return entry;
}

void mutateRelationAccount(CoreInstance& inst, std::string_view accountId, const RelationChange& change) {
  const std::string id = ccontext::TrimSpace(accountId);
  if (id.empty() || !change) return;
  if (!guard::notifyTargetsCurrentSpace(&inst)) return persistRelationAccountOffUI(inst, id, change);
  relationAccountCache copy;
  bool changed = true;
  {
    // The change runs while this lock is held, so it must stay a plain edit of the entry: taking
    // inst.mu again inside it would deadlock.
    std::unique_lock lock(inst.mu);
    auto [it, added] = inst.selectedSpaceMemberRelationCacheMap.try_emplace(id);
    const relationAccountCache before = it->second;
    change(it->second);
    // History pages hand every group message's sender here: an entry the cache already holds as it
    // is needs no store write.
    changed = added || !sameRelationEntry(before, it->second);
    copy = it->second;
  }
  if (changed) persistRelationAccount(inst, id, copy);
}

void setFrdRemark(CoreInstance& inst, std::string_view accountId, std::string_view remark) {
  // The remark is kept as given, without trimming, unlike the nickname in setAccountNick.
  mutateRelationAccount(inst, accountId, [r = std::string(remark)](relationAccountCache& e) { e.remark = r; });
}

void clearFrdRemark(CoreInstance& inst, std::string_view accountId) { setFrdRemark(inst, accountId, ""); }

void setAccountNick(CoreInstance& inst, std::string_view accountId, std::string_view nick) {
  std::string trimmed = ccontext::TrimSpace(nick);
  if (trimmed.empty()) return;
  // Capturing by reference is fine because the change runs before mutateRelationAccount returns
  // and is not kept.
  mutateRelationAccount(inst, accountId, [&trimmed](relationAccountCache& e) { e.accountNick = trimmed; });
}

void setAccountAvatar(CoreInstance& inst, std::string_view accountId, const vymodel::AvatarRef& avatar) {
  if (avatar.IsEmpty()) return;
  mutateRelationAccount(inst, accountId, [&avatar](relationAccountCache& e) { e.accountAvatar = avatar; });
}

void persistRelationAccount(CoreInstance& inst, std::string_view accountId, const relationAccountCache& entry) {
  const std::string id = ccontext::TrimSpace(accountId);
  if (id.empty()) return;
  auto relation = engineRelation(inst);
  if (!relation) return;
  model_struct::LocalRelationAccount row = localRelationAccountFromCache(id, entry);
  if (auto err = relation->UpsertRelationAccount(guard::instCtx(&inst, kRelationPersistOp), &row)) {
    inst.LogW(kRelationPersistOp, kRelationLogModule, "persist relation account failed err=%v accountId=%v", err, id);
  }
}

void applyFriendPullToRelationCache(CoreInstance& inst, const std::vector<FriendPullRow>& rows,
                                    const std::vector<std::string>& deletedAccountIds) {
  // Removals go first, so a row for the same account has the last word: with "a" among the deleted
  // ids and a live row for "a" with remark "Al", the remark ends as "Al".
  for (const auto& id : deletedAccountIds) clearFrdRemark(inst, id);
  for (const auto& row : rows) {
    const std::string id = ccontext::TrimSpace(row.AccountId);
    if (id.empty()) continue;
    if (row.Status == kFriendRowEnded) {
      // Only the remark belongs to the friendship; the cached nickname and avatar stay.
      clearFrdRemark(inst, id);
      continue;
    }
    // All three fields change in one call, which means one lock and at most one store write per
    // row. The target space is the task's, not row.SpaceId.
    mutateRelationAccount(inst, id,
                          [remark = ccontext::TrimSpace(row.Remark), nick = ccontext::TrimSpace(row.Nickname),
                           &avatar = row.Avatar](relationAccountCache& e) {
                            e.remark = remark;
                            applyProfileFields(e, nick, avatar);
                          });
  }
}

void applyRelationAccountFromGroupMsg(CoreInstance& inst, std::string_view accountId, std::string_view nick,
                                      const vymodel::AvatarRef& avatar) {
  const std::string trimmed = ccontext::TrimSpace(nick);
  // Leaves before mutateRelationAccount, which would otherwise create and store an empty entry for
  // a sender not yet known.
  if (trimmed.empty() && avatar.IsEmpty()) return;
  mutateRelationAccount(inst, accountId,
                        [&trimmed, &avatar](relationAccountCache& e) { applyProfileFields(e, trimmed, avatar); });
}

}  // namespace pc::api_impl::relation_cache
