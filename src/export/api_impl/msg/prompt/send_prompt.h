// The explanation a failed send shows under its message: chosen from the failure's code and text,
// written in the current language, and for blocked words with a tappable report link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/message.h"

namespace pc::api_impl::msg_prompt {

inline constexpr std::string_view kSensitiveKey = "err_sensitive";

// The failure text itself when it reads as a translation key ("err_" and more, no blanks); else the
// key of the code (1302, 1303, 1307, 1308, 1403); else "".
std::string sendFailPromptLangKey(int32_t code, std::string_view text);
// No prompt for success codes, token errors (1501..1507), an empty key or "err_sys".
bool canShowSendPrompt(int32_t code, std::string_view key);
std::optional<vymodel::Prompt> buildSendFailPrompt(int32_t code, std::string_view text, const vymodel::Message& msg);
// The blocked-words sentence followed by the report word, which links to reportCreateURL.
vymodel::Prompt buildSensitivePrompt(const vymodel::Message& msg);
// The report page of the message's conversation; "" without a conversation id.
std::string reportCreateURL(const vymodel::Message& msg);
// One link action over the last occurrence of `word` in `text` (UTF-16 offsets); none when the
// word or link is blank or the word is not in the text.
std::vector<vymodel::TextAction> encodePromptOpenURLAction(std::string_view text, std::string_view word,
                                                           std::string_view link);
// A stored prompt as it is shown now: blocked words rebuilt (language, link), other keys
// re-translated, a prompt without key as stored.
std::optional<vymodel::Prompt> refreshPromptForDisplay(const std::optional<vymodel::Prompt>& prompt,
                                                       const vymodel::Message& msg);

}  // namespace pc::api_impl::msg_prompt
