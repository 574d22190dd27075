/*
 * Reads the read-receipt and send-gap controls out of a relation's setting object, works out what
 * moved between two settings, and queues the change for the host's listener.
 * groupControlChangeDelta extends readReceiptControlDelta, and both compare the values as read,
 * defaults included, rather than the stored JSON. An empty delta therefore means that these three
 * controls read the same before and after. emitGroupControlChanged does no comparing: it sends the
 * change it is given, even an empty one, so the decision to announce lies with the caller.
 */
#include "export/api_impl/grp/relation/group_controls.h"

#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_relation {

namespace pj = platform_json;

bool groupNeedReadReceipt(const nlohmann::json& setting) {
  // Tested first so that it wins: {"forceCloseReadStatus": true, "showReadStatus": true} gives
  // false.
  if (pj::mapBool(setting, {"forceCloseReadStatus"})) return false;
  // The presence test keeps a missing key, which means yes, apart from a stored false, which means
  // no.
  if (setting.is_object() && !setting.empty() && setting.contains("showReadStatus")) {
    return pj::mapBool(setting, {"showReadStatus"});
  }
  return true;
}

nlohmann::json readReceiptControlDelta(const nlohmann::json& oldSetting, const nlohmann::json& newSetting) {
  nlohmann::json delta = nlohmann::json::object();
  if (const bool next = pj::mapBool(newSetting, {"forceCloseReadStatus"});
      pj::mapBool(oldSetting, {"forceCloseReadStatus"}) != next) {
    delta["forceCloseReadStatus"] = next;
  }
  // Absent counts as true on both sides: from {} to {"enableReadStatusModify": false} reports
  // false, from {} to {"enableReadStatusModify": true} reports nothing, and dropping a stored
  // false reports true.
  if (const bool next = pj::mapBoolDefault(newSetting, "enableReadStatusModify", true);
      pj::mapBoolDefault(oldSetting, "enableReadStatusModify", true) != next) {
    delta["enableReadStatusModify"] = next;
  }
  return delta;
}

nlohmann::json groupControlChangeDelta(const nlohmann::json& oldSetting, const nlohmann::json& newSetting) {
  nlohmann::json delta = readReceiptControlDelta(oldSetting, newSetting);
  // The delta carries the new gap and not the difference: 10 to 30 gives {"msgSendTimeGap": 30}.
  if (const int32_t next = pj::mapInt32(newSetting, {"msgSendTimeGap"});
      pj::mapInt32(oldSetting, {"msgSendTimeGap"}) != next) {
    delta["msgSendTimeGap"] = next;
  }
  return delta;
}

void emitGroupControlChanged(core::CoreInstance& inst, std::string_view groupId, const nlohmann::json& change) {
  // The conversation is stored under the trimmed id; the host gets that one.
  const std::string id = text::Trimmed(groupId);
  if (id.empty()) return;
  // The queue call takes a shared owner of the instance; when none can be had, as during its
  // destruction, the event is dropped.
  auto self = inst.weak_from_this().lock();
  if (!self) return;
  // The space of the task that changed the controls, else the one the host shows.
  const std::string space = inst.currentSpaceId();
  const nlohmann::json body = {{"groupId", id},
                               {"convId", id},
                               {"spaceId", space},
                               {"change", change.is_object() ? change : nlohmann::json::object()}};
  // Replacing broken UTF-8 matters because dump throws on it by default, and the ids and the
  // change come from outside.
  std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (payload.empty()) payload = "{}";
  // The callback holds its own copy of the payload, since it may run from the queue after this
  // function has returned.
  listener::emitListener(self, "OnGroupControlChanged", payload,
                         [payload](const listener::ListenerPtr& l) { l->OnGroupControlChanged(payload, ""); });
}

}  // namespace pc::api_impl::group_relation
