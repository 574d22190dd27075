// Custom messages as the host sees them: the envelope some senders put into the element's data
// ({"customId", "summary", "customData"}), else the data itself, and their one-line preview.
#pragma once

#include <optional>
#include <string>

#include "compat/vymodel/message.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::conv_item {

std::optional<vymodel::CustomElem> parseOmbrixCustomElem(const sdk_struct::CustomElem* elem);
// The summary, else a summary-like key of the data, cut to 30 characters; else the fallback text.
std::string customMsgPreviewText(const sdk_struct::CustomElem* elem);

}  // namespace pc::api_impl::conv_item
