/*
 * Searches inside one conversation in two halves: the host's parameters become an engine request,
 * and the engine's answer becomes a single result group. The mask picks the mode for the request
 * and, by slightly different rules, the kind written on the result. Each hit goes through the
 * general message mapping and then the search-only element fix, under a page scope that shares the
 * remind lookups. Hits that do not map are left out, and the count covers what remains.
 */
#include "export/api_impl/msg/search/search_messages.h"

#include <algorithm>
#include <cstdint>

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/sender/sender_display.h"
#include "export/api_impl/msg/map/remind.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/tree.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_search {
namespace {

namespace ct = sdk_struct::content_type;
constexpr int16_t kHostFolderElemType = 17;

bool has(int64_t mask, int64_t bit) { return (mask & bit) != 0; }

// A result page holds one conversation's messages: its remind row, the notice switch and the own
// face are read once for the page instead of once per message. A batch already open on the
// thread is left to its owner.
class SearchPageRemindScope {
 public:
  // Ownership is settled once at construction: with a batch already open this scope neither begins
  // nor ends one, so nested use leaves the outer batch intact.
  SearchPageRemindScope() : owns_(msg_map::currentRemindBatch() == nullptr) {
    if (owns_) msg_map::beginRemindBatch();
  }
  ~SearchPageRemindScope() {
    if (owns_) msg_map::endRemindBatch();
  }
  // A copy would end the same batch twice.
  SearchPageRemindScope(const SearchPageRemindScope&) = delete;
  SearchPageRemindScope& operator=(const SearchPageRemindScope&) = delete;

 private:
  bool owns_;
  conv_sender::SelfFacePerPage face_;
};

}  // namespace

std::expected<SearchRequest, errs::Error> buildSearchLocalMessagesParams(const vymodel::SearchParam* param) {
  if (!param || text::IsBlank(param->convId)) return std::unexpected(errs::Error(errcode::NewArgs()));
  // Checked after the id, so a blank "convId" is an error even for this type.
  if (param->convType == conv_item::kConvSelfCmdSync) return SearchRequest{};
  const std::string keyword = text::Trimmed(param->keyword);
  const int64_t mask = param->bizTypeMask;
  // Mask 16 is media only and 8 files only. Combined masks such as 24 or 9, and 0, fall into the
  // text mode and need a keyword; the two single modes also run without one.
  const bool mediaOnly = has(mask, kBizMedia) && !has(mask, kBizMessages) && !has(mask, kBizFiles);
  const bool fileOnly = has(mask, kBizFiles) && !has(mask, kBizMessages) && !has(mask, kBizMedia);
  if (!mediaOnly && !fileOnly && keyword.empty()) return SearchRequest{};

  conversation_msg::SearchLocalMessagesParams out;
  out.SpaceId = param->spaceId;
  out.ConvId = param->convId;
  out.ConvType = param->convType;
  // Clamped before the cast, which could otherwise wrap: 0 or -3 gives page 1, and 5000000000
  // gives 2147483647. The count works the same with 200 as its default.
  out.PageIndex = param->pageIndex <= 0 ? 1 : static_cast<int32_t>(std::min<int64_t>(param->pageIndex, INT32_MAX));
  out.Count = param->count <= 0 ? kDefaultSearchCount : static_cast<int32_t>(std::min<int64_t>(param->count, INT32_MAX));
  out.SearchTimePosition = param->timeBegin;
  out.SearchTimePeriod = param->timePeriod;
  if (mediaOnly) {
    out.MessageTypeList = {ct::Picture, ct::Video};
  } else if (fileOnly) {
    out.MessageTypeList = {ct::File};
  } else {
    out.MessageTypeList.assign(conversation_msg::kSearchableContentTypes.begin(),
                               conversation_msg::kSearchableContentTypes.end());
  }
  // Media and file searches without a keyword leave the list empty rather than holding one empty
  // text.
  if (!keyword.empty()) out.KeywordList = {keyword};
  return out;
}

int64_t searchResultBizType(int64_t mask) {
  // Examples: 16 gives 16, 24 gives 8, 25 gives 1, and 0 gives 1.
  if (has(mask, kBizMedia) && !has(mask, kBizMessages) && !has(mask, kBizFiles)) return kBizMedia;
  if (has(mask, kBizFiles) && !has(mask, kBizMessages)) return kBizFiles;
  return kBizMessages;
}

std::string searchResultSpaceId(std::string_view searchSpaceId, const std::vector<vymodel::Message>& messages) {
  for (const auto& m : messages) {
    if (!text::IsBlank(m.spaceId)) return text::Trimmed(m.spaceId);
  }
  return text::Trimmed(searchSpaceId);
}

void fillSearchMessageElems(vymodel::Message& out, const sdk_struct::MsgStruct& msg) {
  if (!msg.FileElem) return;
  if (msg.ContentType == ct::File) {
    out.fileElem = msg_ex::buildFileElemFromOmbrix(msg, msg.FileElem->FileName, msg.FileElem->FileSize);
  } else if (msg.ContentType == ct::Custom && out.elemType == kHostFolderElemType) {
    // Depends on the `elemType` that the general mapping set, so the fix has to run after it.
    out.folderElem = msg_ex::buildFolderElemFromOmbrix(msg, msg.FileElem->FileName, msg.FileElem->FileSize);
  }
}

std::optional<vymodel::Message> msgStructToSearchMessage(core::CoreInstance* inst, std::string_view nodeId,
                                                         int32_t convType, std::string_view convId,
                                                         const sdk_struct::MsgStruct& msg) {
  auto out = msg_send::msgStructToVYMessageWithRemind(inst, nodeId, convType, convId, &msg, nullptr);
  if (out) fillSearchMessageElems(*out, msg);
  return out;
}

std::vector<vymodel::SearchResultItem> mapSearchLocalResult(core::CoreInstance* inst, const vymodel::SearchParam& param,
                                                            const conversation_msg::SearchLocalMessagesCallback& answer) {
  const std::string nodeId = inst ? inst->selectNodeId() : std::string();
  std::vector<vymodel::Message> messages;
  size_t total = 0;
  for (const auto& group : answer.SearchResultItems) total += group.MessageList.size();
  messages.reserve(total);
  // Must stand before the loop and live through it; an unnamed temporary would close the batch at
  // once.
  const SearchPageRemindScope remindOnce;
  for (const auto& group : answer.SearchResultItems) {
    for (const auto& msg : group.MessageList) {
      if (auto mapped = msgStructToSearchMessage(inst, nodeId, param.convType, param.convId, msg)) {
        messages.push_back(std::move(*mapped));
      }
    }
  }
  // An empty vector, not a group with count 0, so the caller answers "[]".
  if (messages.empty()) return {};
  vymodel::SearchResultItem item;
  item.bizType = searchResultBizType(param.bizTypeMask);
  item.nodeId = nodeId;
  item.spaceId = searchResultSpaceId(param.spaceId, messages);
  item.convType = param.convType;
  item.convId = param.convId;
  item.count = static_cast<int64_t>(messages.size());
  item.list = nlohmann::json::array();
  for (const auto& m : messages) item.list.push_back(jsonx::ToTree(m));
  // Moved in: a braced list would copy the page.
  std::vector<vymodel::SearchResultItem> out;
  out.push_back(std::move(item));
  return out;
}

}  // namespace pc::api_impl::msg_search
