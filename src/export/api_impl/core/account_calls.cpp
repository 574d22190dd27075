/*
 * Routes three account calls of Core to functions installed at run time, with DefaultCore as the
 * fallback for each. A call copies the table under the mutex and runs the function unlocked, so a
 * slow function does not hold up other calls and may itself install new ones.
 */
#include "export/api_impl/core/account_calls.h"

#include <mutex>

#include "export/api_impl/core/core.h"

namespace pc::api_impl::core {
namespace {

// Made on first use: the account area installs its calls from a static initialiser of another
// file, which may run before this file's globals would be constructed.
struct InstalledAccountCalls {
  std::mutex mu;
  AccountCalls calls;
};
InstalledAccountCalls& accountCallsHolder() {
  static InstalledAccountCalls holder;
  return holder;
}

AccountCalls installedAccountCalls() {
  auto& h = accountCallsHolder();
  std::lock_guard lock(h.mu);
  return h.calls;
}

}  // namespace

void SetAccountCalls(AccountCalls calls) {
  auto& h = accountCallsHolder();
  std::lock_guard lock(h.mu);
  // The whole table is replaced, not merged: a member left empty in `calls` sends its operation
  // back to DefaultCore even if it was installed before.
  h.calls = std::move(calls);
}

void Core::AccountFetchServerInfo(const std::string& params, const std::string& operationId,
                                  api_intf::RltCallbackPtr callback) {
  // The callback is moved only on the branch taken, so the fallback still receives it intact.
  if (auto fn = installedAccountCalls().fetchServerInfo) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::AccountFetchServerInfo(params, operationId, std::move(callback));
}

std::string Core::AccountGetInfoSync(const std::string& params, const std::string& operationId) {
  if (auto fn = installedAccountCalls().getInfoSync) return fn(*this, params, operationId);
  return DefaultCore::AccountGetInfoSync(params, operationId);
}

void Core::AccountGetLocalRolePermissions(const std::string& params, const std::string& operationId,
                                          api_intf::RltCallbackPtr callback) {
  if (auto fn = installedAccountCalls().getLocalRolePermissions) {
    return fn(*this, params, operationId, std::move(callback));
  }
  DefaultCore::AccountGetLocalRolePermissions(params, operationId, std::move(callback));
}

}  // namespace pc::api_impl::core
