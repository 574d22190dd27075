// The bodies of the exports that do their own work. Each starts as a default answer; the package
// that builds one installs its body at load with the setter of that export's name, e.g.
//   pc::pc_impl::own::SetInitAppCfg(&MyInitAppCfg);
// Installed bodies receive copies of the host's texts and return the text to hand back; they
// must not throw (a throw is answered with the 50999 envelope).
#pragma once

#include <string>

#include "export/pc_impl/host_types.h"

namespace pc::pc_impl::own {

// (parameter text, operation identifier) → answer
using TextBody = std::string (*)(const std::string& params, const std::string& operationId);
// (parameter text, context JSON, event callback, opaque pointer) → answer
using ListenerBody = std::string (*)(const std::string& params, const std::string& ctx, cb callback, void* extra);
// (handler or null)
using SyncHandlerBody = void (*)(listenerSyncHandler handler);

#define PC_OWN_BODY_TEXT TextBody
#define PC_OWN_BODY_LISTENER ListenerBody
#define PC_OWN_BODY_SYNC_HANDLER SyncHandlerBody
#define PC_OWN(name, form) \
  void Set##name(PC_OWN_BODY_##form body); \
  PC_OWN_BODY_##form Get##name();
#include "export/catalogue/exports.def"

// The defaults: the 50101 envelope; the listener default resolves the context first and answers
// a resolve error's message.
std::string DefaultTextBody(const std::string& params, const std::string& operationId);
std::string DefaultListenerBody(const std::string& params, const std::string& ctx, cb callback, void* extra);
void DefaultSyncHandlerBody(listenerSyncHandler handler);

}  // namespace pc::pc_impl::own
