/*
 * Routes the two folder page calls of the core to bodies installed at run time, and to the base
 * class's default answer while a body is absent. The setter stores the pair, and each call looks
 * its body up afresh, so an install takes effect from the next call.
 */
#include "export/api_impl/core/instance/folder_page_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// The pair is handed over whole, without merging: a member left empty here does not keep an
// earlier body.
void SetFolderPageCalls(FolderPageCalls calls) { InstalledCalls<FolderPageCalls>::Set(std::move(calls)); }

void Core::FolderConvListPageLoad(const std::string& params, const std::string& operationId,
                                  api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<FolderPageCalls>::Get().pageLoad) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::FolderConvListPageLoad(params, operationId, std::move(callback));
}

void Core::FolderConvListPageAction(const std::string& params, const std::string& operationId,
                                    api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<FolderPageCalls>::Get().pageAction)
    return fn(*this, params, operationId, std::move(callback));
  DefaultCore::FolderConvListPageAction(params, operationId, std::move(callback));
}

}  // namespace pc::api_impl::core
