#include "export/api_impl/core/signin_calls.h"

#include <mutex>

#include "export/api_impl/core/core.h"

namespace pc::api_impl::core {
namespace {

// Made on first use: the sign-in area installs its calls from a static initialiser of another
// file, which may run before this file's globals would be constructed.
struct InstalledSignInCalls {
  std::mutex mu;
  SignInCalls calls;
};
InstalledSignInCalls& signInCallsHolder() {
  static InstalledSignInCalls holder;
  return holder;
}

SignInCalls installedSignInCalls() {
  auto& h = signInCallsHolder();
  std::lock_guard lock(h.mu);
  return h.calls;
}

}  // namespace

void SetSignInCalls(SignInCalls calls) {
  auto& h = signInCallsHolder();
  std::lock_guard lock(h.mu);
  h.calls = std::move(calls);
}

void Core::AuthLoginByPassword(const std::string& params, const std::string& operationId,
                               api_intf::RltCallbackPtr callback) {
  if (auto fn = installedSignInCalls().authLoginByPassword) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::AuthLoginByPassword(params, operationId, std::move(callback));
}

void Core::Logout(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  if (auto fn = installedSignInCalls().logout) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::Logout(params, operationId, std::move(callback));
}

std::string Core::AccountIsLoginSync(const std::string& params, const std::string& operationId) {
  if (auto fn = installedSignInCalls().accountIsLoginSync) return fn(*this, params, operationId);
  return DefaultCore::AccountIsLoginSync(params, operationId);
}

std::string Core::DisConnectSync(const std::string& params, const std::string& operationId) {
  if (auto fn = installedSignInCalls().disConnectSync) return fn(*this, params, operationId);
  return DefaultCore::DisConnectSync(params, operationId);
}

}  // namespace pc::api_impl::core
