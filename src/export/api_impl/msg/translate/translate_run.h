// One translation of a text through the node's translation service: the target language, the
// protected spans turned into placeholders, the request, and the answer with the spans restored.
// Every failure is reported inside the item, never as an error.
#pragma once

#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::msg_translate {

inline constexpr std::string_view kSceneSend = "send";
inline constexpr std::string_view kSceneRecv = "recv";
inline constexpr std::string_view kTranslatePath = "/platform/space/translate";
// The platform's refusal of translation for the account in the space.
inline constexpr int kNoTranslatePermissionCode = 1806;

inline constexpr std::string_view kErrNoPermission = "no translate permission";
inline constexpr std::string_view kErrNotLoggedIn = "not logged in";
inline constexpr std::string_view kErrSpaceRequired = "spaceId required";
inline constexpr std::string_view kErrResultEmpty = "translate result empty";

inline constexpr int16_t kTranslating = 1;
inline constexpr int16_t kTranslateDone = 2;
inline constexpr int16_t kTranslateFailed = 3;

// Runs on the calling task and blocks for the platform request.
vymodel::TranslateItem runTranslateText(const core::Core& c, std::string_view tId, std::string_view scene,
                                        const std::string& text, const std::string& atListText,
                                        std::string_view requestedLang, std::string_view spaceId);

// Whether the text, once its protected spans are placeholders, holds nothing but placeholders,
// digits, punctuation and separators (nothing to send to the service).
bool isAllIgnoreText(const std::string& text, const std::string& atListText);

// Withdraws the translate languages of the core's current space: forgotten in memory and, for a
// space other than "main", written empty into the slot's stored joined-space record.
void clearTranslatePermission(const core::Core& c);

}  // namespace pc::api_impl::msg_translate
