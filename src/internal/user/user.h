// The engine's answer to "who is signed in": the own user record from the provider the host bridge
// installs, and the user notifications of the message stream.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/record_models.h"

namespace pc::protocol::sdkws {
struct MsgData;
}

namespace pc::user {

// Gives the signed-in user's own record, or none when it does not know it (yet).
using SelfInfoProvider = std::function<std::shared_ptr<const model_struct::LocalUser>()>;

class User {
 public:
  // The provider must be safe to call from any task.
  void SetSelfInfoProvider(SelfInfoProvider provider);
  void SetLoginUserID(std::string id);
  std::string LoginUserID() const;

  // The provider's record; without one, a record holding only the signed-in user's identifier.
  // Never fails, never null.
  std::shared_ptr<const model_struct::LocalUser> GetSelfUserInfo(const ccontext::ContextPtr& ctx) const;

  // One notification of the user range (1302-1398); failures are logged, never returned.
  void DoNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) const;

 private:
  errs::Error doNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) const;

  mutable std::mutex mu_;
  std::string loginUserID_;
  SelfInfoProvider selfInfoProvider_;
};

}  // namespace pc::user
