/*
 * Checks a member profile answer and reshapes it into the object handed to the host, editing the
 * parsed JSON in place so that fields it does not know pass through unchanged.
 */
#include "export/api_impl/space/member_setting/member_profile.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::space_member_setting {

std::expected<nlohmann::json, errs::Error> decodeSpaceMemberProfileInfo(std::string_view data, std::string_view nodeId) {
  if (text::IsBlank(data)) return std::unexpected(errcode::New(errcode::kAcctNotFound));
  nlohmann::json profile = jsonx::ParseTree<nlohmann::json>(data);
  // Bad JSON shows up as a discarded value, not as an exception, and has to be told apart from a
  // literal null, which means that no account was found.
  if (profile.is_discarded()) return std::unexpected(errs::New("member profile: invalid JSON"));
  if (profile.is_null()) return std::unexpected(errcode::New(errcode::kAcctNotFound));
  if (!profile.is_object()) return std::unexpected(errs::New("member profile: not an object"));

  const std::string node = text::Trimmed(nodeId);
  if (!node.empty()) profile["nodeId"] = node;
  for (const char* key : {"roleMarkColor", "roleMarkShow", "roleMarkText"}) profile.erase(key);
  const vymodel::AvatarRef avatar = platform_json::parseAvatarObjectFromAccountFields(profile);
  // With no avatar found, an `accountAvatar` already in the answer stays as it came.
  if (!avatar.IsEmpty()) profile["accountAvatar"] = nlohmann::json(conv_item::avatarRefToMap(avatar));
  return profile;
}

}  // namespace pc::api_impl::space_member_setting
