/*
 * Turns engine notices in JSON into host messages or short strings, and puts space ids on payloads
 * and messages. Stamping a payload keeps its members as raw text, whereas the notice readers parse
 * a tree through one helper that gives null for anything but an object. Member lookups on that
 * null find nothing, so an unusable notice ends as an empty string, false or none. Deleted and
 * revoked notices are both answered from the stored message where it can be found, but only a
 * deletion falls back to a record built from the notice.
 */
#include "export/api_impl/core/runtime/bridge_payloads.h"

#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/ccontext/trim.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::engine_runtime {
namespace {

using ccontext::TrimSpace;

// Members as their exact source text, so numbers and nested values go back out unchanged.
using RawObject = std::map<std::string, jsonx::Raw>;

// True only for a JSON string that decodes to white space or nothing. A number, null or
// undecodable string gives false, so the caller has to check for the opening quote itself to tell
// text from other types.
bool isBlankText(const jsonx::Raw& raw) {
  if (raw.text.empty() || raw.text.front() != '"') return false;
  std::string value;
  if (jsonx::Read(raw.text, value)) return false;
  return TrimSpace(value).empty();
}

nlohmann::json parseObject(std::string_view json) {
  auto doc = jsonx::ParseTree<nlohmann::json>(TrimSpace(json));
  return doc.is_object() ? doc : nlohmann::json();
}

std::string stringMember(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts 100 and 100.0 alike and cuts a fraction toward zero. Text such as "100" gives 0, the
// same as a missing member.
int32_t intMember(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) return static_cast<int32_t>(it->get<int64_t>());
  if (it->is_number_float()) return static_cast<int32_t>(it->get<double>());
  return 0;
}

}  // namespace

std::string stampJSONSpaceId(std::string_view payload, std::string_view spaceId) {
  const std::string space = TrimSpace(spaceId);
  const std::string body = TrimSpace(payload);
  // Only the first character is tested here; the read below catches text that opens like an object
  // but is broken. Each early exit returns the payload as received, not the trimmed copy.
  if (space.empty() || body.empty() || body.front() != '{') return std::string(payload);
  RawObject obj;
  if (jsonx::Read(body, obj)) return std::string(payload);
  auto it = obj.find("spaceId");
  // An existing non-blank text wins over the given space. With "s1" given, {"spaceId":"a"} goes
  // back untouched, while {"spaceId":" "}, {"spaceId":7} and {} all end up with "s1".
  if (it != obj.end() && !it->second.text.empty() && it->second.text.front() == '"' && !isBlankText(it->second)) return std::string(payload);
  // Raw text is taken as finished JSON, so the space has to be encoded first to get its quotes and
  // escapes.
  obj["spaceId"] = jsonx::Raw{jsonx::Write(space)};
  return jsonx::Write(obj);
}

void ensureMessageSpaceIdFrom(vymodel::Message& message, std::string_view spaceId) {
  // Comes before the check for an existing space, so a memo carrying another space is moved to
  // "main" too.
  if (message.convType == kConvTypeMemos) {
    message.spaceId = "main";
    return;
  }
  if (!TrimSpace(message.spaceId).empty()) return;
  const std::string space = TrimSpace(spaceId);
  if (!space.empty()) message.spaceId = space;
}

void stampMessageSpaceId(const core::CoreInstance& inst, vymodel::Message& message) {
  ensureMessageSpaceIdFrom(message, inst.currentSpaceId());
}

void ensureMessageSpaceId(vymodel::Message& message) { ensureMessageSpaceIdFrom(message, ccontext::NotifySpaceOfG()); }

std::string marshalListenerPayload(const nlohmann::json& map) {
  try {
    // The strict handler throws on text that is not valid UTF-8; the catch turns that into an
    // empty object, so listeners still get parseable JSON.
    return map.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "{}";
  }
}

std::string marshalMessage(const vymodel::Message& message) {
  try {
    std::string out = jsonx::Write(message);
    return out.empty() ? std::string("{}") : out;
  } catch (const std::exception&) {
    return "{}";
  }
}

