// The orientation a JPEG records in its EXIF block (1 to 8), read by our own small parser so that
// no decoder turns the picture on its own.
#pragma once

#include <cstdint>
#include <span>

namespace pc::imgvariant {

// 1 unless the bytes are a JPEG whose first APP1 segment with an orientation entry before the
// start of scan gives 2 to 8. Malformed or truncated segments stop the scan; never an error.
int JpegOrientationFromBytes(std::span<const uint8_t> data);

}  // namespace pc::imgvariant
