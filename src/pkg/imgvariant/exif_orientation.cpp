/*
 * Walks the segments of a JPEG up to the start of scan and looks in each APP1 for an orientation
 * entry. JpegOrientationFromBytes does the walk; OrientationOfApp1 parses one payload through
 * TiffReader. None from the parser means "try the next APP1", a number ends the search.
 */
#include "pkg/imgvariant/exif_orientation.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace pc::imgvariant {
namespace {

constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kTypeShort = 3;

// Reads numbers in the byte order of the block: 274 is 12 01 when little, 01 12 otherwise. Offsets
// count from the TIFF header, and callers check the bounds.
struct TiffReader {
  std::span<const uint8_t> tiff;
  bool little = false;
  uint16_t U16(size_t at) const {
    return little ? static_cast<uint16_t>(tiff[at] | tiff[at + 1] << 8)
                  : static_cast<uint16_t>(tiff[at] << 8 | tiff[at + 1]);
  }
  uint32_t U32(size_t at) const {
    return little ? (uint32_t{tiff[at]} | uint32_t{tiff[at + 1]} << 8 | uint32_t{tiff[at + 2]} << 16 |
                     uint32_t{tiff[at + 3]} << 24)
                  : (uint32_t{tiff[at]} << 24 | uint32_t{tiff[at + 1]} << 16 | uint32_t{tiff[at + 2]} << 8 |
                     uint32_t{tiff[at + 3]});
  }
};

// The orientation of one APP1 payload, or none when it holds no usable orientation entry.
std::optional<int> OrientationOfApp1(std::span<const uint8_t> payload) {
  static constexpr uint8_t kExifHead[] = {'E', 'x', 'i', 'f', 0, 0};
  // At least 14 bytes: the 6 of the head and the 8 of the TIFF header read below.
  if (payload.size() <= 13 || !std::equal(std::begin(kExifHead), std::end(kExifHead), payload.begin())) {
    return std::nullopt;
  }
  TiffReader r{payload.subspan(6)};
  if (r.tiff[0] == 'I' && r.tiff[1] == 'I') r.little = true;
  else if (r.tiff[0] != 'M' || r.tiff[1] != 'M') return std::nullopt;
  if (r.U16(2) != 42) return std::nullopt;
  // 64 bits wide, so that adding to an offset near the 32-bit limit cannot wrap past the check.
  const uint64_t dir = r.U32(4);
  if (dir + 2 > r.tiff.size()) return std::nullopt;
  const uint16_t count = r.U16(dir);
  for (uint64_t i = 0; i < count; ++i) {
    // Entries are 12 bytes after a 2-byte count: with dir = 8, entry 1 starts at 22.
    const uint64_t entry = dir + 2 + i * 12;
    if (entry + 12 > r.tiff.size()) break;
    if (r.U16(entry) != kOrientationTag) continue;
    if (r.U16(entry + 2) != kTypeShort || r.U32(entry + 4) == 0) return std::nullopt;
    const int value = r.U16(entry + 8);
    // An out-of-range value counts as 1 and so ends the search.
    return value >= 1 && value <= 8 ? value : 1;
  }
  return std::nullopt;
}

}  // namespace

int JpegOrientationFromBytes(std::span<const uint8_t> data) {
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return 1;
  size_t at = 2;
  // No step moves `at` past the end, so the subtraction cannot wrap.
  while (data.size() - at >= 4) {
    if (data[at] != 0xFF) {
      ++at;
      continue;
    }
    const uint8_t marker = data[at + 1];
    if (marker >= 0xD0 && marker <= 0xD9) {
      at += 2;
      continue;
    }
    if (marker == 0xDA) break;  // start of scan: no metadata after it
    const size_t length = static_cast<size_t>(data[at + 2] << 8 | data[at + 3]);
    if (length < 2 || length > data.size() - at - 2) break;
    if (marker == 0xE1) {
      if (auto o = OrientationOfApp1(data.subspan(at + 4, length - 2))) return *o;
    }
    at += 2 + length;
  }
  return 1;
}

}  // namespace pc::imgvariant
