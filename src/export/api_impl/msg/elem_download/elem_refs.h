// What one media element of a host message names for its download: the object id, the direct
// reference (provider and key) of a thumbnail or a cover, the expected size, and where a downloaded
// path is written back into the message. Elements are addressed by the message's element type and
// the sub type (image 1 origin, 2 large, else thumbnail; video 4 cover, else the video).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "compat/vymodel/message.h"

namespace pc::api_impl::msg_elem_download {

// The trimmed object id of the element; for images that of the variant resolveImageBySubType picks.
std::string resolveMediaObjectID(const vymodel::Message& msg, int32_t subType);
// (provider id, object key), trimmed, of a thumbnail (image sub type 0 or 3) or a video cover;
// empty for everything else.
std::pair<std::string, std::string> resolveMediaObjectRef(const vymodel::Message& msg, int32_t subType);
// The size the element declares (the wanted image variant's, not a fallback's); 0 when none.
int64_t messageElemSize(const vymodel::Message* msg, int32_t subType);
// Puts a non-empty path where the element shows its local copy: an image variant becomes a record
// holding only the path; sound path; video cover or video path; file and folder path and localPath.
void patchDownloadedPath(vymodel::Message& msg, int32_t subType, const std::string& path);

}  // namespace pc::api_impl::msg_elem_download
