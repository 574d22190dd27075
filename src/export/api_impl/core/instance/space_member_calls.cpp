/*
 * Generates one forwarding method for each name in the shared list, which also generates the
 * members of the table they read.
 */
#include "export/api_impl/core/instance/space_member_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

void SetSpaceMemberCalls(SpaceMemberCalls calls) { InstalledCalls<SpaceMemberCalls>::Set(std::move(calls)); }

// One name serves for both method and member: SpaceGetApplyFrdCfg yields
// Core::SpaceGetApplyFrdCfg, which tests the member SpaceGetApplyFrdCfg. A name added to the list
// therefore gains its member and its forwarding together.
#define PC_SPACE_MEMBER_CALL_FORWARD(name)                                                                        \
  void Core::name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = InstalledCalls<SpaceMemberCalls>::Get().name)                                                   \
      return fn(*this, params, operationId, std::move(callback));                                                 \
    DefaultCore::name(params, operationId, std::move(callback));                                                  \
  }
PC_SPACE_MEMBER_CALL_NAMES(PC_SPACE_MEMBER_CALL_FORWARD)
#undef PC_SPACE_MEMBER_CALL_FORWARD

}  // namespace pc::api_impl::core
