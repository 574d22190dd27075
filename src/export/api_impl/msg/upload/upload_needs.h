// What of a host message still has to become an object of the node's store before it can be sent:
// a piece needs an upload when it names a local file and carries no uploaded object id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"

namespace pc::api_impl::msg_upload {

// A non-blank path that is no web address.
bool isLocalMediaPath(std::string_view path);
// The piece names a local file and its object id is not an uploaded one.
bool pieceNeedsUpload(std::string_view path, std::string_view objectId);
// The first non-empty of the element's local path and path.
const std::string& fileShapedPath(const vymodel::FileElem& elem);
const std::string& fileShapedPath(const vymodel::FolderElem& elem);
// The image exists, names a local file and its object id is not an uploaded one.
bool imageSlotNeedsUpload(const std::optional<vymodel::Image>& image);
// The main image of an image message: the origin, else the large one.
const std::optional<vymodel::Image>& mainImageOf(const vymodel::ImageElem& elem);
// Whether any piece of an image, sound, video, file or folder message needs an upload; other kinds
// never do.
bool messageNeedsPlatformUpload(const vymodel::Message& msg);
// Bytes of the file at the trimmed path; 0 for a blank path or a file that cannot be examined.
int64_t localFileSize(std::string_view path);

}  // namespace pc::api_impl::msg_upload
