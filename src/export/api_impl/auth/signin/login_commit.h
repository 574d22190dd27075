// The login commit: a successful sign-in answer turned into a signed-in core instance (session
// stored, account bound, engine signed in, slot registered), shared by every flow that can end in
// a sign-in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "export/api_impl/auth/signin/login_action.h"
#include "export/api_impl/core/instance/core.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

// The steps of the commit that other areas own and that are not built yet: the space reset, the
// main member face and the push registration notice. Each may stay unset; unset steps use the
// stand-ins described below.
struct LoginRuntimeSteps {
  // Stand-in: nothing.
  std::function<void(core::CoreInstance&, const std::string& nodeId, const std::string& accountId)>
      applyLocalMainMemberFaceToSlot;
  // Stand-in: the account's remembered main space of the slot, else "main".
  std::function<void(core::CoreInstance&, const std::string& nodeId, const std::string& accountId)>
      reclaimAccountSpace;
  // Stand-in: nothing. Reason "loginSuccess" or "logout".
  std::function<void(const std::string& nodeId, const std::string& reason)> onPushLoginOrLogoutAccountsChanged;
};
// Replaces the installed steps (unset members keep their stand-ins).
void SetLoginRuntimeSteps(LoginRuntimeSteps steps);
LoginRuntimeSteps loginRuntimeSteps();

// No effect and no error unless the core has an instance and the action is "LOGIN_SUCCESS" (any
// letter case). Fails with the reading of the answer (nothing changed), with the failure to store
// the session (before the engine starts), or with the engine sign-in.
errs::Error applyLoginSuccessIfNeeded(const core::CorePtr& core, const AuthActionResp* action,
                                      std::string_view traceId);

}  // namespace pc::api_impl::signin
