/*
 * Connects session persistence, platform calls and slot events to the functions that serve them,
 * by registering callbacks with each.
 */
#include "export/api_impl/core/platform_session/defaults/install_defaults.h"

#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/node/node_list.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/core/slot_events/seams.h"

namespace pc::api_impl::platform_session {

// The hooks are free functions and a lambda without captures, so they depend on no object's
// lifetime.
void InstallDefaults() {
  // The manager forwards to the node-list area's emitter, so one installation serves both.
  session_persist::SetLoginedNodesChangedEmitter([] { core_manager::emitLoginedNodesChanged(""); });
  session_persist::SetKnownNodesSource(&node::listNodes);
  SetNodeVerRecorder(&node::applyServerNodeVer);
  slot_events::SetLoginSessionRemover(&session_persist::removeLoginSession);
  slot_events::SetLoginedEntryLookup(&session_persist::hasLoginedEntry);
}

}  // namespace pc::api_impl::platform_session
