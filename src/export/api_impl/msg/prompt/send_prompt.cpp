/*
 * Turns a failed send's code and text into an optional prompt. A translation key is picked first,
 * then code and key together decide whether anything is shown. The blocked-words key takes its own
 * path, which adds a link action whose offsets point at the report word inside the finished
 * sentence. A stored prompt with that key goes through the same builder at display time, so
 * sentence, offsets and link stay consistent. No state is kept between calls.
 */
#include "export/api_impl/msg/prompt/send_prompt.h"

#include "compat/platform/query.h"
#include "pkg/i18n/i18n.h"
#include "tools/jsonx/utf8.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_prompt {
namespace {

constexpr std::string_view kKeyPrefix = "err_";
constexpr std::string_view kReportWordKey = "cmn_complaint";
constexpr std::string_view kSystemErrorKey = "err_sys";
constexpr std::string_view kReportCreateBase = "veyra://tool/report/create?";
constexpr int32_t kGroupConv = 101;
constexpr int32_t kTokenCodeFirst = 1501;
constexpr int32_t kTokenCodeLast = 1507;

// Expects trimmed input, as a leading blank would fail the prefix test. "err_not_friend" is a key,
// while "err_not_friend for user" contains blanks and counts as prose.
bool readsAsKey(std::string_view trimmed) {
  return trimmed.size() > 3 && trimmed.starts_with(kKeyPrefix) && trimmed.find_first_of(" \t\n") == std::string_view::npos;
}

// An unlisted code yields "", which canShowSendPrompt refuses, so such a failure gets no prompt
// unless its text is a key.
std::string keyOfCode(int32_t code) {
  switch (code) {
    case 1302: return "err_msg_rejected";
    case 1303: return "err_not_friend";
    case 1307: return "err_peer_gone_msg";
    case 1308: return "err_peer_ban_msg";
    case 1403: return "err_grp_muted_all";
    default: return {};
  }
}

}  // namespace

// The text wins over the code: 1302 with " err_not_friend " gives "err_not_friend", while 1302
// with "rejected" gives "err_msg_rejected".
std::string sendFailPromptLangKey(int32_t code, std::string_view text) {
  const std::string_view trimmed = text::TrimSpace(text);
  if (readsAsKey(trimmed)) return std::string(trimmed);
  return keyOfCode(code);
}

// The code tests come first, so 1503 shows nothing even with a usable key.
bool canShowSendPrompt(int32_t code, std::string_view key) {
  if (code == 0 || code == 200 || code == -1) return false;
  if (code >= kTokenCodeFirst && code <= kTokenCodeLast) return false;
  const std::string_view trimmed = text::TrimSpace(key);
  return !trimmed.empty() && trimmed != kSystemErrorKey;
}

std::optional<vymodel::Prompt> buildSendFailPrompt(int32_t code, std::string_view text, const vymodel::Message& msg) {
  const std::string key = sendFailPromptLangKey(code, text);
  if (!canShowSendPrompt(code, key)) return std::nullopt;
  // keyOfCode has no code for this key, so here it comes from the failure text.
  if (key == kSensitiveKey) return buildSensitivePrompt(msg);
  vymodel::Prompt prompt;
  prompt.text = i18n::T(key);
  prompt.langKey = key;
  return prompt;
}

vymodel::Prompt buildSensitivePrompt(const vymodel::Message& msg) {
  const std::string word = i18n::T(kReportWordKey);
  vymodel::Prompt prompt;
  // Trimming drops the joining blank when either part is empty. It must happen before the action
  // is built, because the offsets are counted in this final text.
  prompt.text = text::Trimmed(i18n::T(kSensitiveKey) + " " + word);
  prompt.langKey = std::string(kSensitiveKey);
  prompt.actions.items = encodePromptOpenURLAction(prompt.text, word, reportCreateURL(msg));
  return prompt;
}

// The id is passed as the name too. Conversation type 101 becomes target type "2", every other
// type "1".
std::string reportCreateURL(const vymodel::Message& msg) {
  const std::string convId = text::Trimmed(msg.convId);
  if (convId.empty()) return {};
  const platform::Query query{{"targetId", convId},
                              {"targetName", convId},
                              {"targetType", msg.convType == kGroupConv ? "2" : "1"}};
  return std::string(kReportCreateBase) + platform::EncodeQuery(query);
}

std::vector<vymodel::TextAction> encodePromptOpenURLAction(std::string_view text, std::string_view word,
                                                           std::string_view link) {
  const std::string_view w = text::TrimSpace(word);
  const std::string_view l = text::TrimSpace(link);
  if (w.empty() || l.empty()) return {};
  // The search runs from the end because the report word is appended last, and the translated
  // sentence may contain the same word earlier.
  const size_t at = text.rfind(w);
  if (at == std::string_view::npos) return {};
  vymodel::TextAction action;
  // rfind gives a byte position, but the action needs UTF-16 units. In "Ça Report" the word
  // "Report" is at byte 4, as "Ç" takes two bytes, yet start is 3 and the exclusive end is 9.
  action.start = jsonx::utf8::Utf16Length(text.substr(0, at));
  action.end = action.start + jsonx::utf8::Utf16Length(w);
  action.type = vymodel::kActionLink;
  action.content["url"] = std::string(l);
  return {std::move(action)};
}

std::optional<vymodel::Prompt> refreshPromptForDisplay(const std::optional<vymodel::Prompt>& prompt,
                                                       const vymodel::Message& msg) {
  if (!prompt) return std::nullopt;
  const std::string key = text::Trimmed(prompt->langKey);
  if (key == kSensitiveKey) return buildSensitivePrompt(msg);
  // Works on a copy, so the stored prompt stays unchanged. Just the text is replaced; the actions
  // are shown as stored.
  vymodel::Prompt shown = *prompt;
  if (!key.empty()) shown.text = i18n::T(key);
  return shown;
}

}  // namespace pc::api_impl::msg_prompt
