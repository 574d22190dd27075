// The EXIF orientation transforms, applied to the decoded picture.
#pragma once

#include <expected>

#include "pkg/imgvariant/pixels.h"

namespace pc::imgvariant {

// The picture as orientation 2..8 says it is to be shown; 1 and other values leave it unchanged.
// The source is consumed: its buffer is released as soon as the turned copy exists, so a
// transform never keeps more than two full-size buffers.
// The picture has 4 channels.
std::expected<Pixels, errs::Error> TransformByOrientation(Pixels&& src, int orientation);

}  // namespace pc::imgvariant
