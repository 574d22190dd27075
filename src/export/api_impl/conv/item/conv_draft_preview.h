// The draft a conversation keeps ({"textElem": {"text", "origin": {"text"}, "refMsgId"}}) and the
// preview line it gives in lists: the draft tag, highlighted, before the typed text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::api_impl::conv_item {

struct DraftTextElem {
  std::string text;
  std::optional<std::string> originText;  // set when the draft carries "origin"
  std::string refMsgId;
};
struct DraftTextMsg {
  DraftTextElem textElem;
};

// None unless the trimmed text is a JSON object with a "textElem" object.
std::optional<DraftTextMsg> parseDraftTextMsg(std::string_view draftText);
// What the user typed: the original text when the draft keeps one, else the text; trimmed.
std::string parseDraftInputText(std::string_view draftText);
// A draft with typed text, or a reply draft (a quoted message) even without text.
bool hasDraftTextMsg(std::string_view draftText);

// [{"start": 0, "end": UTF-16 length of the prefix}]; an empty list for an empty prefix.
nlohmann::ordered_json encodeConvListPrefixHighlightActions(std::string_view prefix);

// {"text": draft tag + typed text on one line, "actions": the tag's range}; none without a draft.
std::optional<nlohmann::ordered_json> genConvListLastMsgText(std::string_view draftText);

}  // namespace pc::api_impl::conv_item
