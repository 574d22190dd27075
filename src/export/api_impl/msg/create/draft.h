// A draft host message: what the creation calls start from before they add their element.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_create {

inline constexpr int16_t kElemText = 1;
inline constexpr int16_t kElemImage = 3;
inline constexpr int16_t kElemSound = 4;
inline constexpr int16_t kElemVideo = 5;
inline constexpr int16_t kElemFile = 6;
inline constexpr int16_t kElemLocation = 7;
inline constexpr int16_t kElemFolder = 17;
inline constexpr int16_t kElemTextVariant = 31;

// A fresh message id, the adjusted clock as "timestamp" and "clientTime", status 0, own, and the
// signed-in user as sender when the core has an instance. No node, space or conversation.
vymodel::Message newDraftMessage(const core::Core* c, int16_t elemType);

// The object id of a draft's media piece: "<msgId>-<tag>" ("img-thumb", "video", "file", ...).
std::string draftObjectId(std::string_view msgId, std::string_view tag);

// The draft's own directory under the media temporary root, created (0755) with its parents.
std::expected<std::string, errs::Error> imageMessageTempDir(std::string_view msgId);

}  // namespace pc::api_impl::msg_create
