/*
 * Turns a straight-alpha RGBA picture into a new three-channel one, leaving the source untouched.
 * ToRgb runs the pixel loop and takes the blend formula as an argument. DrawOnWhite resizes first,
 * still in RGBA, and flattens last.
 */
#include "pkg/imgvariant/canvas.h"

#include <stb_image_resize.h>

namespace pc::imgvariant {
namespace {

// c * a / 255 + 255 * (255 - a) / 255, rounded.
inline uint8_t OverWhite(uint8_t c, uint8_t a) {
  // The added 127 rounds to nearest: c = 200, a = 128 gives 58112 / 255 = 227; a = 0 gives 255
  // whatever c is.
  return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

template <class Blend>
std::expected<Pixels, errs::Error> ToRgb(const Pixels& rgba, Blend blend) {
  auto out = NewPixels(rgba.width, rgba.height, 3);
  if (!out) return out;
  const size_t n = static_cast<size_t>(rgba.width) * rgba.height;
  const uint8_t* s = rgba.data.get();
  uint8_t* d = out->data.get();
  for (size_t i = 0; i < n; ++i, s += 4, d += 3) {
    d[0] = blend(s[0], s[3]);
    d[1] = blend(s[1], s[3]);
    d[2] = blend(s[2], s[3]);
  }
  return out;
}

}  // namespace

std::expected<Pixels, errs::Error> FlattenOnWhite(const Pixels& rgba) { return ToRgb(rgba, OverWhite); }

std::expected<Pixels, errs::Error> PremultiplyToRgb(const Pixels& rgba) {
  // a = 0 gives 127 / 255 = 0, so black.
  return ToRgb(rgba, [](uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); });
}

std::expected<Pixels, errs::Error> DrawOnWhite(const Pixels& rgba, Size size) {
  if (size.width == rgba.width && size.height == rgba.height) return FlattenOnWhite(rgba);
  auto scaled = NewPixels(size.width, size.height, 4);
  if (!scaled) return scaled;
  // Alpha channel 3 and no flags: stb weights colours by alpha, so transparent pixels do not bleed
  // their (arbitrary) colour into the edge of what they border.
  if (!stbir_resize_uint8_generic(rgba.data.get(), rgba.width, rgba.height, 0, scaled->data.get(), size.width,
                                  size.height, 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                  STBIR_COLORSPACE_LINEAR, nullptr)) {
    return std::unexpected(errs::New("image resize failed"));
  }
  // With no flags stb divides the alpha back out of the colours, so OverWhite may multiply by it
  // once.
  return FlattenOnWhite(*scaled);
}

}  // namespace pc::imgvariant
