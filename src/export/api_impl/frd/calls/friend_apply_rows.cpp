/*
 * Turns platform JSON about friend requests into the host's row shape, reads whether a request
 * made friends at once, and builds a greeting from the own account's names. The functions share no
 * state. Each works down a chain of checks or fallback fields and ends in null, false or an empty
 * string when nothing usable is left.
 */
#include "export/api_impl/frd/calls/friend_apply_rows.h"

#include <cstdint>

#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::friends {
namespace {

using platform_json::mapBool;
using platform_json::mapInt32;
using platform_json::mapInt64;
using platform_json::mapString;

// Friend requests are application type 0 (group join applications are 1).
constexpr int32_t kFrdApplyRowType = 0;

nlohmann::ordered_json frdApplyAvatarOf(const nlohmann::json& row) {
  const vymodel::AvatarRef ref = platform_json::parseAvatarObjectFromAccountFields(row);
  // An empty reference gives null, so the row keeps its accountFriendAvatar key without an object
  // of blank strings.
  if (ref.IsEmpty()) return nullptr;
  return nlohmann::ordered_json{{"providerId", ref.providerId}, {"objectKey", ref.objectKey}};
}

}  // namespace

nlohmann::ordered_json mapPlatformFriendApplyRow(const nlohmann::json& row, std::string_view nodeId) {
  const std::string friendId = mapString(row, {"accountFriendId", "accountFriendID"});
  if (friendId.empty()) return nullptr;
  std::string applyId = mapString(row, {"applyId"});
  // The friend id stands in for whatever the row lacks: a row with only accountFriendId "u7" comes
  // out with applyId "u7" and accountFriendName "u7".
  if (applyId.empty()) applyId = friendId;
  std::string name = mapString(row, {"accountFriendName", "nickname"});
  if (name.empty()) name = friendId;
  int64_t updatedAt = mapInt64(row, {"updatedAt", "UpdatedAt"});
  // Zero counts as no update time, so the creation time takes its place.
  if (updatedAt == 0) updatedAt = mapInt64(row, {"CreateTime", "createTime"});
  return nlohmann::ordered_json{
      {"applyId", applyId},
      {"applyType", kFrdApplyRowType},
      {"nodeId", std::string(nodeId)},
      {"msg", mapString(row, {"msg", "reqMsg"})},
      {"handleResult", mapInt32(row, {"handleResult", "HandleResult"})},
      {"accountFriendId", friendId},
      {"accountFriendName", name},
      {"accountFriendAvatar", frdApplyAvatarOf(row)},
      {"sentByMe", mapBool(row, {"sentByMe"})},
      {"canRespond", mapBool(row, {"canRespond"})},
      {"updatedAt", updatedAt},
  };
}

bool becameFriendFromApplyData(std::string_view data) {
  if (text::IsBlank(data)) return false;
  const nlohmann::json answer = jsonx::ParseTree<nlohmann::json>(data);
  if (!answer.is_object()) return false;
  const auto it = answer.find("becameFriend");
  // The type is checked before get, which throws on a non-boolean; a number 1 or the string "true"
  // therefore counts as false.
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

std::string defaultFrdApplyReqMsg(core::CoreInstance& inst) {
  const auto cache = inst.getAccountCache();
  if (!cache) return "";
  std::string name = text::Trimmed(core::lookupSelfSpaceMemberFace(inst, inst.uiSpaceId()).nickname);
  if (name.empty()) name = text::Trimmed(cache->Info.accountId);
  if (name.empty()) return "";
  return i18n::T("frd_hello_im", {"name", name});
}

}  // namespace pc::api_impl::friends
