// Texts that arrive as a translation key with fillings: the key's template in the user's language
// with every filling put in, link ranges in UTF-16 code units over the filled values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/message.h"

namespace pc::api_impl::msg_tips {

struct DisplayText {
  std::string text;
  vymodel::ActionList actions;
};

// The key's translation filled in, else the plain text with its own actions; ranges clamped.
DisplayText resolveI18nDisplay(std::string_view key, std::string_view plain,
                               const std::vector<vymodel::I18nAction>& fillings,
                               const std::vector<vymodel::TextAction>& actions);
// Each filling replaces the first occurrence of its "{name}"; a filling with a url and a value adds
// a link over the value. Unfilled "{view}" forms are then dropped and the text trimmed, the links
// moved with the text they follow.
DisplayText applyI18nTemplate(std::string_view tmpl, const std::vector<vymodel::I18nAction>& fillings);
// The text without ",{view}", ", {view}", "，{view}", "， {view}" and "{view}", trimmed.
std::string dropUnfilledPlaceholders(std::string_view text);

}  // namespace pc::api_impl::msg_tips
