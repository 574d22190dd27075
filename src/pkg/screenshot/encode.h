// Encoding a captured picture and handing it over: as a file where the host asked for one, else
// as base64 text.
#pragma once

#include <expected>
#include <string_view>

#include "pkg/screenshot/records.h"
#include "pkg/screenshot/rows.h"
#include "tools/errs/errs.h"

namespace pc::screenshot {

// The picture (non-premultiplied RGBA) as "jpg"/"jpeg" (quality 1..100, else 90) or, for any other
// format (trimmed, any case; "" counts as "png"), PNG. ErrEmptyImage for a picture without pixels.
std::expected<EncodedImage, errs::Error> EncodeImage(const RgbaImage& rgba, std::string_view format, int32_t quality);

// Encodes, then writes the bytes to `imagePath` (0644, replacing a file; its parent folder made
// 0755) and answers the path, or answers the bytes as standard base64 when the path is blank.
// Nothing is written when encoding fails.
std::expected<CaptureResult, errs::Error> WriteOrBase64(const RgbaImage& rgba, std::string_view format, int32_t quality,
                                                        const std::string& imagePath);

}  // namespace pc::screenshot
