/*
 * Encodes the current signed-in node list and queues it for the host's listener, skipping the
 * store read entirely when no instance is active.
 */
#include "export/api_impl/auth/logined_nodes/app_event.h"

#include <string>

#include "export/api_impl/auth/logined_nodes/logined_nodes.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/listener/host/active_instance.h"
#include "export/api_impl/listener/host/event_queues.h"

namespace pc::api_impl::logined_nodes {

void emitLoginedNodesChanged(std::string_view operationId) {
  (void)operationId;
  if (!listener::activeInstance()) return;
  std::string payload = loginedNodesJSON();
  // The callback holds its own copy of the payload, so it doesn't depend on this function's locals
  // if the queue runs it later.
  listener::emitAppListener("OnLoginedNodesChanged", payload, [payload](const listener::ListenerPtr& l) {
    l->OnLoginedNodesChanged(payload, "");
  });
}

void InstallLoginedNodesEmitter() { core_manager::SetLoginedNodesChangedEmitter(&emitLoginedNodesChanged); }

}  // namespace pc::api_impl::logined_nodes
