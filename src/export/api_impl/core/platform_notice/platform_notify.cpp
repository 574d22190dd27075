/*
 * Connects the engine session's notice and watermark callbacks to a core instance and routes each
 * notice. A notice passes the sign-in check, is decoded, has its space trimmed and bound, and then
 * goes either to the account update or to the handler chain. Notices without a space stop earlier,
 * with one exception for kind "auth". Nothing is reported back to the session: a notice that
 * cannot be used ends in a log line or a silent return.
 */
#include "export/api_impl/core/platform_notice/platform_notify.h"

#include "export/api_impl/core/platform_notice/account_update.h"
#include "export/api_impl/core/platform_notice/notice_chain.h"
#include "export/api_impl/core/platform_notice/notice_event.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/core/slot_events/slot_events.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::platform_notice {
namespace {

constexpr std::string_view kNoticeTag = "accountExtProp";
constexpr std::string_view kNoticeModule = "platform_notice";

}  // namespace

void registerPlatformNotifyHandler(CoreInstance& inst) {
  if (!inst.userCtx) return;
  // Weak: the engine session keeps its receivers, and the instance owns the session.
  std::weak_ptr<CoreInstance> weak = inst.weak_from_this();
  // The strong reference from lock() keeps the instance alive for the whole call; once the
  // instance is gone, the frame is dropped.
  inst.userCtx->SetPlatformNotifyHandler([weak](std::string payload) {
    if (auto self = weak.lock()) handlePlatformNotify(self, payload);
  });
  // Unlike notices, watermarks pass here without a sign-in check; the arrival number is handed on
  // unchanged.
  inst.userCtx->SetSyncWatermarkHandler([weak](std::string payload, uint64_t arrival) {
    if (auto self = weak.lock()) handleSyncWatermark(self, payload, arrival);
  });
  inst.LogI("", kNoticeModule, "accountExtProp WS2006 platform notify handler registered tag=%v phase=%v accountId=%v",
            kNoticeTag, "ws2006_handler_registered", inst.loginUserID());
}

void handlePlatformNotify(const CoreInstancePtr& inst, const std::string& payload) {
  if (!inst || payload.empty()) return;
  // Checked when the notice is handled, not when the receiver was registered, so one that comes in
  // after sign-out is dropped without a log line. Without a session the check is skipped.
  if (inst->userCtx && inst->getOmbrixLoginStatus("") != engine::LoginStatus::Logged) return;
  inst->LogI("", kNoticeModule, "accountExtProp WS2006 platform notify received tag=%v phase=%v accountId=%v payloadBytes=%v",
             kNoticeTag, "ws2006_received", inst->loginUserID(), payload.size());
  auto event = decodePlatformNotifyEvent(payload);
  if (!event) {
    inst->LogW("", kNoticeModule, "accountExtProp WS2006 unmarshal failed err=%v tag=%v phase=%v", event.error(),
               kNoticeTag, "ws2006_received");
    return;
  }
  const platformNotifyEvent& e = *event;
  // The trimmed copy decides the checks, the binding and the account update; the handlers still
  // get e.SpaceId as it was sent.
  const std::string spaceId = ccontext::TrimSpace(e.SpaceId);
  if (spaceId.empty()) {
    // An "auth" notice may come without a space, and then only the trusted-device handler is
    // asked. With a space it takes the normal path below, where the chain asks that same handler
    // first. Any other kind without a space is logged as a warning and dropped.
    if (e.Kind == "auth") {
      if (!slot_events::tryHandleTrustedDevicePlatformNotify(inst, e.Kind, e.Action, e.SpaceId, e.GroupID,
                                                             e.OperatorAccountID, e.Payload)) {
        inst->LogD("", kNoticeModule, "accountExtProp WS2006 ignored auth notify tag=%v phase=%v action=%v", kNoticeTag,
                   "ws2006_ignored", e.Action);
      }
      return;
    }
    inst->LogW("", kNoticeModule, "accountExtProp WS2006 missing spaceId tag=%v phase=%v kind=%v action=%v", kNoticeTag,
               "ws2006_missing_space", e.Kind, e.Action);
    return;
  }
  // Everything the handlers do on this task works in the notice's space, until this call ends.
  ccontext::NotifySpaceBinding space(spaceId);
  // Both texts must match exactly; a notice of kind "account" with another action goes on to the
  // chain.
  if (e.Kind == "account" && e.Action == "account_update") {
    applyAccountUpdate(inst, spaceId, e.Payload);
    return;
  }
  if (!offerToNoticeChain(inst, e)) {
    inst->LogD("", kNoticeModule, "accountExtProp WS2006 ignored non-account notify tag=%v phase=%v kind=%v action=%v",
               kNoticeTag, "ws2006_ignored", e.Kind, e.Action);
  }
}

// Only hands over the function; receivers are set later, when it is called with an instance that
// has a userCtx.
void Install() {
  engine_runtime::installNeighbour(&engine_runtime::NeighbourSeams::registerPlatformNotifyHandler,
                                   std::function<void(CoreInstance&)>(&registerPlatformNotifyHandler));
}

}  // namespace pc::api_impl::platform_notice
