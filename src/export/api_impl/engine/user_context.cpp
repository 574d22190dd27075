/*
 * Makes user contexts through a replaceable factory, and implements the minimal session that is
 * used when no factory is set or the factory returns null. That session changes status under its
 * own mutex and keeps the user id twice, in its own field and in the shared configuration, which
 * sign-in and sign-out update together.
 */
#include "export/api_impl/engine/user_context.h"

#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::api_impl::engine {
namespace {

std::mutex g_factoryMu;
// Built on first use, so a factory may be installed from another file's static initialiser,
// whatever the order of initialisation.
UserContextFactory& Factory() {
  static UserContextFactory f;
  return f;
}

}  // namespace

void SetUserContextFactory(UserContextFactory factory) {
  std::lock_guard lock(g_factoryMu);
  Factory() = std::move(factory);
}

UserContextPtr NewUserContext() {
  UserContextFactory f;
  {
    // Copied out so that the factory runs without the lock; one that calls SetUserContextFactory
    // would otherwise deadlock on this non-recursive mutex.
    std::lock_guard lock(g_factoryMu);
    f = Factory();
  }
  UserContextPtr made = f ? f() : nullptr;
  return made ? made : std::make_shared<StatusOnlyUserContext>();
}

void StatusOnlyUserContext::InitResources() {
  std::lock_guard lock(mu_);
  status_ = LoginStatus::LoggedOut;
}

LoginStatus StatusOnlyUserContext::GetLoginStatus(const ccontext::ContextPtr&) const {
  std::lock_guard lock(mu_);
  return status_;
}

errs::Error StatusOnlyUserContext::Login(const ccontext::ContextPtr&, const std::string& userID,
                                         const std::string& token) {
  std::lock_guard lock(mu_);
  // NotInitialised passes this check as well, so a sign-in works without InitResources.
  if (status_ == LoginStatus::LoggingIn || status_ == LoginStatus::Logged) return sdkerrs::ErrLoginRepeat();
  status_ = LoginStatus::Logged;
  loginUserID_ = userID;
  info_->SetUserID(userID);
  info_->SetToken(token);
  return nullptr;
}

errs::Error StatusOnlyUserContext::Logout(const ccontext::ContextPtr&, bool) {
  std::lock_guard lock(mu_);
  if (status_ == LoginStatus::LoggedOut) return nullptr;
  status_ = LoginStatus::LoggedOut;
  loginUserID_.clear();
  info_->SetUserID("");
  info_->SetToken("");
  return nullptr;
}

std::string StatusOnlyUserContext::LoginUserID() const {
  std::lock_guard lock(mu_);
  return loginUserID_;
}

ccontext::GlobalConfigPtr StatusOnlyUserContext::Info() const { return info_; }

void StatusOnlyUserContext::SetSpaceId(const std::string& spaceId) { info_->SetSpaceId(spaceId); }

}  // namespace pc::api_impl::engine
