// The name a downloaded element is known by while it is fetched, and the extension its staging
// file and media-store entry get. Names come from the peer (file names, paths, video types), so
// only the extension is ever used for a path, and only when it is short and plain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "compat/vymodel/msg_calls.h"

namespace pc::api_impl::msg_elem_download {

// Longest extension kept from a download name, without its dot.
inline constexpr size_t kMaxDownloadExtension = 16;

// The options' newFileName, else the element's own name (image: imageDownloadFileName; sound,
// video or cover: the last element of its path; file: fileName; folder: fileName with ".zip").
// "<msgId>_<nowMs>" when that leaves nothing, "." or "/". A video name without extension gets
// ".jpg" (cover) or its videoType in lower case (".mp4" without one).
std::string defaultDownloadFileName(const vymodel::DownloadMsgElemOption& opt, const vymodel::Message& msg,
                                    int64_t nowMs);

// "<msgId>_image_origin|image_large|image_thumb<ext>": the extension of the variant's path, else of
// its url, else ".jpg"; the options' message id (trimmed), else the message's; without one the
// label and extension alone.
std::string imageDownloadFileName(const vymodel::DownloadMsgElemOption* opt, const vymodel::Message& msg,
                                  int32_t subType);

// The name's extension with its dot: its last "." and what follows when no "/" follows, kept only
// when 1 to kMaxDownloadExtension ASCII letters or digits follow the dot; else "".
std::string boundedDownloadExtension(std::string_view name);

}  // namespace pc::api_impl::msg_elem_download