std::optional<vymodel::Message> deletedPayloadToVYMessage(core::CoreInstance* inst, std::string_view json) {
  const nlohmann::json obj = parseObject(json);
  if (!obj.is_object()) return std::nullopt;
  std::string msgId = TrimSpace(stringMember(obj, "clientMsgID"));
  if (msgId.empty()) msgId = TrimSpace(stringMember(obj, "msgId"));
  const std::string convId = TrimSpace(stringMember(obj, "convId"));
  if (msgId.empty() || convId.empty()) return std::nullopt;
  int32_t convType = intMember(obj, "convType");
  // The lookup and the built record both need a type, so a missing or zero one becomes 100. The
  // revoke reader refuses such a notice instead.
  if (convType == 0) convType = kConvTypeSingle;
  const std::string spaceId = TrimSpace(stringMember(obj, "spaceId"));
  const std::string nodeId = inst ? inst->selectNodeId() : std::string();

  // Stored messages are looked up only in the Logged state. A null instance, another state or a
  // failed lookup all lead to the record below, whose node id is empty when there is no instance.
  if (inst && inst->userCtx && inst->getOmbrixLoginStatus("") == engine::LoginStatus::Logged) {
    if (auto found = lookupLocalMessage(*inst, nodeId, convType, convId, msgId)) {
      found->status = kMessageStatusDeleted;
      if (TrimSpace(found->spaceId).empty()) found->spaceId = spaceId;
      return std::move(*found);
    }
  }
  vymodel::Message m;
  m.msgId = msgId;
  m.nodeId = nodeId;
  m.spaceId = spaceId;
  m.convId = convId;
  m.convType = convType;
  m.status = kMessageStatusDeleted;
  return m;
}

std::optional<vymodel::Message> revokedPayloadToVYMessage(core::CoreInstance* inst, std::string_view json) {
  const nlohmann::json obj = parseObject(json);
  if (!obj.is_object()) return std::nullopt;
  if (!inst || !inst->userCtx) return std::nullopt;
  const std::string msgId = TrimSpace(stringMember(obj, "clientMsgID"));
  const std::string convId = TrimSpace(stringMember(obj, "convId"));
  const int32_t convType = intMember(obj, "convType");
  if (msgId.empty() || convId.empty() || convType == 0) return std::nullopt;
  auto found = lookupLocalMessage(*inst, inst->selectNodeId(), convType, convId, msgId);
  // Without the stored message there is nothing to report as revoked. A found one keeps its
  // status; only an empty space is filled from the notice.
  if (!found) return std::nullopt;
  if (TrimSpace(found->spaceId).empty()) found->spaceId = TrimSpace(stringMember(obj, "spaceId"));
  return std::move(*found);
}

std::string parseGroupIDFromOmbrixJSON(std::string_view json) {
  const nlohmann::json obj = parseObject(json);
  // A blank value does not end the search: {"groupID":"","groupId":"g1"} gives "g1".
  for (const char* key : {"groupID", "groupId", "GroupID"}) {
    std::string v = TrimSpace(stringMember(obj, key));
    if (!v.empty()) return v;
  }
  return {};
}

std::string parseOperatorAccountIDFromOmbrixJSON(std::string_view json) {
  const nlohmann::json obj = parseObject(json);
  // The order is the priority: owner and creator ids are used only when no operator spelling holds
  // text.
  for (const char* key : {"operatorUserID", "operatorUserId", "opUserID", "opUserId", "ownerUserID", "ownerUserId",
                          "creatorUserID", "creatorUserId"}) {
    std::string v = TrimSpace(stringMember(obj, key));
    if (!v.empty()) return v;
  }
  return {};
}

bool isGroupDismissedFromOmbrixJSON(std::string_view json) {
  const nlohmann::json obj = parseObject(json);
  auto it = obj.find("status");
  if (it == obj.end() || !it->is_number()) return false;
  // Comparing as double lets 2 and 2.0 both match; the text "2" was already turned away by the
  // number check.
  return it->get<double>() == 2.0;
}

std::string parseLocalFriendUserID(std::string_view json) {
  return TrimSpace(stringMember(parseObject(json), "userID"));
}

}  // namespace pc::api_impl::engine_runtime
