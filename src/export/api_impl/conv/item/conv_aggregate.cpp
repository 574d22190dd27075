/*
 * Works out the name and avatar a list shows for a conversation, with fallbacks when the local row
 * is missing or has blank columns. Names come from the row, the id or the special-conversation
 * resolver; avatars come from the row's JSON column or, for single chats, from a lookup the caller
 * supplies.
 */
#include "export/api_impl/conv/item/conv_aggregate.h"

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/item/conv_show_name.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_item {

std::string resolveAggregatedConvShowName(int32_t convType, std::string_view convId,
                                          const model_struct::LocalConversation* row,
                                          std::string_view currentSpaceId) {
  // Only an id naming a special conversation changes the type; other types stay as given.
  const int32_t type = specialConvType(convId).value_or(convType);
  // Chats end here: a blank or missing name falls back to the id, so a row is not required.
  if (type == kConvSingle || type == kConvGroup) {
    std::string name = row ? text::Trimmed(row->ShowName) : std::string();
    return name.empty() ? std::string(convId) : name;
  }
  std::string space = row ? text::Trimmed(row->SpaceId) : std::string();
  if (space.empty()) space = text::Trimmed(currentSpaceId);
  return resolveConvShowName(row ? std::string_view(row->ShowName) : std::string_view(), type, convId, space);
}

vymodel::AvatarRef parseLocalConvAvatar(const model_struct::LocalConversation* row) {
  if (!row) return {};
  const std::string_view column = text::TrimSpace(row->Avatar);
  if (column.empty()) return {};
  jsonx::Doc doc;
  if (doc.Parse(column)) return {};
  vymodel::AvatarRef ref;
  jsonx::Ctx ctx;
  jsonx::ReadVal(doc.root(), ref, ctx);
  // The first decoding error discards the whole reference, so a half-filled one never gets out.
  if (ctx.first()) return {};
  return ref;
}

nlohmann::ordered_json avatarRefToMap(const vymodel::AvatarRef& ref) {
  if (ref.IsEmpty()) return nullptr;
  nlohmann::ordered_json out = {{"providerId", ref.providerId}, {"objectKey", ref.objectKey}};
  if (!text::IsBlank(ref.objectId)) out["objectId"] = text::Trimmed(ref.objectId);
  return out;
}

vymodel::AvatarRef resolveAggregatedConvAvatar(const model_struct::LocalConversation* row,
                                               const PeerAccountAvatarFn& peerAccountAvatar) {
  vymodel::AvatarRef ref = parseLocalConvAvatar(row);
  if (!ref.IsEmpty()) return ref;
  if (!row || !peerAccountAvatar) return {};
  const auto [type, id] = convIdFromLocalConversation(row);
  // The type is the normalised one: a row with type 0 and id "u1" counts as single and is looked
  // up, while id "memos" becomes type 200 and stops here.
  if (type != kConvSingle || id.empty()) return {};
  ref = peerAccountAvatar(id);
  return ref.IsEmpty() ? vymodel::AvatarRef{} : ref;
}

}  // namespace pc::api_impl::conv_item
