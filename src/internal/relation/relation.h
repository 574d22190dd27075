// Friend and blacklist notifications of the message stream, turned into friendship listener calls,
// and the locally stored relation accounts (remark, nickname and avatar per space).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/db_interface/db_interface.h"
#include "pkg/db/db_interface/relation_account_store.h"

namespace pc::protocol::sdkws {
struct MsgData;
struct FriendRequest;
}  // namespace pc::protocol::sdkws

namespace pc::relation {

using model_struct::LocalRelationAccount;

class Relation {
 public:
  // Wraps the getter of the host-side friendship listener in the friendship adapter, which asks
  // it for the current listener at every event.
  void SetListener(omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnFriendshipListener> getter);
  // The record-level listener itself (what SetListener installs).
  void SetFriendshipListener(std::shared_ptr<omb_rix_sdk_callback::OnFriendshipListenerSdk> listener);
  void SetLoginUserID(std::string id);
  void SetDataBase(std::shared_ptr<db_interface::DataBase> db);

  // One notification of the friend range (1201-1298); failures are logged, never returned.
  void DoNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);

  // Without a store that keeps relation accounts: empty lists, and an upsert that stores nothing
  // (and says so in the log).
  db_interface::Result<std::vector<LocalRelationAccount>> ListRelationAccounts(const ccontext::ContextPtr& ctx);
  db_interface::Result<std::vector<LocalRelationAccount>> GetRelationAccounts(
      const ccontext::ContextPtr& ctx, const std::vector<std::string>& accountIds);
  errs::Error UpsertRelationAccount(const ccontext::ContextPtr& ctx, LocalRelationAccount* row);

 private:
  errs::Error doNotification(const protocol::sdkws::MsgData& msg);
  // The store's relation-account side, found on the database handle; null without one. The
  // handle comes along to keep the store alive for the call.
  std::pair<std::shared_ptr<db_interface::DataBase>, db_interface::RelationAccountStore*> relationAccountStore() const;
  std::shared_ptr<omb_rix_sdk_callback::OnFriendshipListenerSdk> friendshipListener() const;
  std::string loginUserID() const;

  mutable std::mutex fieldsMu_;  // guards the three fields below, set by the engine at sign-in
  std::shared_ptr<omb_rix_sdk_callback::OnFriendshipListenerSdk> friendshipListener_;
  std::string loginUserID_;
  std::shared_ptr<db_interface::DataBase> db_;
  // Held for the whole handling of one notification, listener calls included.
  std::mutex relationSyncMutex_;
};

// The request of a friend application notice as the record the listener receives: fields copied
// unchanged, avatars and attached information left empty.
model_struct::LocalFriendRequest ServerFriendRequestToLocalFriendRequest(const protocol::sdkws::FriendRequest& r);

}  // namespace pc::relation
