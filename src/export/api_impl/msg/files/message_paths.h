// What the message calls and the send road share about the files a host message names: message-id
// lists, the local file of a media element, the image variant a sub type asks for, and whether an
// attachment is usable where it lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/message.h"

namespace pc::api_impl::msg_files {

// Split at ",", each part trimmed, empty parts dropped; order and repetitions kept.
std::vector<std::string> splitMsgIds(std::string_view ids);

// The local path of the message's media element for `subType` (empty when none).
std::string resolveMessageFilePath(const vymodel::Message& msg, int32_t subType);

// An image names its media when the first non-empty of objectId, objectKey, path and url is not
// blank.
bool imageHasMediaRef(const vymodel::Image& image);
// The variant slot of `subType` (1 origin, 2 large, else thumbnail), whatever it holds.
const std::optional<vymodel::Image>& imageVariantOf(const vymodel::ImageElem& elem, int32_t subType);
std::optional<vymodel::Image>& imageVariantOf(vymodel::ImageElem& elem, int32_t subType);
// The variant of `subType` (1 origin, 2 large, else thumbnail) when it names its media; else the
// first other of origin, large, thumbnail that does.
std::optional<vymodel::Image> resolveImageBySubType(const vymodel::ImageElem& elem, int32_t subType);

struct AttachmentReadiness {
  bool ready = false;
  std::string reason;  // "ok", "empty", "http", "missing", "not_dir"
};
AttachmentReadiness localAttachmentReadyReason(const vymodel::Message& msg, std::string_view path);

}  // namespace pc::api_impl::msg_files
