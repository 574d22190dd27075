#include "pkg/imgvariant/orientation.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace pc::imgvariant {
namespace {

// Copies every pixel of `src` to where `map` (x, y, w, h -> dx, dy) places it in `out`. A template,
// so that the mapping of each orientation is compiled into its own loop.
template <class Map>
void Place(const Pixels& src, Pixels& out, Map map) {
  const int w = src.width;
  const int h = src.height;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = src.Row(y);
    for (int x = 0; x < w; ++x) {
      int dx = 0, dy = 0;
      map(x, y, w, h, dx, dy);
      std::memcpy(out.Row(dy) + static_cast<size_t>(dx) * 4, row + static_cast<size_t>(x) * 4, 4);
    }
  }
}

}  // namespace

std::expected<Pixels, errs::Error> TransformByOrientation(Pixels&& src, int orientation) {
  if (orientation < 2 || orientation > 8) return std::move(src);
  const bool swap = orientation >= 5;  // quarter turns swap width and height
  Pixels out;
  out.width = swap ? src.height : src.width;
  out.height = swap ? src.width : src.height;
  out.channels = 4;
  // Same byte count as the source, which was allocated under the size rule.
  out.data.reset(static_cast<uint8_t*>(std::malloc(src.Bytes())));
  if (!out.data) return std::unexpected(errs::New("out of memory"));
  switch (orientation) {
    case 2:  // mirror left-right
      Place(src, out, [](int x, int y, int w, int, int& dx, int& dy) { dx = w - 1 - x, dy = y; });
      break;
    case 3:  // half turn
      Place(src, out, [](int x, int y, int w, int h, int& dx, int& dy) { dx = w - 1 - x, dy = h - 1 - y; });
      break;
    case 4:  // mirror top-bottom
      Place(src, out, [](int x, int y, int, int h, int& dx, int& dy) { dx = x, dy = h - 1 - y; });
      break;
    case 5:  // mirror left-right, then quarter turn clockwise: (w-1-x, y) -> (h-1-y, w-1-x)
      Place(src, out, [](int x, int y, int w, int h, int& dx, int& dy) { dx = h - 1 - y, dy = w - 1 - x; });
      break;
    case 6:  // quarter turn clockwise
      Place(src, out, [](int x, int y, int, int h, int& dx, int& dy) { dx = h - 1 - y, dy = x; });
      break;
    case 7:  // mirror top-bottom, then quarter turn clockwise: (x, h-1-y) -> (y, x)
      Place(src, out, [](int x, int y, int, int, int& dx, int& dy) { dx = y, dy = x; });
      break;
    default:  // 8: quarter turn counter-clockwise
      Place(src, out, [](int x, int y, int w, int, int& dx, int& dy) { dx = y, dy = w - 1 - x; });
      break;
  }
  src.data.reset();
  return out;
}

}  // namespace pc::imgvariant
