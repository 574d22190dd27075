/*
 * Registers one handler for the console routes. It captures nothing and receives the route as an
 * argument, so adminCall can serve them without a function for each.
 */
#include "export/api_impl/node_admin/console/install.h"

#include "export/api_impl/node_admin/console/admin_call.h"

namespace pc::api_impl::admin_impl {

void Install() {
  core::SetAdminCall(&core::AdminCalls::route,
                     core::AdminCalls::Route([](core::Core& c, const core::AdminRoute& route, const std::string& params,
                                                const std::string& tId, api_intf::RltCallbackPtr cb) {
                       adminCall(c, route, params, tId, cb);
                     }));
}

}  // namespace pc::api_impl::admin_impl
