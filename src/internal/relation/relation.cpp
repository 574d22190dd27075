/*
 * Keeps the listener, user id and database of the relation module and serves the relation accounts
 * from that database. Setters and getters share fieldsMu_ and hold it just long enough to swap or
 * copy a field. The account methods look up the store anew on each call, so a database set later
 * is picked up by the next one.
 */
#include "internal/relation/relation.h"

#include "omb_rix_sdk_callback/friendship_adapter.h"
#include "vylog/vylog.h"

namespace pc::relation {

void Relation::SetListener(
    omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnFriendshipListener> getter) {
  // Goes through the other setter, so whichever of the two is called last decides the listener.
  SetFriendshipListener(omb_rix_sdk_callback::NewOnFriendshipListenerSdk(std::move(getter)));
}

void Relation::SetFriendshipListener(std::shared_ptr<omb_rix_sdk_callback::OnFriendshipListenerSdk> listener) {
  std::lock_guard lock(fieldsMu_);
  friendshipListener_ = std::move(listener);
}

void Relation::SetLoginUserID(std::string id) {
  std::lock_guard lock(fieldsMu_);
  loginUserID_ = std::move(id);
}

void Relation::SetDataBase(std::shared_ptr<db_interface::DataBase> db) {
  std::lock_guard lock(fieldsMu_);
  db_ = std::move(db);
}

std::shared_ptr<omb_rix_sdk_callback::OnFriendshipListenerSdk> Relation::friendshipListener() const {
  std::lock_guard lock(fieldsMu_);
  return friendshipListener_;
}

std::string Relation::loginUserID() const {
  std::lock_guard lock(fieldsMu_);
  return loginUserID_;
}

std::pair<std::shared_ptr<db_interface::DataBase>, db_interface::RelationAccountStore*>
Relation::relationAccountStore() const {
  std::shared_ptr<db_interface::DataBase> db;
  {
    std::lock_guard lock(fieldsMu_);
    db = db_;
  }
  // A null database and one that does not implement the account store both give a null pointer
  // here, so callers need a single check.
  auto* store = dynamic_cast<db_interface::RelationAccountStore*>(db.get());
  // The store pointer owns nothing; the database beside it keeps it alive, so callers must hold
  // both until their call returns.
  return {store ? db : nullptr, store};
}

db_interface::Result<std::vector<LocalRelationAccount>> Relation::ListRelationAccounts(
    const ccontext::ContextPtr& ctx) {
  auto [db, store] = relationAccountStore();
  // Without a store the answer is an empty list, which the caller cannot tell from a store with no
  // accounts.
  if (!store) return std::vector<LocalRelationAccount>{};
  return store->GetAllRelationAccounts(ctx.get());
}

db_interface::Result<std::vector<LocalRelationAccount>> Relation::GetRelationAccounts(
    const ccontext::ContextPtr& ctx, const std::vector<std::string>& accountIds) {
  auto [db, store] = relationAccountStore();
  if (!store) return std::vector<LocalRelationAccount>{};
  return store->GetRelationAccounts(ctx.get(), accountIds);
}

errs::Error Relation::UpsertRelationAccount(const ccontext::ContextPtr& ctx, LocalRelationAccount* row) {
  auto [db, store] = relationAccountStore();
  if (!store) {
    // Callers rely on the quiet answer; the log still has to say that nothing was kept.
    vylog::Error(ctx.get(), "UpsertRelationAccount stored nothing: no database", nullptr,
                 {"accountId", row ? row->AccountId : std::string()});
    return nullptr;
  }
  return store->UpsertRelationAccount(ctx.get(), row);
}

}  // namespace pc::relation
