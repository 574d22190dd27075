// The label a language gets in a conversation's translation panel: its name in the interface
// language (Chinese for a Chinese interface, English otherwise) from the locale data tables.
#pragma once

#include <string>
#include <string_view>

namespace pc::api_impl::conv_translate {

// When the trimmed code parses as a language tag (deprecated and legacy subtags replaced by their
// current forms), the language's name in Chinese for `interfaceLang` "zh-CN", else in English,
// unless the tables know none (the name equals the code ignoring case). Otherwise the trimmed
// name, else the trimmed code.
std::string translateLangLabelIn(std::string_view code, std::string_view name, std::string_view interfaceLang);
// The same in the interface language the host stored, else the current one of the text tables.
std::string translateLangLabel(std::string_view code, std::string_view name);

}  // namespace pc::api_impl::conv_translate
