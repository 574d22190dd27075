/*
 * Turns captured BGRA rows into a packed RGBA picture and cuts rectangles out of such pictures.
 * ApplyLogicalCrop scales a crop from points to pixels and leaves clamping and copying to
 * CropRGBA. Sizes are checked against the buffer before a row is read, and failures come back as
 * ErrEmptyImage or ErrInvalidCropRect, or as the error NewPixels gave.
 */
#include "pkg/screenshot/rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "pkg/screenshot/errors.h"

namespace pc::screenshot {
namespace {

constexpr int64_t kBytesPerPixel = 4;

// a x b, or none when it does not fit 64 bits.
std::optional<int64_t> Product(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// One crop value in device pixels: finite and within 32 bits as the host gave it, then scaled and
// truncated toward zero.
std::optional<int64_t> ScaledCropValue(double points, double scale) {
  // NaN fails both range comparisons, so isfinite has to catch it.
  if (!std::isfinite(points) || points < std::numeric_limits<int32_t>::min() ||
      points > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  // 10.5 points at scale 1.5 give 15.75, kept as 15; a width of 0.4 at scale 1 becomes 0, which
  // CropRGBA refuses.
  const double pixels = std::trunc(points * scale);
  // 2^62 keeps every later difference and sum within 64 bits; no picture comes near it.
  constexpr double kLimit = 4611686018427387904.0;
  if (!std::isfinite(pixels) || pixels >= kLimit || pixels <= -kLimit) return std::nullopt;
  return static_cast<int64_t>(pixels);
}

}  // namespace

std::expected<RgbaImage, errs::Error> CopyBGRARows(std::span<const uint8_t> raw, int64_t width, int64_t height,
                                                   int64_t bytesPerRow) {
  if (width <= 0 || height <= 0) return std::unexpected(ErrEmptyImage());
  const auto rowBytes = Product(width, kBytesPerPixel);
  if (!rowBytes) return std::unexpected(ErrEmptyImage());
  // A bytesPerRow below the packed size, 0 included, counts as packed. For width 3 and bytesPerRow
  // 16 the stride is 16: 12 bytes are copied and 4 of padding skipped.
  const int64_t stride = std::max(bytesPerRow, *rowBytes);
  const auto needed = Product(height, stride);
  // The last row must have its full stride too, padding included.
  if (!needed || static_cast<uint64_t>(*needed) > raw.size()) return std::unexpected(ErrEmptyImage());
  auto out = imgvariant::NewPixels(width, height, 4);
  if (!out) return out;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* src = raw.data() + y * stride;
    uint8_t* dst = out->Row(static_cast<int>(y));
    std::memcpy(dst, src, static_cast<size_t>(*rowBytes));
    for (int64_t i = 0; i < *rowBytes; i += kBytesPerPixel) std::swap(dst[i], dst[i + 2]);
  }
  return out;
}

std::expected<RgbaImage, errs::Error> CropRGBA(int64_t width, int64_t height, std::span<const uint8_t> pixels,
                                               int64_t x, int64_t y, int64_t w, int64_t h) {
  if (width < 1 || height < 1) return std::unexpected(ErrEmptyImage());
  const auto rowBytes = Product(width, kBytesPerPixel);
  const auto total = rowBytes ? Product(*rowBytes, height) : std::nullopt;
  if (!total || static_cast<uint64_t>(*total) > pixels.size()) return std::unexpected(ErrEmptyImage());
  if (w <= 0 || h <= 0) return std::unexpected(ErrInvalidCropRect());
  x = std::max<int64_t>(x, 0);
  y = std::max<int64_t>(y, 0);
  if (x >= width || y >= height) return std::unexpected(ErrInvalidCropRect());
  // x is below width here, so the difference is at least 1 and, unlike x + w, cannot overflow. In
  // a picture 100 wide, x 90 and w 50 leave w 10.
  w = std::min(w, width - x);
  h = std::min(h, height - y);
  auto out = imgvariant::NewPixels(w, h, 4);
  if (!out) return out;
  const size_t cropRowBytes = static_cast<size_t>(w * kBytesPerPixel);
  for (int64_t row = 0; row < h; ++row) {
    const uint8_t* src = pixels.data() + (y + row) * *rowBytes + x * kBytesPerPixel;
    std::memcpy(out->Row(static_cast<int>(row)), src, cropRowBytes);
  }
  return out;
}

std::expected<RgbaImage, errs::Error> ApplyLogicalCrop(RgbaImage&& image, const LogicalCrop& crop,
                                                       double scaleFactor) {
  // x and y without a size have no effect.
  if (!crop.w || !crop.h) return std::move(image);
  const double scale = std::isfinite(scaleFactor) && scaleFactor > 0 ? scaleFactor : 1.0;
  const auto x = ScaledCropValue(crop.x.value_or(0), scale);
  const auto y = ScaledCropValue(crop.y.value_or(0), scale);
  const auto w = ScaledCropValue(*crop.w, scale);
  const auto h = ScaledCropValue(*crop.h, scale);
  if (!x || !y || !w || !h) return std::unexpected(ErrInvalidCropRect());
  // A picture without data becomes an empty span, which CropRGBA answers with ErrEmptyImage.
  const std::span<const uint8_t> pixels(image.data.get(), image.data ? image.Bytes() : 0);
  return CropRGBA(image.width, image.height, pixels, *x, *y, *w, *h);
}

}  // namespace pc::screenshot
