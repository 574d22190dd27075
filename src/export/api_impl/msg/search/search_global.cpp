/*
 * Turns a keyword search over a whole space into one result per conversation. The request builder
 * asks the engine for one large page, and the mapper walks the returned entries in order. It
 * settles each entry's type and id first, since the avatar and the message mapping need them, and
 * its space before the show name. An entry with a single hit carries the mapped message; one with
 * more carries just the number.
 */
#include "export/api_impl/msg/search/search_global.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/item/conv_show_name.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/msg/search/search_messages.h"
#include "internal/conversation_msg/conversation.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/tree.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_search {
namespace {

namespace ct = sdk_struct::content_type;

// Empty when no message has a space, which lets the caller fall back to the space of the search.
std::string firstSpaceOfMessages(const std::vector<sdk_struct::MsgStruct>& messages) {
  for (const auto& m : messages) {
    if (!text::IsBlank(m.SpaceId)) return text::Trimmed(m.SpaceId);
  }
  return {};
}

vymodel::AvatarRef entryAvatar(core::CoreInstance& inst, int32_t convType, const std::string& convId,
                               const conversation_msg::SearchByConversationResult& entry) {
  // The avatar resolver takes a stored row, so a bare one is made from the entry; members other
  // than these three stay at their defaults.
  model_struct::LocalConversation row;
  row.ConvType = convType;
  row.ConvId = convId;
  row.Avatar = entry.Avatar;
  return conv_events::resolveAggregatedConvAvatar(inst, &row);
}

}  // namespace

conversation_msg::SearchLocalMessagesParams globalSearchParams(std::string_view spaceId, std::string_view keyword,
                                                               int64_t bizType) {
  conversation_msg::SearchLocalMessagesParams out;
  out.SpaceId = std::string(spaceId);
  out.KeywordList = {std::string(keyword)};
  out.PageIndex = 1;
  out.Count = kDefaultSearchCount;
  if (bizType == kBizFiles) {
    out.MessageTypeList = {ct::File};
  } else {
    out.MessageTypeList.assign(conversation_msg::kSearchableContentTypes.begin(),
                               conversation_msg::kSearchableContentTypes.end());
  }
  return out;
}

std::pair<int32_t, std::string> convPathFromSearchConversation(std::string_view loginUserId,
                                                               const conversation_msg::SearchByConversationResult& entry) {
  int32_t type = entry.ConvType;
  std::string id = text::Trimmed(entry.ConvId);
  // Example: blank id, first message with SendID "u1" and RecvID "u2" in a non-group session. For
  // login user "u1" the id becomes "u2", for another user it becomes "u1". With an empty login id
  // the sender is taken, as no message can be told to be one's own.
  if (id.empty() && !entry.MessageList.empty()) {
    const auto& msg = entry.MessageList.front();
    if (msg.SessionType == conv_item::kConvGroup) {
      id = text::Trimmed(msg.GroupID);
    } else {
      const bool fromSelf = !loginUserId.empty() && msg.SendID == loginUserId;
      id = text::Trimmed(fromSelf ? msg.RecvID : msg.SendID);
    }
    // Session type 0 says nothing, so the entry's own type stays.
    if (msg.SessionType != 0) type = msg.SessionType;
  }
  // The id decides before the type: a special id overrides whatever type came with it, and only
  // then does a special type replace the id.
  if (const auto special = conv_item::specialConvType(id)) return {*special, id};
  if (const std::string_view fixed = conv_item::specialConvId(type); !fixed.empty()) return {type, std::string(fixed)};
  return {type == 0 ? conv_item::kConvSingle : type, id};
}

std::vector<vymodel::SearchResultItem> mapGlobalSearchMessages(
    core::CoreInstance& inst, std::string_view nodeId, std::string_view spaceId, int64_t bizType,
    const std::vector<conversation_msg::SearchByConversationResult>& entries) {
  const std::string loginUserId = inst.loginUserID();
  std::vector<vymodel::SearchResultItem> out;
  for (const auto& entry : entries) {
    if (entry.MessageCount < 1) continue;
    auto [type, id] = convPathFromSearchConversation(loginUserId, entry);
    std::string space = firstSpaceOfMessages(entry.MessageList);
    if (space.empty()) space = text::Trimmed(spaceId);

    vymodel::SearchResultItem item;
    item.bizType = bizType;
    item.nodeId = std::string(nodeId);
    item.convType = type;
    item.convId = id;
    item.avatar = entryAvatar(inst, type, id, entry);
    item.list = nlohmann::json::array();
    // The count is the engine's, while the message still has to map: a lone hit that maps to
    // nothing removes the conversation from the results.
    if (entry.MessageCount == 1) {
      std::vector<vymodel::Message> messages;
      for (const auto& msg : entry.MessageList) {
        if (auto mapped = msgStructToSearchMessage(&inst, nodeId, type, id, msg)) messages.push_back(std::move(*mapped));
      }
      if (messages.empty()) continue;
      // A mapped message's own space comes first; the one found above is only the fallback.
      space = searchResultSpaceId(space, messages);
      item.count = static_cast<int64_t>(messages.size());
      for (const auto& m : messages) item.list.push_back(jsonx::ToTree(m));
    } else {
      // The host asks for this conversation's hits page by page when the user opens it.
      item.count = entry.MessageCount;
    }
    item.spaceId = space;
    // Uses the final space, so it must come after the single-hit branch, which may have changed
    // it.
    item.showName = conv_item::localizeConvShowName(entry.ShowName, space);
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<std::vector<vymodel::SearchResultItem>, errs::Error> searchLocalGlobalMessages(
    core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view nodeId, std::string_view spaceId,
    std::string_view keyword, int64_t bizType) {
  auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return std::unexpected(errs::Error(errcode::New(errcode::kNotLoggedIn)));
  auto answer = engine->SearchLocalMessages(ctx, globalSearchParams(spaceId, keyword, bizType));
  if (!answer) return std::unexpected(answer.error());
  return mapGlobalSearchMessages(inst, nodeId, spaceId, bizType, answer->SearchResultItems);
}

}  // namespace pc::api_impl::msg_search
