// Pixel rows of a capture: the platform's BGRA rows made packed RGBA, and crops of them. Every
// size is computed in 64 bits with overflow checks, so no width, height, stride or crop value the
// platform or the host hands in can wrap around.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "pkg/imgvariant/pixels.h"
#include "tools/errs/errs.h"

namespace pc::screenshot {

// Packed RGBA, four channels, top row first.
using RgbaImage = imgvariant::Pixels;

// The first width x 4 bytes of each row of `raw` (rows of max(bytesPerRow, width x 4) bytes),
// blue and red swapped. ErrEmptyImage for a side of 0 or less or fewer than height x stride bytes.
std::expected<RgbaImage, errs::Error> CopyBGRARows(std::span<const uint8_t> raw, int64_t width, int64_t height,
                                                   int64_t bytesPerRow);

// The rectangle (pixels) of a width x height RGBA picture: negative x and y count as 0, the size
// is cut at the picture's edge. ErrEmptyImage for an empty picture or a short buffer;
// ErrInvalidCropRect for a size of 0 or less or a start outside the picture.
std::expected<RgbaImage, errs::Error> CropRGBA(int64_t width, int64_t height, std::span<const uint8_t> pixels,
                                               int64_t x, int64_t y, int64_t w, int64_t h);

// A crop in points of the display, as the host gives it.
struct LogicalCrop {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> w;
  std::optional<double> h;
};

// Without w or h the picture unchanged. Otherwise each value (x and y 0 when absent) times the
// scale factor (1 when not positive), truncated toward zero, cropped with CropRGBA. A value that is
// not finite or outside 32 bits is ErrInvalidCropRect.
std::expected<RgbaImage, errs::Error> ApplyLogicalCrop(RgbaImage&& image, const LogicalCrop& crop,
                                                       double scaleFactor);

}  // namespace pc::screenshot
