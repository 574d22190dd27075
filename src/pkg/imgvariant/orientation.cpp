#include "pkg/imgvariant/orientation.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace pc::imgvariant {
namespace {

// Where the pixel (x, y) of a w x h source lands, and the size of the result.
struct Mapping {
  bool swap = false;  // quarter turns swap width and height
  // (x, y) of the source -> (dx, dy) of the result
  void (*map)(int x, int y, int w, int h, int& dx, int& dy) = nullptr;
};

Mapping MappingOf(int orientation) {
  switch (orientation) {
    case 2:  // mirror left-right
      return {false, [](int x, int y, int w, int, int& dx, int& dy) { dx = w - 1 - x, dy = y; }};
    case 3:  // half turn
      return {false, [](int x, int y, int w, int h, int& dx, int& dy) { dx = w - 1 - x, dy = h - 1 - y; }};
    case 4:  // mirror top-bottom
      return {false, [](int x, int y, int, int h, int& dx, int& dy) { dx = x, dy = h - 1 - y; }};
    case 5:  // mirror left-right, then quarter turn clockwise: (w-1-x, y) -> (h-1-y, w-1-x)
      return {true, [](int x, int y, int w, int h, int& dx, int& dy) { dx = h - 1 - y, dy = w - 1 - x; }};
    case 6:  // quarter turn clockwise
      return {true, [](int x, int y, int, int h, int& dx, int& dy) { dx = h - 1 - y, dy = x; }};
    case 7:  // mirror top-bottom, then quarter turn clockwise: (x, h-1-y) -> (y, x)
      return {true, [](int x, int y, int, int, int& dx, int& dy) { dx = y, dy = x; }};
    case 8:  // quarter turn counter-clockwise
      return {true, [](int x, int y, int w, int, int& dx, int& dy) { dx = y, dy = w - 1 - x; }};
    default:
      return {};
  }
}

}  // namespace

std::expected<Pixels, errs::Error> TransformByOrientation(Pixels&& src, int orientation) {
  const Mapping m = MappingOf(orientation);
  if (!m.map) return std::move(src);
  Pixels out;
  out.width = m.swap ? src.height : src.width;
  out.height = m.swap ? src.width : src.height;
  out.channels = 4;
  // Same byte count as the source, which was allocated under the size rule.
  out.data.reset(static_cast<uint8_t*>(std::malloc(src.Bytes())));
  if (!out.data) return std::unexpected(errs::New("out of memory"));
  const int w = src.width;
  const int h = src.height;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = src.Row(y);
    for (int x = 0; x < w; ++x) {
      int dx = 0, dy = 0;
      m.map(x, y, w, h, dx, dy);
      std::memcpy(out.Row(dy) + static_cast<size_t>(dx) * 4, row + static_cast<size_t>(x) * 4, 4);
    }
  }
  src.data.reset();
  return out;
}

}  // namespace pc::imgvariant
