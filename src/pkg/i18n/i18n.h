// Translated texts: two embedded packs ("en-US", "zh-CN"), a host overlay and the current language.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pc::i18n {

using Table = std::map<std::string, std::string, std::less<>>;

// "zh_TW" → "zh-CN", "fr-FR" → "en-US", "" → "en-US".
std::string Normalize(std::string_view tag);

void SetCurrentLanguage(std::string_view tag);
std::string GetCurrentLanguage();
bool LanguageIsEn();

// Replaces the overlay (entries with blank keys dropped); an empty table clears it.
void ApplyOverlay(const Table& texts);

// The full table of a language for the host: English (when tag is not English), the language's
// own pack, then the overlay.
Table Pack(std::string_view tag);

// The text of `key` in the current language with "{name}" placeholders replaced by the pairs
// (name, value, name, value...). Unknown key → the key itself; "" → "".
std::string T(std::string_view key, std::initializer_list<std::string_view> pairs = {});
std::string T(std::string_view key, const std::vector<std::string>& pairs);

// A language pack's text as a table; a missing, empty or non-object pack, or one holding a value
// that is not text, gives an empty table.
Table DecodePackText(std::string_view bytes);

// Time-format word ("Today", "Month_3") → its text.
std::string FormatFromLangKey(std::string_view word);

// The draft preview of a conversation list item: T("conv_draft", body=value).
std::string IM_ChatList_DraftMessage_Message_General(std::string_view value);

}  // namespace pc::i18n
