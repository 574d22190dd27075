/*
 * Keeps one installable body per group operation and generates the core methods that forward to
 * them, falling back to the default answer. Installs change a single member of a copied set and
 * store the whole set back under a mutex.
 */
#include "export/api_impl/core/instance/group_calls.h"

#include <mutex>
#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {
namespace {

// Installs are read-modify-write of the whole set: one at a time.
std::mutex& groupInstallMu() {
  // Function-local, so it is constructed on first use, even when an install runs during static
  // initialisation.
  static std::mutex mu;
  return mu;
}

}  // namespace

void SetGroupCall(GroupCalls::Body GroupCalls::* call, GroupCalls::Body body) {
  // Without the lock, two installs could copy the same set and the later store would drop the
  // other's body.
  std::lock_guard lock(groupInstallMu());
  GroupCalls calls = InstalledCalls<GroupCalls>::Get();
  calls.*call = std::move(body);
  InstalledCalls<GroupCalls>::Set(std::move(calls));
}

GroupCalls InstalledGroupCalls() { return InstalledCalls<GroupCalls>::Get(); }

#define PC_GROUP_CALL_FORWARD(name)                                                                  \
  void Core::name(const std::string& params, const std::string& operationId,                        \
                  api_intf::RltCallbackPtr callback) {                                               \
    if (auto fn = InstalledCalls<GroupCalls>::Get().name) return fn(*this, params, operationId, std::move(callback)); \
    DefaultCore::name(params, operationId, std::move(callback));                                     \
  }
PC_GROUP_CALL_NAMES(PC_GROUP_CALL_FORWARD)
#undef PC_GROUP_CALL_FORWARD

}  // namespace pc::api_impl::core
