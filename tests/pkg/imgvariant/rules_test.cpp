// The pixel rules, the EXIF parser and the orientation transforms, without files.
#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "pkg/imgvariant/exif_orientation.h"
#include "pkg/imgvariant/orientation.h"
#include "pkg/imgvariant/scale.h"

namespace pc::imgvariant {
namespace {

namespace fx = fixtures;

// The thumbnail limits the long side to 220: 4000 x 3000 gives 3000 * 220 / 4000 = 165. The large
// picture limits the short side to 1280: 4000 * 1280 / 3000 = 1706.7, rounded to 1707. A strip,
// with an aspect above 3, is sized by its short side instead, to 120 and 600: 1000 x 4000 gives
// 120 x 480 and 600 x 2400. A side already below its limit leaves the picture as it is, so 60000 x
// 200 shrinks only for the thumbnail.
TEST(ImageScaleRule, ThumbnailAndLargeSizes) {
  struct Case {
    int w, h;
    Size thumb, large;
  } cases[] = {
      {4000, 3000, {220, 165}, {1707, 1280}},  // 220 / 4000 and 1280 / 3000
      {3000, 4000, {165, 220}, {1280, 1707}},
      {1000, 4000, {120, 480}, {600, 2400}},   // a strip: by the short side
      {300, 99, {220, 73}, {300, 99}},         // counts as 300 x 100: aspect 3 is no strip
      {200, 100, {200, 100}, {200, 100}},      // never enlarged
      {119, 1000, {119, 1000}, {119, 1000}},   // a strip too narrow for either rule
      {1, 1, {1, 1}, {1, 1}},
      {60000, 10, {60000, 10}, {60000, 10}},
      {60000, 200, {36000, 120}, {60000, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(ComputeScale(c.w, c.h, ScaleRule::kThumb), c.thumb);
    EXPECT_EQ(ComputeScale(c.w, c.h, ScaleRule::kLarge), c.large);
  }
}

std::string Soi() { return std::string("\xFF\xD8", 2); }
// Takes any payload, including ones a real file would not hold, so that the cases can put broken
// segments together byte by byte.
std::string Segment(uint8_t marker, const std::string& payload) {
  std::string s{'\xFF', static_cast<char>(marker)};
  s += static_cast<char>((payload.size() + 2) >> 8);
  s += static_cast<char>((payload.size() + 2) & 0xFF);
  return s + payload;
}
// The span only points into `s`, so the string must outlive it.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Orientation 1 is the answer whenever no usable entry is found, so damaged input is never an
// error here. An unusable entry does not end the search: a later segment can still decide. The
// first usable one wins, and nothing after the start of scan counts.
TEST(ImageExifOrientation, SegmentsAndEntries) {
  // In EXIF, tag 274 is the orientation and type 3 a 16-bit number; the cases below change one of
  // these arguments at a time.
  const std::string six = fx::ExifPayload(true, 274, 3, 1, 6);
  const std::string eob = std::string("\xFF\xD9", 2);
  struct Case {
    const char* what;
    std::string bytes;
    int orientation;
  } cases[] = {
      {"little-endian entry", Soi() + Segment(0xE1, six) + eob, 6},
      {"big-endian entry", Soi() + Segment(0xE1, fx::ExifPayload(false, 274, 3, 1, 8)) + eob, 8},
      {"no start marker", Segment(0xE1, six), 1},
      {"type other than 16-bit", Soi() + Segment(0xE1, fx::ExifPayload(true, 274, 4, 1, 6)) + eob, 1},
      {"count 0", Soi() + Segment(0xE1, fx::ExifPayload(true, 274, 3, 0, 6)) + eob, 1},
      {"value out of range", Soi() + Segment(0xE1, fx::ExifPayload(true, 274, 3, 1, 9)) + eob, 1},
      {"other tag only", Soi() + Segment(0xE1, fx::ExifPayload(true, 275, 3, 1, 6)) + eob, 1},
      {"not Exif, then Exif",
       Soi() + Segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>") + Segment(0xE1, six) + eob, 6},
      {"entry without orientation, then one with",
       Soi() + Segment(0xE1, fx::ExifPayload(true, 274, 4, 1, 3)) + Segment(0xE1, six) + eob, 6},
      {"first orientation decides",
       Soi() + Segment(0xE1, fx::ExifPayload(true, 274, 3, 1, 3)) + Segment(0xE1, six) + eob, 3},
      {"fill bytes and a restart marker before it",
       Soi() + std::string("\x00\xFF\xD0", 3) + Segment(0xE0, "JFIF") + Segment(0xE1, six) + eob, 6},
      {"after start of scan", Soi() + Segment(0xDA, "scan") + Segment(0xE1, six) + eob, 1},
      {"truncated segment", Soi() + Segment(0xE1, six).substr(0, 12), 1},
      {"length past the data", Soi() + std::string("\xFF\xE1\x7F\xFF", 4) + six, 1},
      {"length below 2", Soi() + std::string("\xFF\xE1\x00\x01", 4) + Segment(0xE1, six), 1},
      {"payload of 13 bytes", Soi() + Segment(0xE1, six.substr(0, 13)) + eob, 1},
      {"directory offset past the payload", Soi() + Segment(0xE1, [&] {
         std::string p = six;
         // Byte 10 follows "Exif" with its zeros (6), the byte order (2) and the 42 (2). The
         // offset becomes 127, while the payload has 32 bytes in all.
         p[10] = '\x7F';  // first directory offset, little-endian low byte
         return p;
       }()) + eob, 1},
      {"bad byte order", Soi() + Segment(0xE1, [&] {
         std::string p = six;
         // Byte 6 is the first of the byte order mark, which then reads "XI".
         p[6] = 'X';
         return p;
       }()) + eob, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JpegOrientationFromBytes(Span(c.bytes)), c.orientation) << c.what;
  }
}

// Orientations 5 to 8 swap width and height. Orientation 6 turns the picture a quarter clockwise:
// the left column read upwards, 3 then 0, becomes the top row. 9 is outside the range and leaves
// the picture unchanged.
TEST(ImageOrientation, EveryTransformPlacesEveryPixel) {
  // A 3 x 2 picture whose pixels carry their own index in the red channel:
  //   0 1 2
  //   3 4 5
  auto source = [] { return fx::MakeRgba(3, 2, [](int x, int y) { return fx::Rgba8{uint8_t(y * 3 + x), 0, 0, 255}; }); };
  struct Case {
    int orientation;
    int w, h;
    std::vector<uint8_t> rows;  // the result's red channel, row by row
  } cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}},
      {2, 3, 2, {2, 1, 0, 5, 4, 3}},
      {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}},
      {5, 2, 3, {5, 2, 4, 1, 3, 0}},
      {6, 2, 3, {3, 0, 4, 1, 5, 2}},
      {7, 2, 3, {0, 3, 1, 4, 2, 5}},
      {8, 2, 3, {2, 5, 1, 4, 0, 3}},
      {9, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    // Pixels owns its buffer and cannot be copied, so each case makes a new source.
    auto out = TransformByOrientation(source(), c.orientation);
    ASSERT_TRUE(out.has_value());
    // A wrong size stops the test here, before the rows are compared.
    ASSERT_EQ(out->width, c.w);
    ASSERT_EQ(out->height, c.h);
    std::vector<uint8_t> red;
    for (int y = 0; y < out->height; ++y) {
      for (int x = 0; x < out->width; ++x) red.push_back(fx::At(*out, x, y)[0]);
    }
    EXPECT_EQ(red, c.rows);
  }
}

TEST(ImagePixelBytes, SizeRuleBeforeAnyAllocation) {
  // 2^14 * 2^14 * 4 is 2^30 bytes, and the limit itself is still allowed.
  EXPECT_EQ(PixelBytes(16384, 16384, 4).value(), size_t{1} << 30);  // exactly the limit
  // One more row adds 65536 bytes and is refused. 2^40 x 2^40 would be 2^80, beyond 64 bits, so a
  // product that wrapped round could look small; the rule has to refuse it all the same.
  for (auto [w, h] : {std::pair<int64_t, int64_t>{16384, 16385}, {1LL << 31, 1}, {1LL << 40, 1LL << 40},
                      {INT64_MAX, INT64_MAX}}) {
    auto r = PixelBytes(w, h, 4);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(errs::Text(r.error()), "image too large");
  }
  EXPECT_EQ(errs::Text(PixelBytes(0, 10, 4).error()), "image has no pixels");
  // The same picture with three channels takes three quarters of the limit.
  EXPECT_EQ(PixelBytes(16384, 16384, 3).value(), (size_t{1} << 30) / 4 * 3);
}

}  // namespace
}  // namespace pc::imgvariant
