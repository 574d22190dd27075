// Row conversion and crops: exact pixels, the short-buffer and overflow refusals, and the crop
// rules in points with a scale factor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pkg/screenshot/errors.h"
#include "pkg/screenshot/rows.h"

namespace pc::screenshot {
namespace {

// A w x h RGBA picture whose pixel (x, y) is (x, y, 7, 255).
RgbaImage CoordinatePicture(int w, int h) {
  auto image = imgvariant::NewPixels(w, h, 4);
  EXPECT_TRUE(image);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image->Row(y) + x * 4;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return std::move(*image);
}

std::span<const uint8_t> BytesOf(const RgbaImage& image) { return {image.data.get(), image.Bytes()}; }

// The picture's top-left pixel, as (x, y) of the coordinate picture it was cut from.
std::pair<int, int> Origin(const RgbaImage& image) { return {image.data.get()[0], image.data.get()[1]}; }

TEST(ScreenshotRows, CopyBgraRowsSwapsChannelsAndDropsRowPadding) {
  // Two rows of two pixels, each row padded to 12 bytes; the padding must not reach the output.
  const std::vector<uint8_t> raw = {
      1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE,
      9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE,
  };
  auto rgba = CopyBGRARows(raw, 2, 2, 12);
  ASSERT_TRUE(rgba) << errs::Text(rgba.error());
  EXPECT_EQ(std::vector<uint8_t>(rgba->data.get(), rgba->data.get() + rgba->Bytes()),
            (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}));
  // A stride below the row length counts as the row length.
  auto packed = CopyBGRARows(std::span(raw).first(16), 2, 2, 3);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->data.get()[0], 3);
}

TEST(ScreenshotRows, CopyBgraRowsRefusesShortAndImpossibleSizes) {
  const std::vector<uint8_t> raw(64, 0);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t width, height, stride;
  } cases[] = {
      {4, 5, 16},                 // 80 bytes needed, 64 given
      {0, 2, 8},  {2, 0, 8},  {-1, 2, 8},
      {kMax / 2, 1, 0},           // width x 4 overflows
      {1, kMax / 2, 16},          // height x stride overflows
      {1, 2, kMax},               // the stride alone overflows with the height
  };
  EXPECT_TRUE(CopyBGRARows(raw, 2, 2, 17));  // 2 rows of 17 bytes fit in 64
  for (const auto& c : cases) {
    auto r = CopyBGRARows(raw, c.width, c.height, c.stride);
    ASSERT_FALSE(r) << c.width << "x" << c.height << " stride " << c.stride;
    EXPECT_TRUE(errs::Is(r.error(), ErrEmptyImage())) << errs::Text(r.error());
  }
}

TEST(ScreenshotRows, CropRectangles) {
  const RgbaImage picture = CoordinatePicture(20, 10);
  struct Case {
    int64_t x, y, w, h;
    int outW, outH, originX, originY;
  } cases[] = {
      {2, 3, 4, 5, 4, 5, 2, 3},
      {-10, -1, 5, 5, 5, 5, 0, 0},    // negative starts count as 0
      {15, 8, 100, 100, 5, 2, 15, 8},  // cut at the edge
      {19, 9, 1, 1, 1, 1, 19, 9},
  };
  for (const auto& c : cases) {
    auto r = CropRGBA(20, 10, BytesOf(picture), c.x, c.y, c.w, c.h);
    ASSERT_TRUE(r) << c.x << "," << c.y << ": " << errs::Text(r.error());
    EXPECT_EQ(r->width, c.outW);
    EXPECT_EQ(r->height, c.outH);
    EXPECT_EQ(Origin(*r), std::make_pair(c.originX, c.originY));
    // The last pixel of the crop is the one the rectangle ends on.
    const uint8_t* last = r->Row(r->height - 1) + (r->width - 1) * 4;
    EXPECT_EQ(last[0], c.originX + c.outW - 1);
    EXPECT_EQ(last[1], c.originY + c.outH - 1);
  }
}

