// Whether a received message is translated without the host asking. The tests that need only the
// message and the conversation's switch come first, so a conversation with receive translation
// off costs one keyed read of its row per received batch and no pattern work.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::msg_recv_translate {

inline constexpr std::string_view kRecvModule = "msg_translate";

// The reason the message alone refuses automatic translation ("self", "status", "doing",
// "already_success", "empty_text"); none when it does not.
std::optional<std::string_view> messageSkipReason(const vymodel::Message& msg);
// The text element's "destLang" when its sender translated it, else its "srcLang" (trimmed); "".
std::string recvDisplayLangFromTextElem(const std::optional<vymodel::TextElem>& elem);
// True when the receive language equals the display language (trimmed, both not empty).
bool shouldSkipRecvTranslateSameLang(const vymodel::Message& msg, std::string_view recvLang);
// True when the text holds nothing to translate once mentions, emoji, links and addresses are out.
bool shouldSkipRecvTranslateSource(const std::string& text, const std::string& atListText);
// "recvTransSwitch" of typed settings: true, a non-zero number, "true" in any case or "1".
bool recvSwitchFromSettings(const nlohmann::json& settings);
// The switch of the local conversation; false without a signed-in instance.
bool recvTranslateSwitchFromConv(core::CoreInstance* inst, int32_t convType, const std::string& convId);

// The whole decision, each refusal logged as "msg-tr- scene=recv skip reason=…".
bool shouldAutoRecvTranslate(core::CoreInstance* inst, const vymodel::Message* msg, std::string_view opId);

}  // namespace pc::api_impl::msg_recv_translate
