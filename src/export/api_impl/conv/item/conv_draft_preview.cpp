/*
 * Reads the JSON draft kept for a conversation and builds the list preview line from it. Parsing
 * yields the text element, from which the typed text is chosen; a draft counts when it has typed
 * text or quotes a message, and only then is a line built and its tag highlighted.
 */
#include "export/api_impl/conv/item/conv_draft_preview.h"

#include "export/api_impl/conv/item/conv_preview_text.h"
#include "pkg/i18n/i18n.h"
#include "tools/jsonx/utf8.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::conv_item {
namespace {

std::string stringField(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<DraftTextMsg> parseDraftTextMsg(std::string_view draftText) {
  const std::string_view trimmed = text::TrimSpace(draftText);
  // Plain text that does not start with an object is rejected without parsing.
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  const auto doc = jsonx::ParseTree<nlohmann::json>(trimmed);
  if (!doc.is_object()) return std::nullopt;
  auto elem = doc.find("textElem");
  if (elem == doc.end() || !elem->is_object()) return std::nullopt;
  DraftTextMsg draft;
  draft.textElem.text = stringField(*elem, "text");
  draft.textElem.refMsgId = stringField(*elem, "refMsgId");
  // An "origin" object without a text still sets this field, to an empty string; the input text
  // then falls back to "text".
  if (auto origin = elem->find("origin"); origin != elem->end() && origin->is_object()) {
    draft.textElem.originText = stringField(*origin, "text");
  }
  return draft;
}

std::string parseDraftInputText(std::string_view draftText) {
  const auto draft = parseDraftTextMsg(draftText);
  if (!draft) return {};
  if (draft->textElem.originText) {
    std::string origin = text::Trimmed(*draft->textElem.originText);
    if (!origin.empty()) return origin;
  }
  return text::Trimmed(draft->textElem.text);
}

bool hasDraftTextMsg(std::string_view draftText) {
  const auto draft = parseDraftTextMsg(draftText);
  if (!draft) return false;
  return !parseDraftInputText(draftText).empty() || !text::IsBlank(draft->textElem.refMsgId);
}

nlohmann::ordered_json encodeConvListPrefixHighlightActions(std::string_view prefix) {
  nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
  if (prefix.empty()) return ranges;
  ranges.push_back({{"start", 0}, {"end", jsonx::utf8::Utf16Length(prefix)}});
  return ranges;
}

std::optional<nlohmann::ordered_json> genConvListLastMsgText(std::string_view draftText) {
  if (!hasDraftTextMsg(draftText)) return std::nullopt;
  const std::string body = flattenLastMsgPreviewNewlines(parseDraftInputText(draftText));
  // The body is flattened before it is inserted and the whole line again after, which also covers
  // line breaks from the translation.
  const std::string line = flattenLastMsgPreviewNewlines(i18n::T("conv_draft", {"body", body}));
  if (line.empty()) return std::nullopt;
  // Translating with an empty body leaves only the tag. The range fits as long as the body comes
  // last: a tag of 8 units gives 0 to 8.
  const std::string prefix = i18n::T("conv_draft", {"body", ""});
  return nlohmann::ordered_json{{"text", line}, {"actions", encodeConvListPrefixHighlightActions(prefix)}};
}

}  // namespace pc::api_impl::conv_item
