// Local message search: the request and answer records and the rules that decide, on the decoded
// message, whether a row the store selected is a hit. The store's keyword test runs on the stored
// element JSON and is only a coarse first cut.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/conversation_msg/conv_lookups.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::conversation_msg {

struct SearchLocalMessagesParams {
  std::string SpaceId;  // carried, not used: the store searches the current space
  // With ConvId the conversation to search; a type of 0 or an empty id searches all of them.
  int32_t ConvType = 0;
  std::string ConvId;
  std::vector<std::string> KeywordList;
  int32_t KeywordListMatchType = 0;  // 0: any keyword; any other value: every keyword
  std::vector<std::string> SenderUserIDList;
  std::vector<int32_t> MessageTypeList;
  int64_t SearchTimePosition = 0;  // end of the window, Unix ms; 0 means now
  int64_t SearchTimePeriod = 0;    // length of the window, ms; 0 reaches back to the beginning
  int32_t PageIndex = 0;           // from 1; one-conversation search only
  int32_t Count = 0;               // page size; one-conversation search only
  PC_JSONX_FIELDS(SearchLocalMessagesParams, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("convType", &Self::ConvType), jsonx::F("convId", &Self::ConvId),
                  jsonx::F("keywordList", &Self::KeywordList),
                  jsonx::F("keywordListMatchType", &Self::KeywordListMatchType),
                  jsonx::F("senderUserIDList", &Self::SenderUserIDList),
                  jsonx::F("messageTypeList", &Self::MessageTypeList),
                  jsonx::F("searchTimePosition", &Self::SearchTimePosition),
                  jsonx::F("searchTimePeriod", &Self::SearchTimePeriod), jsonx::F("pageIndex", &Self::PageIndex),
                  jsonx::F("count", &Self::Count))
};

struct SearchLocalMessagesCallback {
  int32_t TotalCount = 0;
  std::vector<SearchByConversationResult> SearchResultItems;
  PC_JSONX_FIELDS(SearchLocalMessagesCallback, jsonx::F("totalCount", &Self::TotalCount),
                  jsonx::F("searchResultItems", &Self::SearchResultItems))
};

// The content types searched when the request names none, in this order: text, at-text, file,
// custom, location.
inline constexpr std::array<int32_t, 5> kSearchableContentTypes = {101, 106, 105, 110, 109};
// Store queries a search over all conversations runs at once.
inline constexpr size_t kSearchConversationsAtOnce = 10;

// Whether a decoded message is left out of the answer: its content type picks the one text the
// keywords are tested on (merged messages are always kept; pictures, sounds and videos only
// without keywords; types without searchable text never).
bool filterMsg(const sdk_struct::MsgStruct& msg, const SearchLocalMessagesParams& params);
// True without keywords; else when any keyword (match type 0) or every keyword (any other type)
// occurs in the text, compared without regard to case. An empty keyword occurs everywhere.
bool judgeMultipleSubString(const std::vector<std::string>& keywords, std::string_view text, int32_t matchType);

}  // namespace pc::conversation_msg
