/*
 * Forwards each friend operation to its installed body, or to the default answer when it has none.
 * The setter merges into the installed set, and one name list generates both the merge and the
 * forwarding methods, so the two cover the same operations.
 */
#include "export/api_impl/core/instance/friend_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

void SetFriendCalls(const FriendCalls& calls) {
  FriendCalls merged = InstalledCalls<FriendCalls>::Get();
// An empty member is skipped, so passing one cannot remove a body installed before.
#define PC_FRIEND_CALL_MERGE(name) \
  if (calls.name) merged.name = calls.name;
  PC_FRIEND_CALL_NAMES(PC_FRIEND_CALL_MERGE)
#undef PC_FRIEND_CALL_MERGE
  InstalledCalls<FriendCalls>::Set(std::move(merged));
}

#define PC_FRIEND_CALL_FORWARD(name)                                                                             \
  void Core::name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = InstalledCalls<FriendCalls>::Get().name) return fn(*this, params, operationId, std::move(callback)); \
    DefaultCore::name(params, operationId, std::move(callback));                                                 \
  }
PC_FRIEND_CALL_NAMES(PC_FRIEND_CALL_FORWARD)
#undef PC_FRIEND_CALL_FORWARD

}  // namespace pc::api_impl::core
