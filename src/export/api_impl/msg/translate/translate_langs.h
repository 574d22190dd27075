// Which language a text is translated into: the send target and the receive language, chosen from
// the space's catalog, the request, the conversation's stored choice and the interface language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::msg_translate {

using core::TranslateLang;

// ---- over a given catalog ----
// Empty catalog: "". Else the trimmed request when the catalog has it exactly, else "en-US" when
// listed, else the first code.
std::string pickSendLangIn(const std::vector<TranslateLang>& catalog, std::string_view requested);
// The catalog's spelling of the code: exact (trimmed), else equal once "_" reads as "-" and case
// is ignored, else "zh-CN" for any Chinese request when listed; "" otherwise and for a blank code.
std::string matchCatalogTranslateLang(const std::vector<TranslateLang>& catalog, std::string_view code);
// Empty catalog: "". Else the first of the request, the interface language and "zh-CN" that the
// catalog matches, else the first code.
std::string pickRecvLangIn(const std::vector<TranslateLang>& catalog, std::string_view requested,
                           std::string_view interfaceLang);

// ---- over the core's current space ----
std::string pickTranslateDestLang(const core::Core* c, std::string_view requested);
std::string pickTranslateRecvLang(const core::Core* c, std::string_view requested);
// The conversation's stored "sendTransMyLang" / "recvTransMyLang" when not blank, else the
// fallback, through the send / receive choice.
std::string sendTranslateLangFromConv(const core::Core* c, int32_t convType, const std::string& convId,
                                      std::string_view fallback);
std::string recvTranslateLangFromConv(const core::Core* c, int32_t convType, const std::string& convId,
                                      std::string_view fallback);
// The trimmed request, else the conversation's stored choice, through the send / receive choice.
std::string resolveSendTranslateLangOnEnable(const core::Core* c, const vymodel::ConvUniqueModel* conv,
                                             std::string_view requested);
std::string resolveRecvTranslateLangOnEnable(const core::Core* c, const vymodel::ConvUniqueModel* conv,
                                             std::string_view requested);
// The catalog's name of the code, else the code.
std::string translateLangName(const core::Core* c, std::string_view code);

}  // namespace pc::api_impl::msg_translate
