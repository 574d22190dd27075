/*
 * Routes the local search calls to installed bodies. The three bodies share one table, yet each
 * method tests just its own member, so a partly filled table serves some searches and leaves the
 * others on DefaultCore.
 */
#include "export/api_impl/core/instance/search_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// The table is set as a whole: a member left empty here sends its call back to the default answer,
// even if an earlier install had filled it.
void SetSearchCalls(SearchCalls calls) { InstalledCalls<SearchCalls>::Set(std::move(calls)); }

void Core::SearchLocal(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<SearchCalls>::Get().searchLocal) return fn(*this, params, operationId, std::move(callback));
  // The class name is needed: an unqualified SearchLocal would call this same method again without
  // end.
  DefaultCore::SearchLocal(params, operationId, std::move(callback));
}

void Core::SearchLocalFrdAndGrpConv(const std::string& params, const std::string& operationId,
                                    api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<SearchCalls>::Get().searchLocalFrdAndGrpConv) {
    return fn(*this, params, operationId, std::move(callback));
  }
  DefaultCore::SearchLocalFrdAndGrpConv(params, operationId, std::move(callback));
}

void Core::MsgSearchLocal(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<SearchCalls>::Get().msgSearchLocal) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::MsgSearchLocal(params, operationId, std::move(callback));
}

}  // namespace pc::api_impl::core
