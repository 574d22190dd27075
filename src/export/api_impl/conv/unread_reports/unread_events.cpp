/*
 * Builds the JSON payload of each unread event and queues a call of the matching listener method.
 * The three public functions differ only in payload and method; all pass through emitUnreadEvent,
 * which checks for the active core, encodes the payload and hands back the queue's answer. A true
 * result means queued, not yet handled by the listener.
 */
#include "export/api_impl/conv/unread_reports/unread_events.h"

#include <nlohmann/json.hpp>

#include "export/api_impl/listener/host/event_queues.h"
#include "tools/text/text.h"

namespace pc::api_impl::unread_reports {
namespace {

using Method = void (api_intf::IntfListener::*)(const std::string&, const std::string&);

std::string encodePayload(const nlohmann::ordered_json& payload) {
  try {
    // The strict handler throws on invalid UTF-8, which ends in the catch below and yields an
    // empty object instead of an exception in the reporting task. The ordered type keeps the
    // fields in the order they were written.
    return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "{}";
  }
}

bool emitUnreadEvent(core::CoreInstance& inst, std::string_view name, Method method, std::string_view operationId,
                     const nlohmann::ordered_json& payload) {
  if (!listener::isActiveCore(inst)) return false;
  std::string text = encodePayload(payload);
  // The callback runs later, so it owns its text and a string copy of operationId; the view itself
  // could point to memory that is gone by then.
  return listener::queueAppListener(
      name, text, [method, text, tId = std::string(operationId)](const listener::ListenerPtr& l) {
        ((*l).*method)(text, tId);
      });
}

}  // namespace

bool emitFolderConvUnreadCountChanged(core::CoreInstance& inst, std::string_view operationId,
                                      std::string_view nodeId, std::string_view folderId, int32_t count) {
  // The id is trimmed before the test, so "  " becomes "all" just as an empty id does, and the
  // host gets the same folder name that the stored key uses.
  std::string folder = text::Trimmed(folderId);
  if (folder.empty()) folder = "all";
  nlohmann::ordered_json payload{{"nodeId", text::Trimmed(nodeId)},
                                 {"spaceId", inst.uiSpaceId()},
                                 {"folderId", folder},
                                 {"unreadCount", count}};
  return emitUnreadEvent(inst, "OnFolderConvUnreadCountChanged",
                         &api_intf::IntfListener::OnFolderConvUnreadCountChanged, operationId, payload);
}

bool emitSpaceUnreadCountChanged(core::CoreInstance& inst, std::string_view operationId, std::string_view nodeId,
                                 std::string_view spaceId, int32_t count) {
  nlohmann::ordered_json payload{
      {"nodeId", std::string(nodeId)}, {"spaceId", std::string(spaceId)}, {"unreadCount", count}};
  return emitUnreadEvent(inst, "OnSpaceUnreadCountChanged", &api_intf::IntfListener::OnSpaceUnreadCountChanged,
                         operationId, payload);
}

bool emitTotalUnreadCountChanged(core::CoreInstance& inst, std::string_view operationId, int32_t total) {
  nlohmann::ordered_json payload{{"totalUnreadCount", total}};
  return emitUnreadEvent(inst, "OnTotalUnreadCountChanged", &api_intf::IntfListener::OnTotalUnreadCountChanged,
                         operationId, payload);
}

}  // namespace pc::api_impl::unread_reports
