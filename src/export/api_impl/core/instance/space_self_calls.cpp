/*
 * Forwards the update of the own member data, the default nickname change and the space selection
 * to installed bodies. The first answers through a callback, the other two return a string, and
 * each falls back to DefaultCore on its own when its member is empty.
 */
#include "export/api_impl/core/instance/space_self_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// One table holds all three bodies, so they have to be installed together; a later install that
// fills just SetSelectSpaceId would drop the other two.
void SetSpaceSelfCalls(SpaceSelfCalls calls) { InstalledCalls<SpaceSelfCalls>::Set(std::move(calls)); }

void Core::SpaceUpdateMemberInfo(const std::string& params, const std::string& operationId,
                                 api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<SpaceSelfCalls>::Get().SpaceUpdateMemberInfo) {
    return fn(*this, params, operationId, std::move(callback));
  }
  DefaultCore::SpaceUpdateMemberInfo(params, operationId, std::move(callback));
}

std::string Core::SpaceMemberModifyDefaultNickSync(const std::string& params, const std::string& operationId) {
  if (auto fn = InstalledCalls<SpaceSelfCalls>::Get().SpaceMemberModifyDefaultNickSync) {
    return fn(*this, params, operationId);
  }
  return DefaultCore::SpaceMemberModifyDefaultNickSync(params, operationId);
}

std::string Core::SetSelectSpaceId(const std::string& params, const std::string& operationId) {
  if (auto fn = InstalledCalls<SpaceSelfCalls>::Get().SetSelectSpaceId) return fn(*this, params, operationId);
  return DefaultCore::SetSelectSpaceId(params, operationId);
}

}  // namespace pc::api_impl::core
