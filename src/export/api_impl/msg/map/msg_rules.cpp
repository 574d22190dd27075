/*
 * Holds stateless rules that translate types and statuses between engine and host and decide
 * visibility, conversation id and routing. They work from their arguments alone, so they can be
 * called in any order; the mappers for both directions build on them.
 */
#include "export/api_impl/msg/map/msg_rules.h"

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/item/conv_keys.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::msg_map {
namespace {

namespace ct = sdk_struct::content_type;
using namespace conv_item;

constexpr int32_t kMsgKindHidden = 1;
constexpr int32_t kRevokeNotice = 2101;
constexpr int32_t kFromSystem = 200;
constexpr int32_t kGroupAnnouncement = 1519;
constexpr int32_t kNotificationFloor = 1000;

// Blank data, data that is not a JSON object, and a missing customId all count as no match. The
// string check comes before get, which would throw on another JSON type.
bool isSelfCmdSyncCustom(const sdk_struct::MsgStruct& msg) {
  if (!msg.CustomElem) return false;
  const std::string_view data = text::TrimSpace(msg.CustomElem->Data);
  if (data.empty()) return false;
  const nlohmann::json j = jsonx::ParseTree<nlohmann::json>(data);
  if (!j.is_object()) return false;
  auto it = j.find("customId");
  return it != j.end() && it->is_string() && text::TrimSpace(it->get<std::string>()) == "self_cmd_sync";
}

}  // namespace

int32_t normalizeConvType(int32_t convType) {
  switch (convType) {
    case kConvSingle:
    case kConvGroup:
    case kConvMemos:
    case kConvNotification:
    case kConvAnnounce:
    case kConvSelfCmdSync:
      return convType;
    default:
      return kConvSingle;
  }
}

int16_t hostMessageStatus(int32_t engineStatus) {
  // The range is tested before the cast to 16 bits, so 65537 gives 2 and is not cut down to 1.
  return engineStatus >= 0 && engineStatus <= 7 ? static_cast<int16_t>(engineStatus) : 2;
}

int16_t elemTypeOfContentType(int32_t contentType) {
  switch (contentType) {
    case ct::Custom:
      return 2;
    case ct::Picture:
      return 3;
    case ct::Sound:
      return 4;
    case ct::Video:
      return 5;
    case ct::File:
      return 6;
    case ct::Location:
      return 7;
    // Needs its own case: 1519 lies above the notification floor and would otherwise come out as
    // 10.
    case kGroupAnnouncement:
      return 11;
    default:
      return contentType >= kNotificationFloor ? 10 : 1;
  }
}

int32_t contentTypeOfElemType(int32_t elemType) {
  switch (elemType) {
    case 2:
      return ct::Custom;
    case 3:
      return ct::Picture;
    case 4:
      return ct::Sound;
    case 5:
      return ct::Video;
    // Types 6 and 17 share one content type, which maps back to 6, so 17 does not survive a round
    // trip through these two functions.
    case 6:
    case 17:
      return ct::File;
    case 7:
      return ct::Location;
    default:
      return ct::Text;
  }
}

bool hideMessageFromApp(const sdk_struct::MsgStruct* msg, int32_t convType) {
  // Tested before the null check, so a missing message in such a conversation still counts as
  // hidden. The custom data check, which has to parse JSON, runs last, when the cheaper tests have
  // not decided.
  if (convType == kConvSelfCmdSync) return true;
  if (!msg) return false;
  if (msg->SessionType == kConvSelfCmdSync) return true;
  if (msg->MsgKind == kMsgKindHidden) return true;
  if (msg->ContentType == kRevokeNotice && msg->MsgFrom == kFromSystem) return true;
  return isSelfCmdSyncCustom(*msg);
}

std::string convIdFromMsgStruct(const sdk_struct::MsgStruct& msg, std::string_view loginUserId) {
  const ConvFromType special = convFromConversationType(msg.SessionType);
  if (special.special) return special.specialId;
  if (!msg.GroupID.empty()) return msg.GroupID;
  // A single chat is named by the other party: for user u1, both u1 to u2 and u2 to u1 give u2.
  // When the user is neither side, the receiver is preferred.
  if (msg.SendID == loginUserId) return msg.RecvID;
  if (msg.RecvID == loginUserId) return msg.SendID;
  return !msg.RecvID.empty() ? msg.RecvID : msg.SendID;
}

Routing resolveRouting(bool hasInstance, std::string_view routingAccountId, int32_t convType,
                       std::string_view convId) {
  if (convType == kConvGroup) return {"", std::string(convId)};
  // This is a range test, so the notification type has to stay between the memos and announcement
  // values. Without an instance these types fall through to the conversation id.
  if (hasInstance && convType >= kConvMemos && convType <= kConvAnnounce) return {std::string(routingAccountId), ""};
  return {std::string(convId), ""};
}

}  // namespace pc::api_impl::msg_map
