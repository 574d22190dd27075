/*
 * Lets another area take over four sign-in calls of Core. Each method fetches the installed set at
 * the moment of the call and runs the matching function with this Core as its first argument; a
 * set without that function leaves the call to DefaultCore. SetSignInCalls installs all four
 * entries together, so an entry left empty means the default.
 */
#include "export/api_impl/core/signin_calls.h"

#include <utility>

#include "export/api_impl/core/core.h"
#include "export/api_impl/core/installed_calls.h"

namespace pc::api_impl::core {
namespace {

SignInCalls installedSignInCalls() { return InstalledCalls<SignInCalls>::Get(); }

}  // namespace

void SetSignInCalls(SignInCalls calls) { InstalledCalls<SignInCalls>::Set(std::move(calls)); }

void Core::AuthLoginByPassword(const std::string& params, const std::string& operationId,
                               api_intf::RltCallbackPtr callback) {
  // The return ends the call here, so exactly one of the two paths consumes the moved callback.
  if (auto fn = installedSignInCalls().authLoginByPassword) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::AuthLoginByPassword(params, operationId, std::move(callback));
}

void Core::Logout(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  if (auto fn = installedSignInCalls().logout) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::Logout(params, operationId, std::move(callback));
}

std::string Core::AccountIsLoginSync(const std::string& params, const std::string& operationId) {
  // The installed function's text is returned as it comes, even when empty; only a missing
  // function leads to the default.
  if (auto fn = installedSignInCalls().accountIsLoginSync) return fn(*this, params, operationId);
  return DefaultCore::AccountIsLoginSync(params, operationId);
}

std::string Core::DisConnectSync(const std::string& params, const std::string& operationId) {
  if (auto fn = installedSignInCalls().disConnectSync) return fn(*this, params, operationId);
  return DefaultCore::DisConnectSync(params, operationId);
}

}  // namespace pc::api_impl::core
