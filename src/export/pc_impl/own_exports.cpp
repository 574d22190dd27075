/*
 * Holds one replaceable body for each export that does its own work. The catalogue is expanded
 * twice: once for the atomic slots with their defaults, once for the setter and getter that write
 * and read them.
 */
#include "export/pc_impl/own_exports.h"

#include <atomic>

#include "export/api_model/default_core.h"
#include "export/pc_impl/invoke.h"

namespace pc::pc_impl::own {

std::string DefaultTextBody(const std::string&, const std::string&) { return api_intf::NotImplementedText(); }

std::string DefaultListenerBody(const std::string& params, const std::string& ctx, cb, void*) {
  auto resolved = resolveInvoke(params, ctx);
  if (resolved.err) return invokeErrorStrCode(resolved.err).message;
  return api_intf::NotImplementedText();
}

void DefaultSyncHandlerBody(listenerSyncHandler) {}

namespace {
#define PC_OWN_DEFAULT_TEXT &DefaultTextBody
#define PC_OWN_DEFAULT_LISTENER &DefaultListenerBody
#define PC_OWN_DEFAULT_SYNC_HANDLER &DefaultSyncHandlerBody
// constinit fills the slot before any dynamic initialisation, so a body installed by another
// file's static initialiser is not overwritten later.
#define PC_OWN(name, form) constinit std::atomic<PC_OWN_BODY_##form> g_##name{PC_OWN_DEFAULT_##form};
#include "export/catalogue/exports.def"
}  // namespace

// Setting null restores the default, so callers can invoke what the getter returns without a null
// check.
#define PC_OWN(name, form)                                                                            \
  void Set##name(PC_OWN_BODY_##form body) { g_##name.store(body ? body : PC_OWN_DEFAULT_##form); } \
  PC_OWN_BODY_##form Get##name() { return g_##name.load(); }
#include "export/catalogue/exports.def"

}  // namespace pc::pc_impl::own
