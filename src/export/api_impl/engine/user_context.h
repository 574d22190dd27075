// What a core instance needs of the messaging engine's per-account session. The instance holds
// one for its whole life; the session engine supplies the real one through the factory below.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>

#include "pkg/ccontext/context.h"
#include "pkg/ccontext/global_config.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::engine {

// Sign-in status of the engine session.
enum class LoginStatus : int32_t { NotInitialised = 0, LoggedOut = 1, LoggingIn = 2, Logged = 3 };

class UserContext {
 public:
  virtual ~UserContext() = default;

  // Builds the resources of a fresh session; afterwards the status is LoggedOut.
  virtual void InitResources() = 0;
  // Read under the session's own lock.
  virtual LoginStatus GetLoginStatus(const ccontext::ContextPtr& ctx) const = 0;
  // Refused with 10102 while a sign-in runs or is complete.
  virtual errs::Error Login(const ccontext::ContextPtr& ctx, const std::string& userID, const std::string& token) = 0;
  // With isTokenValid the sign-out is local only (nothing is sent to the server).
  virtual errs::Error Logout(const ccontext::ContextPtr& ctx, bool isTokenValid) = 0;
  // The signed-in user, empty when none.
  virtual std::string LoginUserID() const = 0;
  // The per-sign-in configuration carried in the session's task contexts.
  virtual ccontext::GlobalConfigPtr Info() const = 0;
  // The space the host shows, stamped on the configuration and the account database.
  virtual void SetSpaceId(const std::string& spaceId) = 0;
};
using UserContextPtr = std::shared_ptr<UserContext>;

// Makes the user context of every new core instance. Until the session engine installs its own,
// a minimal session that only keeps its sign-in status is made.
using UserContextFactory = std::function<UserContextPtr()>;
// Null restores the minimal session.
void SetUserContextFactory(UserContextFactory factory);
UserContextPtr NewUserContext();

// The minimal session: status and user only, no connection, no database.
class StatusOnlyUserContext : public UserContext {
 public:
  void InitResources() override;
  LoginStatus GetLoginStatus(const ccontext::ContextPtr& ctx) const override;
  errs::Error Login(const ccontext::ContextPtr& ctx, const std::string& userID, const std::string& token) override;
  errs::Error Logout(const ccontext::ContextPtr& ctx, bool isTokenValid) override;
  std::string LoginUserID() const override;
  ccontext::GlobalConfigPtr Info() const override;
  void SetSpaceId(const std::string& spaceId) override;

 protected:
  mutable std::mutex mu_;
  LoginStatus status_ = LoginStatus::NotInitialised;
  std::string loginUserID_;
  ccontext::GlobalConfigPtr info_ = std::make_shared<ccontext::GlobalConfig>();
};

}  // namespace pc::api_impl::engine
