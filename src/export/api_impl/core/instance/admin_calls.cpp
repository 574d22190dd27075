/*
 * Routes the console, blacklist and term-entry operations of Core to bodies installed at run time,
 * falling back to DefaultCore when there is none. The rows of admin_routes.def are expanded twice,
 * once into a table that can be listed and once into one Core method per row. Those methods all go
 * through runRoute to a single frame, while the blacklist and snapshot calls have a body each.
 */
#include "export/api_impl/core/instance/admin_calls.h"

#include <array>
#include <mutex>
#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {
namespace {

// Installs are read-modify-write of the whole set: one at a time.
std::mutex& adminInstallMu() {
  static std::mutex mu;
  return mu;
}

// The array size is deduced from the rows, so a row added to the .def needs no count changed here.
// PC_ADMIN_ROUTE is defined again further down with another body and no #undef in between, which
// relies on the .def undefining it at its end.
constexpr std::array kAdminRoutes = {
#define PC_ADMIN_ROUTE(name, method, path) AdminRoute{#name, method, path},
#include "export/api_impl/core/instance/admin_routes.def"
};

// False when no frame is installed; the callback is left to the caller then.
bool runRoute(Core& c, const AdminRoute& route, const std::string& params, const std::string& operationId,
              const api_intf::RltCallbackPtr& callback) {
  auto fn = InstalledCalls<AdminCalls>::Get().route;
  if (!fn) return false;
  // The frame takes its own copy of the callback, since this function holds it by const reference.
  fn(c, route, params, operationId, callback);
  return true;
}

}  // namespace

std::span<const AdminRoute> adminRouteTable() { return kAdminRoutes; }

// Both parameters deduce Fn, so a lambda must first be converted to the exact member type, such as
// AdminCalls::Body.
template <class Fn>
void SetAdminCall(Fn AdminCalls::* call, Fn body) {
  std::lock_guard lock(adminInstallMu());
  AdminCalls calls = InstalledCalls<AdminCalls>::Get();
  calls.*call = std::move(body);
  InstalledCalls<AdminCalls>::Set(std::move(calls));
}
// The header only declares the template, so these three instantiations are what other sources link
// against; a member of a new function type needs its own line here.
template void SetAdminCall(AdminCalls::Route AdminCalls::*, AdminCalls::Route);
template void SetAdminCall(AdminCalls::Sync AdminCalls::*, AdminCalls::Sync);
template void SetAdminCall(AdminCalls::Body AdminCalls::*, AdminCalls::Body);

AdminCalls InstalledAdminCalls() { return InstalledCalls<AdminCalls>::Get(); }

// Each console operation is its row handed to the frame; nothing else is written per route.
#define PC_ADMIN_ROUTE(name, method, path)                                                                   \
  void Core::name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    static constexpr AdminRoute kRoute{#name, method, path};                                                  \
    if (!runRoute(*this, kRoute, params, operationId, callback)) DefaultCore::name(params, operationId, std::move(callback)); \
  }
#include "export/api_impl/core/instance/admin_routes.def"

// `name` serves as both the Core method and the AdminCalls member, so the two must be spelled
// alike.
#define PC_ADMIN_BODY_FORWARD(name)                                                                         \
  void Core::name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = InstalledCalls<AdminCalls>::Get().name) return fn(*this, params, operationId, std::move(callback)); \
    DefaultCore::name(params, operationId, std::move(callback));                                            \
  }
PC_ADMIN_BODY_FORWARD(SearchBlackList)
PC_ADMIN_BODY_FORWARD(GetBlackListMemberCount)
PC_ADMIN_BODY_FORWARD(AddBlackListMember)
PC_ADMIN_BODY_FORWARD(RemoveBlackListMember)
#undef PC_ADMIN_BODY_FORWARD

std::string Core::TermEntrySnapshotSync(const std::string& params, const std::string& operationId) {
  if (auto fn = InstalledCalls<AdminCalls>::Get().TermEntrySnapshotSync) return fn(*this, params, operationId);
  return DefaultCore::TermEntrySnapshotSync(params, operationId);
}

}  // namespace pc::api_impl::core