TEST(ScreenshotRows, CropRefusals) {
  const RgbaImage picture = CoordinatePicture(20, 10);
  struct Case {
    int64_t width, height;
    size_t bytes;
    int64_t x, y, w, h;
    bool emptyImage;  // else an invalid crop rect
  } cases[] = {
      {20, 10, 800, 20, 0, 5, 5, false},  // x = width
      {20, 10, 800, 0, 10, 5, 5, false},  // y = height
      {20, 10, 800, 0, 0, 0, 5, false},
      {20, 10, 800, 0, 0, 5, -1, false},
      {20, 10, 799, 0, 0, 5, 5, true},    // one byte short
      {21, 10, 800, 0, 0, 5, 5, true},    // claims more pixels than given
      {0, 10, 800, 0, 0, 5, 5, true},
      {std::numeric_limits<int64_t>::max(), 2, 800, 0, 0, 5, 5, true},
  };
  for (const auto& c : cases) {
    auto r = CropRGBA(c.width, c.height, BytesOf(picture).first(c.bytes), c.x, c.y, c.w, c.h);
    ASSERT_FALSE(r) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
    EXPECT_TRUE(errs::Is(r.error(), c.emptyImage ? ErrEmptyImage() : ErrInvalidCropRect())) << errs::Text(r.error());
  }
}

TEST(ScreenshotRows, LogicalCropScalesTruncatesAndChecksValues) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    LogicalCrop crop;
    double scale;
    int outW, outH, originX, originY;  // 0 x 0: an invalid crop rect
  } cases[] = {
      {{-10, 0, 50, 50}, 2, 100, 100, 0, 0},  // the scale-2 case: (0, 0, 100, 100)
      {{1.9, 2.9, 3.9, 4.9}, 1, 3, 4, 1, 2},  // truncated toward zero
      {{10, 5, 20, 20}, 0, 20, 20, 10, 5},    // a scale of 0 counts as 1
      {{10, 5, 20, 20}, -3, 20, 20, 10, 5},
      {{std::nullopt, std::nullopt, 7, 8}, 1, 7, 8, 0, 0},
      {{1, 1, 0.4, 5}, 1, 0, 0, 0, 0},        // truncates to an empty width
      {{kNan, 0, 5, 5}, 1, 0, 0, 0, 0},
      {{0, 0, kInf, 5}, 1, 0, 0, 0, 0},
      {{0, 0, 5, 3e9}, 1, 0, 0, 0, 0},        // beyond 32 bits
      {{-3e9, 0, 5, 5}, 1, 0, 0, 0, 0},
      {{0, 0, 2e9, 2e9}, 1e300, 0, 0, 0, 0},  // the scaled value overflows
  };
  for (const auto& c : cases) {
    auto r = ApplyLogicalCrop(CoordinatePicture(200, 150), c.crop, c.scale);
    if (c.outW == 0) {
      ASSERT_FALSE(r) << "scale " << c.scale;
      EXPECT_TRUE(errs::Is(r.error(), ErrInvalidCropRect())) << errs::Text(r.error());
      continue;
    }
    ASSERT_TRUE(r) << errs::Text(r.error());
    EXPECT_EQ(std::make_pair(r->width, r->height), std::make_pair(c.outW, c.outH));
    EXPECT_EQ(Origin(*r), std::make_pair(c.originX, c.originY));
  }
  // Without w or h the picture passes unchanged, whatever else is given.
  for (const LogicalCrop& whole : {LogicalCrop{1, 2, 30, std::nullopt}, LogicalCrop{1, 2, std::nullopt, 30},
                                   LogicalCrop{kNan, kNan, std::nullopt, std::nullopt}}) {
    auto r = ApplyLogicalCrop(CoordinatePicture(200, 150), whole, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::make_pair(r->width, r->height), std::make_pair(200, 150));
  }
}

}  // namespace
}  // namespace pc::screenshot
