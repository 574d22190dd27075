/*
 * Keeps the signed-in user's identifier and the record provider under one mutex and answers
 * identity queries from them. Readers copy what they need under the lock and work on the copies,
 * so setters may run at the same time. A notification passes from the public entry, which logs
 * errors, to a private handler that checks its type and decodes it.
 */
#include "internal/user/user.h"

#include "protocol/sdkws/notification.h"
#include "vylog/vylog.h"

namespace pc::user {
namespace {

constexpr int32_t kUserInfoUpdatedNotification = 1303;

}  // namespace

void User::SetSelfInfoProvider(SelfInfoProvider provider) {
  std::lock_guard lock(mu_);
  selfInfoProvider_ = std::move(provider);
}

void User::SetLoginUserID(std::string id) {
  std::lock_guard lock(mu_);
  loginUserID_ = std::move(id);
}

std::string User::LoginUserID() const {
  std::lock_guard lock(mu_);
  return loginUserID_;
}

std::shared_ptr<const model_struct::LocalUser> User::GetSelfUserInfo(const ccontext::ContextPtr&) const {
  SelfInfoProvider provider;
  std::string userID;
  {
    // Both are taken in one locked step; the copied function stays callable even if
    // SetSelfInfoProvider replaces the member meanwhile.
    std::lock_guard lock(mu_);
    provider = selfInfoProvider_;
    userID = loginUserID_;
  }
  // Called outside the lock: the provider may take locks of its own.
  if (provider) {
    // A null record falls through to the fallback, just as a missing provider does.
    if (auto info = provider()) return info;
  }
  auto fallback = std::make_shared<model_struct::LocalUser>();
  fallback->UserID = std::move(userID);
  return fallback;
}

void User::DoNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) const {
  if (auto err = doNotification(ctx, msg)) vylog::Error(ctx.get(), "DoUserNotification failed", err);
}

errs::Error User::doNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) const {
  vylog::Debug(ctx.get(), "user notification", {"msg", msg.String()});
  // Checked before the content is decoded: 1303 passes, while 1302 comes back as an error.
  if (msg.ContentType != kUserInfoUpdatedNotification) {
    return errs::NewWrapped("unknown content type", {"contentType", msg.ContentType, "clientMsgID", msg.ClientMsgID,
                                                     "serverMsgID", msg.ServerMsgID});
  }
  protocol::sdkws::UserInfoUpdatedTips detail;
  if (auto err = protocol::sdkws::UnmarshalNotificationElem(*msg.Content, detail)) return err;
  const std::string loginUserID = LoginUserID();
  if (detail.UserID != loginUserID) {
    vylog::Debug(ctx.get(), "detail.UserID != u.loginUserID, do nothing",
                 {"detail.UserID", detail.UserID, "u.loginUserID", loginUserID});
  }
  return nullptr;
}

}  // namespace pc::user
