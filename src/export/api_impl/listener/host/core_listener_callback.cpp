/*
 * Turns listener events into envelopes for the host's callback, as long as the core active at
 * registration is still the active one. Each event method holds a constant EventSpec and passes it
 * to deliver, which checks the listener, logs and calls the host. OnAppInfoRequested takes a
 * separate path because it returns the host's answer.
 */
#include "export/api_impl/listener/host/core_listener_callback.h"

#include "export/api_impl/listener/host/sync_handler.h"
#include "export/api_model/rlt_response.h"
#include "export/pc_impl/active_core.h"
#include "export/pc_impl/call_cb.h"
#include "export/pc_impl/call_log.h"
#include "vylog/printf.h"

namespace pc::api_impl::listener {

bool _checkCoreListenerInValid(const coreListenerCallback* l) {
  if (l == nullptr || l->callback == nullptr) return true;
  auto active = pc_impl::GetActiveCore();
  if (!active.core) return true;
  return active.ptrText != l->uniqueId;
}

void coreListenerCallback::deliver(const EventSpec& event, const std::string& payload,
                                   const std::string& operationId) const {
  if (_checkCoreListenerInValid(this)) {
    // dropLine decides only whether the drop is logged; the event is dropped either way.
    if (event.dropLine) pc_impl::pcLogActiveI(operationId, "======c.callback is nil, return======");
    return;
  }
  // A null format means no log line. payloadNonEmptyOnly silences the line for an empty payload,
  // but the event still goes out.
  if (event.payloadFormat != nullptr && !(event.payloadNonEmptyOnly && payload.empty())) {
    // Payloads can carry account fields: logged in their masked, bounded form.
    pc_impl::pcLogActiveD(operationId, vylog::Sprintf(event.payloadFormat, pc_impl::sanitizeLogPayload(payload)));
  }
  // The host gets the payload as it came; masking applies to the log line alone.
  callCb(callback, extra, api_model::MakeRltResponse(event.code, "", event.name, payload));
}

// The method's name is also the event name the host sees, so renaming an entry changes the
// envelope.
#define PC_LISTENER_EVENT(name, code, dropLine, payloadFormat, payloadNonEmptyOnly)                  \
  void coreListenerCallback::name(const std::string& payload, const std::string& operationId) {       \
    static constexpr EventSpec kSpec{#name, code, dropLine, payloadFormat, payloadNonEmptyOnly};     \
    deliver(kSpec, payload, operationId);                                                           \
  }
#include "export/api_intf/listener_events.def"

void coreListenerCallback::OnTranslateLangChanged(const std::string& payload, const std::string& operationId) {
  static constexpr EventSpec kSpec{"OnTranslateLangChanged", 0, true, nullptr, false};
  deliver(kSpec, payload, operationId);
}

void coreListenerCallback::OnTranslateSwitchChanged(const std::string& payload, const std::string& operationId) {
  static constexpr EventSpec kSpec{"OnTranslateSwitchChanged", 0, true, nullptr, false};
  deliver(kSpec, payload, operationId);
}

std::string coreListenerCallback::OnAppInfoRequested(const std::string& payload, const std::string& operationId) {
  if (_checkCoreListenerInValid(this)) return {};
  return invokeListenerSync(extra, "OnAppInfoRequested", payload, operationId);
}

}  // namespace pc::api_impl::listener
