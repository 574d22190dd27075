/*
 * Forwards three account calls of Core to bodies installed from elsewhere, and to DefaultCore
 * while a body is not set. Each call fetches the installed set anew, so a body installed later is
 * picked up by the next call.
 */
#include "export/api_impl/core/instance/account_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {
namespace {

AccountCalls installedAccountCalls() { return InstalledCalls<AccountCalls>::Get(); }

}  // namespace

void SetAccountCalls(AccountCalls calls) { InstalledCalls<AccountCalls>::Set(std::move(calls)); }

void Core::AccountFetchServerInfo(const std::string& params, const std::string& operationId,
                                  api_intf::RltCallbackPtr callback) {
  // The set is returned by value, so `fn` owns its function for the whole call. The return keeps
  // the default from running too, and the callback is moved on only one of the two paths.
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
