// Decoded pictures as 8-bit rows, and the size rule every pixel buffer is allocated under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>

#include "tools/errs/errs.h"

namespace pc::imgvariant {

// A picture larger than this in RGBA (about 268 million pixels) is refused before any pixel
// buffer is allocated: a small compressed file can claim dimensions that would exhaust memory.
inline constexpr uint64_t kMaxRgbaBytes = uint64_t{1} << 30;

// Bytes of a w x h buffer of `channels` bytes a pixel: "image too large" beyond kMaxRgbaBytes of
// RGBA, "image has no pixels" for a side that is not positive.
std::expected<size_t, errs::Error> PixelBytes(int64_t width, int64_t height, int channels);

// Rows of `channels` bytes a pixel, top to bottom, without padding. The buffer may come from a
// decoder (freed with its own function) so that a decoded picture is never copied.
struct Pixels {
  using Free = void (*)(void*);
  int width = 0;
  int height = 0;
  int channels = 0;
  std::unique_ptr<uint8_t, Free> data{nullptr, &std::free};

  size_t Bytes() const { return static_cast<size_t>(width) * height * channels; }
  uint8_t* Row(int y) const { return data.get() + static_cast<size_t>(y) * width * channels; }
};

// A zeroed buffer; errors as PixelBytes.
std::expected<Pixels, errs::Error> NewPixels(int64_t width, int64_t height, int channels);

}  // namespace pc::imgvariant
