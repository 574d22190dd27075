// The administration console routes, the term-entry snapshot and the blacklist calls are built in
// areas above this package (they need the guards and the platform session); those areas install
// their bodies here when the library loads. Every console route reaches one installed frame with
// its row of the route table. A call without a body keeps its "not implemented" answer.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

// One row of the route table (admin_routes.def).
struct AdminRoute {
  std::string_view name;    // the export and call-interface operation
  std::string_view method;
  std::string_view path;
};

// Every row of the route table, in table order.
std::span<const AdminRoute> adminRouteTable();

struct AdminCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  using Sync = std::function<std::string(Core&, const std::string& params, const std::string& tId)>;
  using Route = std::function<void(Core&, const AdminRoute& route, const std::string& params, const std::string& tId,
                                   api_intf::RltCallbackPtr cb)>;
  Route route;  // the one frame of every console route
  Sync TermEntrySnapshotSync;
  Body SearchBlackList;
  Body GetBlackListMemberCount;
  Body AddBlackListMember;
  Body RemoveBlackListMember;
};

// Installs one member (an empty one restores the default answer), keeping the others.
template <class Fn>
void SetAdminCall(Fn AdminCalls::* call, Fn body);
// The installed bodies (tests).
AdminCalls InstalledAdminCalls();

}  // namespace pc::api_impl::core
