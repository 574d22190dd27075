/*
 * Connects the host's event callback and synchronous handler to the core. Register puts the two
 * bodies and the releaser of held instance events behind their hooks. After that, SetListenerBody
 * resolves the context text to the active core and gives it a new listener object, while the
 * synchronous handler is stored without reference to a core.
 */
#include "export/api_impl/listener/host/set_listener.h"

#include <memory>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/listener/host/core_listener_callback.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/listener/host/sync_handler.h"
#include "export/pc_impl/call_log.h"
#include "export/pc_impl/invoke.h"
#include "export/pc_impl/own_exports.h"

namespace pc::api_impl::listener {

std::string SetListenerBody(const std::string&, const std::string& ctx, cb callback, void* extra) {
  // Both checks return before SetListener is reached, so a refused call leaves an earlier listener
  // in place.
  auto parsed = pc_impl::parseInvokeCtx(ctx);
  if (parsed.err) return pc_impl::invokeErrorStrCode(parsed.err).message;
  auto validated = pc_impl::validateActiveCorePtr(parsed.corePtr);
  if (validated.err) return pc_impl::invokeErrorStrCode(validated.err).message;

  pc_impl::pcLogD(parsed.operationId, validated.core.get(), "api-call SetListener req");
  // The pointer text just validated equals the active core's.
  validated.core->SetListener(std::make_shared<coreListenerCallback>(callback, extra, parsed.corePtr));
  return "connect done";
}

void RegisterListenerSyncHandlerBody(listenerSyncHandler handler) { RegisterListenerSyncHandler(handler); }

void Register() {
  pc_impl::own::SetSetListener(&SetListenerBody);
  pc_impl::own::SetRegisterListenerSyncHandler(&RegisterListenerSyncHandlerBody);
  core::SetHeldInstanceEventsReleaser(&releaseHeldInstanceEvents);
}

}  // namespace pc::api_impl::listener
