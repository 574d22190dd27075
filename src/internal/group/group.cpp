/*
 * Builds the group module and holds the parts the engine sets after construction. NewGroup makes
 * the filter, the object and its syncers, and hands out a Group only when all of them succeed. The
 * database, user ID and listener share one lock; db() and listener() copy out under it, so calls
 * on what they return run unlocked.
 */
#include "internal/group/group.h"

#include "pkg/constant/constant.h"
#include "protocol/group/group.h"
#include "vylog/vylog.h"

namespace pc::group {

Result<std::shared_ptr<Group>> Group::NewGroup(common::CmdQueuePtr conversationEventQueue,
                                               std::shared_ptr<timer::Clock> clock) {
  auto filter = NewNotificationFilter(kNotificationFilterCapacity, kNotificationFilterWindow, std::move(clock));
  if (!filter) return std::unexpected(filter.error());
  // The constructor is private, so make_shared cannot be used; initSyncer runs afterwards because
  // its callbacks capture the object's address.
  std::shared_ptr<Group> g(new Group(std::move(conversationEventQueue)));
  g->filter_ = std::move(*filter);
  if (auto err = g->initSyncer()) return std::unexpected(err);
  return g;
}

void Group::SetDataBase(std::shared_ptr<db_interface::DataBase> db) {
  std::lock_guard lock(fieldsMu_);
  db_ = std::move(db);
}

void Group::SetLoginUserID(std::string id) {
  std::lock_guard lock(fieldsMu_);
  loginUserID_ = std::move(id);
}

void Group::SetGroupListener(omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnGroupListener> listener) {
  std::lock_guard lock(fieldsMu_);
  listener_ = std::move(listener);
}

std::shared_ptr<omb_rix_sdk_callback::OnGroupListener> Group::listener() const {
  // The getter is copied and then called outside the lock, so a getter that itself calls
  // SetGroupListener does not deadlock on fieldsMu_.
  omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnGroupListener> getter;
  {
    std::lock_guard lock(fieldsMu_);
    getter = listener_;
  }
  return getter ? getter() : nullptr;
}

std::shared_ptr<db_interface::DataBase> Group::db() const {
  std::lock_guard lock(fieldsMu_);
  return db_;
}

bool Group::IsJoinGroup(const ccontext::ContextPtr& ctx, const std::string& groupID) const {
  auto store = db();
  const std::string id = constant::TrimSpace(groupID);
  if (!store || id.empty()) return false;
  auto conv = store->GetConversation(ctx.get(), id, constant::GroupChatType);
  return conv && conv->Status == 0;
}

errs::Error Group::IncrSyncGroupAndMember(const ccontext::ContextPtr&, const std::vector<std::string>&) {
  return nullptr;
}

errs::Error Group::IncrSyncJoinGroup(const ccontext::ContextPtr&) { return nullptr; }

void Group::DoNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) {
  // Content type 1521, for example, lies outside the 1501 to 1520 that doNotification accepts and
  // ends here as a log entry.
  if (auto err = doNotification(ctx, msg)) vylog::Error(ctx.get(), "DoGroupNotification failed", err);
}

}  // namespace pc::group
