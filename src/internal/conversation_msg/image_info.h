// The facts of an image file a picture message carries: its size in pixels, its type and its size
// in bytes. The file is decoded whole, so a file that only starts like an image is refused.
#pragma once

#include <expected>
#include <string>

#include "sdk_struct/elements.h"
#include "tools/errs/errs.h"

namespace pc::conversation_msg {

// Type "image/<format>" (png, jpeg, gif, bmp, webp, tiff, and the other formats the decoder
// reads). Errors wrapped "image file  open err" and "image file  decode err".
std::expected<sdk_struct::ImageInfo, errs::Error> getImageInfo(const std::string& path);

}  // namespace pc::conversation_msg
