// The draft a forwarded message becomes: a fresh message with the original's content and nothing
// else of it (no mentions, quote, translation, prompt, sender or conversation).
#pragma once

#include <optional>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::msg_create {

// None without a core. Texts (1 and 31) become plain texts (1) without their quote; image, sound,
// video, file, location and folder keep their element record; other kinds carry no element.
std::optional<vymodel::Message> cloneForwardMessage(const core::Core* c, const vymodel::Message& msg);

}  // namespace pc::api_impl::msg_create
