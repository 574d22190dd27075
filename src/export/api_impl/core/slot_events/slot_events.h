// Events that belong to one signed-in slot (node and account) and only make sense while the host
// shows that slot: an ended session and the trusted-device notices. For a slot in the background
// the host is asked to switch to it and the event is held until it has, and has set its listener.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::slot_events {

struct pendingSlotEvent {
  std::string nodeId;
  std::string accountId;
  std::string eventName;
  std::string payload;
};

// The held events, in arrival order (tests and diagnostics).
std::vector<pendingSlotEvent> pendingSlotEventsSnapshot();
// Forgets every held event (tests).
void clearPendingSlotEvents();

// The slot is the active one: the given instance is active, or the active instance serves exactly
// (node, account).
bool slotIsActive(const core::CoreInstance* inst, std::string_view nodeId, std::string_view accountId);
// The active instance when it is another one; else `inst`.
core::CoreInstancePtr instOrActive(const core::CoreInstancePtr& inst);

// Delivers a slot event through the app queue, or holds it and asks for activation. A blank
// account is taken from the instance's slot; a blank node from the instance's configuration.
void emitRequiringActiveSlot(const core::CoreInstancePtr& inst, std::string_view name, std::string_view payload,
                             std::string_view nodeId, std::string_view accountId);
// Holds one event (the newest payload of a slot and name wins and keeps its place).
void enqueuePendingSlotEvent(std::string_view nodeId, std::string_view accountId, std::string_view name,
                             std::string_view payload);
// Delivers the held events of the active slot; asks for the first other waiting slot. Runs each
// time the host sets a listener.
void flushPendingSlotEvents();
// Asks the host to activate a slot (only when an active instance has a listener).
void emitLogginNodeNeedActive(std::string_view nodeId, std::string_view accountId);
// Queues one of the four slot events for the instance's listener; false (nothing queued) for
// another name, no instance or no listener.
bool dispatchNamedListenerEvent(const core::CoreInstancePtr& inst, std::string_view name, std::string_view payload);

// Reports that the instance's session ended: once per sign-in to the active slot (OnAuthTokenInvalid),
// while a background slot is removed from the saved sign-ins instead. A code of 0 becomes 1501.
void emitAuthSessionInvalidWithSlot(const core::CoreInstancePtr& inst, std::string_view nodeId,
                                    std::string_view accountId, int32_t code, std::string_view msg);
void purgePassiveInvalidLoginSession(std::string_view nodeId, std::string_view accountId);

void beginIntentionalLogout(core::CoreInstance& inst);
void endIntentionalLogout(core::CoreInstance& inst);
void markAuthSessionInvalidNotified(core::CoreInstance& inst);
// A user's sign-out is running, or the event was already sent this sign-in; true without instance.
bool shouldSuppressAuthSessionInvalid(const core::CoreInstance* inst);
bool hasAppListener(const core::CoreInstance* inst);

// (code, trimmed message) of a token failure: the innermost coded error's, else 1501.
std::pair<int32_t, std::string> ombrixTokenCodeFromError(const errs::Error& err);

// The trusted-device platform notices ("auth" / "trusted_device_request" / "trusted_device_handled");
// false for every other notice. Space, group and operator are not used.
bool tryHandleTrustedDevicePlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind,
                                          std::string_view action, std::string_view spaceId,
                                          std::string_view groupId, std::string_view operatorAccountId,
                                          const nlohmann::json& payload);
void emitTrustedDeviceRequested(const core::CoreInstancePtr& inst, const nlohmann::json& payload);
void emitTrustedDeviceVerified(const core::CoreInstancePtr& inst, const nlohmann::json& payload);
// The payload's JSON text; "" for none or when it cannot be encoded.
std::string marshalTrustedDeviceNotifyPayload(const nlohmann::json& payload);

// Installs the flush behind the core's SetListener.
void Register();

}  // namespace pc::api_impl::slot_events
