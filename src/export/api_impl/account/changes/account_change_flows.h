// The three account-change flows, each installing its calls into the call interface, and the
// filters their answers pass through: each flow keeps a different set of keys from the host.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/account_change_calls.h"

namespace pc::api_impl::account_changes {

// Without sessionId, identitySessionId, newEmailSessionId.
std::string marshalChangeEmailMapForApp(const nlohmann::json& object);
// Without sessionId, accessToken, refreshToken, identitySessionId.
std::string marshalChangePasswordMapForApp(const nlohmann::json& object);
// Without sessionId, accessToken, refreshToken, identitySessionId.
std::string marshalDestroyMapForApp(const nlohmann::json& object);

void installChangeEmailCalls(core::AccountChangeCalls& calls);
void installChangePasswordCalls(core::AccountChangeCalls& calls);
void installDestroyCalls(core::AccountChangeCalls& calls);

}  // namespace pc::api_impl::account_changes
