/*
 * Tests how pictures are scaled, decoded and refused. The first test checks the size arithmetic
 * alone; the others write real files into a scratch folder and pass them to DecodePicture with a
 * bound of 900. Results carry either an image with its natural size or an error whose problem
 * tells a too large picture, an unreadable file and a cancelled decode apart.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "display_test.h"
#include "glancer/preview/picture_decoding.h"

namespace glancer {
namespace {

namespace sfs = std::filesystem;
using testing::ScratchDir;

constexpr uint32_t kColour = 0x2080C0;

// The peak resident size of the whole process, which Linux reports in KiB. It never falls, so the
// difference between two readings shows only growth beyond the earlier peak.
long PeakMemoryKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The longer side sets the scale: 3000 × 2000 within 900 is scaled by 0.3 to 900 × 600. For 100000
// × 10 the factor 0.009 would leave 0.09 of a pixel, which is raised to 1. A bound of 0 means no
// bound.
TEST(GlancerPictureFit, ScalesDownToTheBoundKeepingProportionsAndNeverUp) {
  const struct {
    PictureSize natural;
    int bound;
    PictureSize fitted;
  } cases[] = {
      {{3000, 2000}, 900, {900, 600}},
      {{2000, 3000}, 900, {600, 900}},
      {{60, 90}, 900, {60, 90}},
      {{900, 900}, 900, {900, 900}},
      {{100000, 10}, 900, {900, 1}},  // a side never shrinks to nothing
      {{3000, 2000}, 0, {3000, 2000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.natural.width) + "x" + std::to_string(c.natural.height) + " in " +
                 std::to_string(c.bound));
    EXPECT_EQ(FitWithin(c.natural, c.bound), c.fitted);
  }
}

TEST(GlancerPictureDecoding, DecodesNoLargerThanTheBoundAndKeepsTheNaturalSize) {
  ScratchDir scratch;
  testing::WriteSolidPng(scratch.path() / "photo.png", 3000, 2000, kColour);
  testing::WriteSolidPng(scratch.path() / "icon.png", 60, 90, kColour);
  const struct {
    const char* name;
    PictureSize natural;
    PictureSize decoded;
  } cases[] = {
      {"photo.png", {3000, 2000}, {900, 600}},
      {"icon.png", {60, 90}, {60, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = DecodePicture(scratch.path() / c.name, 900);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->natural, c.natural);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((PictureSize{gdk_pixbuf_get_width(picture->image.get()), gdk_pixbuf_get_height(picture->image.get())}),
              c.decoded);
  }
}

// The crafted picture is 50 KB on disk and 1.2 GB decoded: it is refused from its header, before
// the loader allocates the picture.
TEST(GlancerPictureDecoding, APictureAboveThePixelLimitIsRefusedFromItsHeader) {
  ScratchDir scratch;
  const sfs::path huge = scratch.path() / "huge.png";
  testing::WriteFlatPalettePng(huge, 20000, 20000, kColour);
  // Guards the test's own premise: the file must be small, so that a refusal can only come from
  // the pixel count and not from the file size.
  ASSERT_LT(sfs::file_size(huge), 100u * 1024);

  // Read after the picture is written, so the cost of making the file is not charged to the
  // decode.
  const long before = PeakMemoryKiB();
  const auto picture = DecodePicture(huge, 900);
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error().problem, PictureProblem::kTooLarge);
  EXPECT_EQ(picture.error().natural, (PictureSize{20000, 20000}));
  // The margin is 50 MiB, far below the 1.2 GB that 400 million pixels take at three bytes each,
  // so a full allocation that is actually filled would show.
  EXPECT_LT(PeakMemoryKiB() - before, 50 * 1024) << "KiB more at the peak";
  EXPECT_EQ(TooLargeDescription(picture.error().natural),
            "The picture is 20000 × 20000 pixels, more than the 40 million pixels a preview decodes.");
}

TEST(GlancerPictureDecoding, UnreadableAndCancelledDecodesAreFailures) {
  ScratchDir scratch;
  std::ofstream(scratch.path() / "broken.png") << "\x89PNG\r\n\x1a\n truncated";
  testing::WriteSolidPng(scratch.path() / "photo.png", 300, 200, kColour);
  sfs::create_directory(scratch.path() / "folder");

  for (const char* name : {"broken.png", "missing.png", "folder"}) {
    SCOPED_TRACE(name);
    const auto picture = DecodePicture(scratch.path() / name, 900);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error().problem, PictureProblem::kUnreadable);
  }

  // Cancelled before the decode starts and used on a valid picture, so that the cancellation is
  // the only possible cause of the failure and must not be reported as kUnreadable.
  GCancellable* cancel = g_cancellable_new();
  g_cancellable_cancel(cancel);
  const auto cancelled = DecodePicture(scratch.path() / "photo.png", 900, cancel);
  g_object_unref(cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().problem, PictureProblem::kCancelled);
}

}  // namespace
}  // namespace glancer
