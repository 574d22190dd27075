/*
 * Turns the bytes of a notice into the envelope struct and back. Decoding is strict about kinds of
 * value but lenient about absence: a missing or null member leaves its field at the default, while
 * a wrong kind rejects the whole notice. Writing back produces compact JSON with the envelope's
 * members in a fixed order.
 */
#include "export/api_impl/core/platform_notice/notice_event.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::platform_notice {
namespace {

using nlohmann::json;

// A text member: absent and null read as empty; any other kind fails the notice.
errs::Error readNoticeText(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // Leaves `out` as it was, which is empty because the caller passes fields of a fresh event.
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_string()) return errs::New(std::string("notice: ") + key + " is not text");
  out = it->get<std::string>();
  return nullptr;
}

}  // namespace

// For example {"kind":"account","spaceId":null} gives Kind "account", an empty SpaceId and a null
// Payload, while {"kind":5} fails with "notice: kind is not text".
std::expected<platformNotifyEvent, errs::Error> decodePlatformNotifyEvent(std::string_view bytes) {
  json j = jsonx::ParseTree<json>(bytes);
  if (j.is_discarded()) return std::unexpected(errs::New("notice: invalid JSON"));
  if (!j.is_object()) return std::unexpected(errs::New("notice: not an object"));
  platformNotifyEvent e;
  const std::pair<const char*, std::string*> texts[] = {{"kind", &e.Kind},
                                                        {"action", &e.Action},
                                                        {"spaceId", &e.SpaceId},
                                                        {"groupId", &e.GroupID},
                                                        {"operatorAccountId", &e.OperatorAccountID}};
  for (const auto& [key, field] : texts) {
    if (auto err = readNoticeText(j, key, *field)) return std::unexpected(err);
  }
  if (auto it = j.find("payload"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(errs::New("notice: payload is not an object"));
    // Moved rather than copied, since the parsed tree is not read again.
    e.Payload = std::move(*it);
  }
  return e;
}

std::string marshalPlatformNotifyEvent(const platformNotifyEvent& event) {
  // ordered_json keeps the members in the order they are assigned below; the plain json type would
  // sort them by name.
  nlohmann::ordered_json out;
  out["kind"] = event.Kind;
  out["action"] = event.Action;
  if (!event.SpaceId.empty()) out["spaceId"] = event.SpaceId;
  if (!event.GroupID.empty()) out["groupId"] = event.GroupID;
  if (!event.OperatorAccountID.empty()) out["operatorAccountId"] = event.OperatorAccountID;
  out["payload"] = event.Payload;
  // Invalid UTF-8 in a text becomes the replacement character; with the default handler dump would
  // throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace pc::api_impl::platform_notice
