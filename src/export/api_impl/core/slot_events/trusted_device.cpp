/*
 * Recognises the two trusted-device notices and forwards their payload as JSON text to the host. A
 * request aimed at another device and a verification handled on this device are dropped before
 * anything is sent. What remains goes through emitRequiringActiveSlot, which delivers it or holds
 * it until the slot is active.
 */
#include "export/api_impl/core/slot_events/seams.h"
#include "export/api_impl/core/slot_events/slot_events.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::slot_events {
namespace {

using ccontext::TrimSpace;

// The trimmed text at `key` of an object, or "" when it is missing or not text.
std::string textMember(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  // The type is tested first because get<std::string>() throws on a number or an object.
  if (it == obj.end() || !it->is_string()) return {};
  return TrimSpace(it->get<std::string>());
}

}  // namespace

std::string marshalTrustedDeviceNotifyPayload(const nlohmann::json& payload) {
  // A null payload would otherwise be written as the text "null" and pass the callers' check for
  // empty text.
  if (payload.is_null() || payload.is_discarded()) return {};
  try {
    // The strict handler throws on invalid UTF-8; the catch turns that into "", on which the
    // callers log a warning and send nothing.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return {};
  }
}

void emitTrustedDeviceRequested(const core::CoreInstancePtr& inst, const nlohmann::json& payload) {
  if (!inst) return;
  const std::string target = textMember(payload, "targetDeviceId");
  // A request that names no target device is meant for this one too and is passed on.
  if (!target.empty()) {
    const std::string self = currentDeviceId();
    if (target != self) {
      inst->LogD("", "", "trustedDevice request notify skipped targetDeviceId=%v self=%v", target, self);
      return;
    }
  }
  const std::string text = marshalTrustedDeviceNotifyPayload(payload);
  if (text.empty()) {
    inst->LogW("", "", "trustedDevice request notify empty payload");
    return;
  }
  inst->LogI("", "", "trustedDevice OnTrustDeviceRequested payloadBytes=%v hasAppListener=%v accountId=%v",
             text.size(), hasAppListener(inst.get()), listener::accountIDForRouting(inst.get()));
  // Blank node and account make emitRequiringActiveSlot use the slot of this instance, so a notice
  // for a background instance is held.
  emitRequiringActiveSlot(inst, "OnTrustDeviceRequested", text, "", "");
}

void emitTrustedDeviceVerified(const core::CoreInstancePtr& inst, const nlohmann::json& payload) {
  if (!inst) return;
  if (payload.is_object()) {
    auto handledBy = payload.find("handledBy");
    // A missing or malformed handledBy counts as handled elsewhere, and the notice is delivered.
    if (handledBy != payload.end() && handledBy->is_object()) {
      const std::string device = textMember(*handledBy, "deviceId");
      // An empty device identifier is never taken for this device, even if currentDeviceId() is
      // empty as well.
      if (!device.empty() && device == currentDeviceId()) {
        inst->LogD("", "", "trustedDevice verify notify ignored self deviceId=%v", device);
        return;
      }
    }
  }
  const std::string text = marshalTrustedDeviceNotifyPayload(payload);
  if (text.empty()) {
    inst->LogW("", "", "trustedDevice verify notify empty payload");
    return;
  }
  inst->LogI("", "", "trustedDevice OnTrustDeviceVerified payloadBytes=%v hasAppListener=%v accountId=%v",
             text.size(), hasAppListener(inst.get()), listener::accountIDForRouting(inst.get()));
  emitRequiringActiveSlot(inst, "OnTrustDeviceVerified", text, "", "");
}

bool tryHandleTrustedDevicePlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind,
                                          std::string_view action, std::string_view, std::string_view,
                                          std::string_view, const nlohmann::json& payload) {
  if (!inst || kind != "auth") return false;
  if (action == "trusted_device_handled") {
    emitTrustedDeviceVerified(inst, payload);
    // True means the notice was recognised, not that the host received it: a skipped or empty one
    // also ends here.
    return true;
  }
  if (action == "trusted_device_request") {
    emitTrustedDeviceRequested(inst, payload);
    return true;
  }
  return false;
}

}  // namespace pc::api_impl::slot_events
