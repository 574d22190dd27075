/*
 * Checks picture sizes and allocates buffers, so that one limit holds for all callers. NewPixels
 * relies on PixelBytes for the byte count.
 */
#include "pkg/imgvariant/pixels.h"

#include <limits>

namespace pc::imgvariant {

std::expected<size_t, errs::Error> PixelBytes(int64_t width, int64_t height, int channels) {
  if (width <= 0 || height <= 0) return std::unexpected(errs::New("image has no pixels"));
  uint64_t rgba = 0;
  // The limit is measured at four channels whatever `channels` is, so a size accepted for one
  // count is accepted for the others.
  if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max() ||
      __builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(height), &rgba) ||
      __builtin_mul_overflow(rgba, uint64_t{4}, &rgba) || rgba > kMaxRgbaBytes) {
    return std::unexpected(errs::New("image too large"));
  }
  // 100 x 50 with 3 channels: 20000 / 4 * 3 = 15000.
  return static_cast<size_t>(rgba / 4 * static_cast<uint64_t>(channels));
}

std::expected<Pixels, errs::Error> NewPixels(int64_t width, int64_t height, int channels) {
  auto bytes = PixelBytes(width, height, channels);
  if (!bytes) return std::unexpected(bytes.error());
  Pixels p;
  // Zeroed memory is relied upon: GifFrameToRgba skips transparent pixels.
  p.data.reset(static_cast<uint8_t*>(std::calloc(*bytes, 1)));
  if (!p.data) return std::unexpected(errs::New("image too large"));
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  p.channels = channels;
  return p;
}

}  // namespace pc::imgvariant
