#include "pkg/imgvariant/scale.h"

#include <algorithm>
#include <cmath>

namespace pc::imgvariant {
namespace {

// Strips (one side over three times the other) are scaled by their short side, so that they stay
// readable; other pictures by their long side (thumbnails) or short side (large).
constexpr double kStripAspect = 3;
constexpr double kThumbStripSide = 120;
constexpr double kThumbLongSide = 220;
constexpr double kLargeStripSide = 600;
constexpr double kLargeShortSide = 1280;

int Scaled(int side, double scale) {
  return std::max(1, static_cast<int>(std::round(static_cast<double>(side) * scale)));
}

}  // namespace

Size ComputeScale(int width, int height, ScaleRule rule) {
  // An odd side counts as one more, so that 300 x 99 is not a strip.
  const double w = width + (width % 2 != 0 ? 1 : 0);
  const double h = height + (height % 2 != 0 ? 1 : 0);
  const double longSide = std::max(w, h);
  const double shortSide = std::min(w, h);
  const bool strip = shortSide > 0 && longSide / shortSide > kStripAspect;
  double scale = 1;
  if (rule == ScaleRule::kThumb) {
    if (strip) scale = shortSide >= kThumbStripSide ? kThumbStripSide / shortSide : 1;
    else scale = longSide >= kThumbLongSide ? kThumbLongSide / longSide : 1;
  } else {
    if (strip) scale = shortSide >= kLargeStripSide ? kLargeStripSide / shortSide : 1;
    else scale = shortSide >= kLargeShortSide ? kLargeShortSide / shortSide : 1;
  }
  if (scale >= 1) return {width, height};
  return {Scaled(width, scale), Scaled(height, scale)};
}

}  // namespace pc::imgvariant
