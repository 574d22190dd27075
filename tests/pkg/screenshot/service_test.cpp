// The service over a fake layer: display choice, permission, encoding and delivery, and what a
// layer that does not answer in time means for each call.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "pkg/screenshot/encode.h"
#include "pkg/screenshot/errors.h"
#include "pkg/screenshot/service.h"
#include "tools/base64/base64.h"

namespace pc::screenshot {
namespace {

// Each display is one solid BGRA colour of its own size.
class FakeLayer final : public CaptureLayer {
 public:
  std::vector<DisplayInfo> displays;
  std::map<uint32_t, uint32_t> colours;  // id -> 0xRRGGBB
  // Three outcomes fit in here: true, false for a refusal, and an error when the layer cannot
  // tell. The tests set the last two to follow each one up through the service.
  std::expected<bool, errs::Error> granted = true;
  // An id is noted before it is looked up but after the lateness check, so this lists the captures
  // that got past the lateness check, in order.
  std::vector<uint32_t> captured;
  // The step ("displays", "preflight" or "capture") that answers late, and every deadline given.
  std::string late;
  // Noted before the lateness check, so a step that answers late still leaves its deadline here,
  // in call order.
  std::vector<timer::TimePoint> deadlines;

  std::expected<bool, errs::Error> Preflight(timer::TimePoint answerBy) override {
    deadlines.push_back(answerBy);
    if (late == "preflight") return std::unexpected(errs::DeadlineExceeded());
    return granted;
  }
  std::expected<std::vector<DisplayInfo>, errs::Error> Displays(timer::TimePoint answerBy) override {
    deadlines.push_back(answerBy);
    if (late == "displays") return std::unexpected(errs::DeadlineExceeded());
    return displays;
  }
  std::expected<BgraFrame, errs::Error> Capture(uint32_t id, timer::TimePoint answerBy) override {
    deadlines.push_back(answerBy);
    if (late == "capture") return std::unexpected(errs::DeadlineExceeded());
    captured.push_back(id);
    auto d = std::ranges::find(displays, id, &DisplayInfo::id);
    if (d == displays.end()) return std::unexpected(ErrEmptyImage());
    // The low byte goes out first, which turns 0xRRGGBB into BGRA: 0xA0B0C0 becomes C0, B0, A0,
    // ff. An id without an entry gets 0 from the map and so comes out black.
    const uint32_t c = colours[id];
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    for (uint32_t i = 0; i < d->width * d->height; ++i) {
      bytes->insert(bytes->end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0xff});
    }
    // Rows are packed without padding, so the stride is width x 4, widened to 64 bits before the
    // multiplication. The shared pointer goes along in the frame because the local one ends with
    // this call.
    return BgraFrame{d->width, d->height, int64_t{d->width} * 4, *bytes, bytes};
  }
};

DisplayInfo Display(uint32_t id, uint32_t w, uint32_t h, bool primary, double scale = 1) {
  DisplayInfo d;
  d.id = id;
  d.width = w;
  d.height = h;
  d.isPrimary = primary;
  d.scaleFactor = scale;
  return d;
}

// Stays 0 x 0 with no pixels when decoding fails, so a test comparing sizes fails on its own check
// instead of reading a missing picture.
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// A file that cannot be opened reads as an empty string, which Decode then turns into a 0 x 0
// picture.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The final argument 4 asks stb_image for RGBA whatever the file holds, so a JPEG comes back with
// an alpha of 255; channels only receives the file's own count.
Decoded Decode(const std::string& bytes) {
  Decoded d;
  int channels = 0;
  uint8_t* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                     &d.width, &d.height, &channels, 4);
  if (p == nullptr) return d;
  d.rgba.assign(p, p + static_cast<size_t>(d.width) * d.height * 4);
  stbi_image_free(p);
  return d;
}

class ScreenshotService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first display is not primary and two later ones are, so "first", "first primary" and
    // "last primary" pick different displays. All sizes differ, which lets a test recognise the
    // display by its width alone.
    layer.displays = {Display(5, 40, 30, false), Display(9, 20, 10, true, 2), Display(11, 8, 8, true)};
    layer.colours = {{5, 0x112233}, {9, 0xA0B0C0}, {11, 0x010203}};
  }
  // Returns a value, so it can only use EXPECT, as ASSERT needs a void function. After a failure
  // the caller goes on with an empty result.
  CaptureResult Take(const CaptureRequest& r) {
    auto result = Capture(layer, r);
    EXPECT_TRUE(result) << errs::Text(result.error());
    return result ? *result : CaptureResult{};
  }
  FakeLayer layer;
};

TEST_F(ScreenshotService, ListNumbersDisplaysAndKeepsAtMostSixteen) {
  // No displays at all is reported as an error, not as an empty list.
  layer.displays.clear();
  auto none = listDisplays(layer);
  ASSERT_FALSE(none);
  EXPECT_TRUE(errs::Is(none.error(), ErrDisplayNotFound()));
  for (uint32_t id = 1; id <= 20; ++id) layer.displays.push_back(Display(id, 4, 4, id == 1));
  auto list = listDisplays(layer);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), kMaxDisplays);
  for (size_t i = 0; i < list->size(); ++i) EXPECT_EQ((*list)[i].index, static_cast<int32_t>(i));
}

TEST_F(ScreenshotService, DisplayChoice) {
  // 0 takes the first primary display; an exact id wins over that; an unknown one fails.
  const auto primary = Decode(base64::Decode(Take({.displayId = 0}).base64).value());
  // 20 x 10 is display 9, the first of the two primaries; its first pixel below also shows that
  // the BGRA frame was turned into RGBA on the way.
  EXPECT_EQ(std::make_pair(primary.width, primary.height), std::make_pair(20, 10));
  EXPECT_EQ(std::vector<uint8_t>(primary.rgba.begin(), primary.rgba.begin() + 4),
            (std::vector<uint8_t>{0xA0, 0xB0, 0xC0, 0xff}));
  EXPECT_EQ(Take({.displayId = 5}).width, 40);
  auto unknown = Capture(layer, {.displayId = 6});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(errs::Is(unknown.error(), ErrDisplayNotFound()));
  // Without a primary display 0 takes the first.
  for (auto& d : layer.displays) d.isPrimary = false;
  EXPECT_EQ(Take({.displayId = 0}).width, 40);
  // Four requests but three captures: 0 went to 9, 5 to 5, and 0 without a primary to 5. The
  // unknown id 6 was turned down before the layer was asked for pixels.
  EXPECT_EQ(layer.captured, (std::vector<uint32_t>{9, 5, 5}));
}

TEST_F(ScreenshotService, CropUsesTheChosenDisplaysScale) {
  // Display 9 has scale 2: the crop of 3 x 2 points is 6 x 4 pixels.
  const auto r = Take({.displayId = 9, .x = 1, .y = 1, .w = 3, .h = 2});
  // The origin scales as well: (1, 1, 3, 2) in points is (2, 2, 6, 4) in pixels, well inside 20 x
  // 10.
  EXPECT_EQ(std::make_pair(r.width, r.height), std::make_pair(6, 4));
  auto outside = Capture(layer, {.displayId = 9, .x = 10, .y = 0, .w = 3, .h = 2});  // x = 20 px = width
  ASSERT_FALSE(outside);
  EXPECT_TRUE(errs::Is(outside.error(), ErrInvalidCropRect()));
}

TEST_F(ScreenshotService, WithoutPermissionNothingIsCaptured) {
  layer.granted = false;
  auto denied = Capture(layer, {});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(errs::Is(denied.error(), ErrPermissionDenied()));
  layer.granted = std::unexpected(ErrUnsupportedPlatform());
  // The fake never compares a deadline with the clock, so one that is already due plays no part;
  // the error can only come from the permission step.
  auto unsupported = captureDisplay(layer, 9, std::chrono::steady_clock::now());
  ASSERT_FALSE(unsupported);
  EXPECT_TRUE(errs::Is(unsupported.error(), ErrUnsupportedPlatform()));
  EXPECT_TRUE(layer.captured.empty());
}

TEST_F(ScreenshotService, FormatsAndQuality) {
  auto picture = imgvariant::NewPixels(16, 16, 4);
  ASSERT_TRUE(picture);
  // The bytes step by 7 and wrap at 256, so alpha varies too (21, 49, 77 in the first pixels). A
  // flat picture could encode alike at neighbouring qualities and would not show a lost alpha.
  for (size_t i = 0; i < picture->Bytes(); ++i) picture->data.get()[i] = static_cast<uint8_t>(i * 7);
  auto encode = [&](std::string_view format, int quality) {
    auto e = EncodeImage(*picture, format, quality);
    EXPECT_TRUE(e) << format;
    return e ? *e : EncodedImage{};
  };
  // The hex escape ends at P, which is no hex digit, so this is the byte 0x89 followed by three
  // letters.
  const std::string pngSignature = "\x89PNG";
  struct Case {
    const char* format;
    const char* mime;
  } cases[] = {{"", "image/png"}, {"png", "image/png"}, {"bmp", "image/png"}, {" JPG ", "image/jpeg"},
               {"jpeg", "image/jpeg"}, {"JPEG", "image/jpeg"}};
  for (const auto& c : cases) {
    // An empty or unknown format falls back to PNG, while JPEG is recognised in any of these
    // spellings, with case and outer blanks ignored.
    const auto e = encode(c.format, 80);
    EXPECT_EQ(e.mime, c.mime) << c.format;
    EXPECT_EQ(e.bytes.starts_with(pngSignature), std::string_view(c.mime) == "image/png") << c.format;
  }
  // Quality outside 1..100 is 90: the same bytes as asking for 90, and not those of 89 or 100.
  const std::string at90 = encode("jpg", 90).bytes;
  EXPECT_EQ(encode("JPEG", 0).bytes, at90);
  EXPECT_EQ(encode("jpeg", 101).bytes, at90);
  EXPECT_EQ(encode("jpeg", -5).bytes, at90);
  // Without these two the equalities above would also hold for an encoder that ignores quality
  // altogether.
  EXPECT_NE(encode("jpeg", 89).bytes, at90);
  EXPECT_NE(encode("jpeg", 100).bytes, at90);
  // PNG keeps every channel, alpha included.
  const auto png = Decode(encode("png", 0).bytes);
  EXPECT_EQ(png.rgba, std::vector<uint8_t>(picture->data.get(), picture->data.get() + picture->Bytes()));
  auto empty = EncodeImage(imgvariant::Pixels{}, "png", 0);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(errs::Is(empty.error(), ErrEmptyImage()));
}

TEST_F(ScreenshotService, DeliveryToAFileOrAsBase64) {
  // The process id keeps parallel runs apart, and the removal clears what an earlier process with
  // the same id may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("pc-shot-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::string path = (dir / "new" / "folder" / "shot.png").string();
  const auto written = Take({.displayId = 11, .format = "png", .imagePath = path});
  EXPECT_EQ(written.imagePath, path);
  EXPECT_TRUE(written.base64.empty());
  EXPECT_EQ(written.mime, "image/png");
  const auto decoded = Decode(ReadFile(path));
  EXPECT_EQ(std::make_pair(decoded.width, decoded.height), std::make_pair(8, 8));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644) & ~std::filesystem::perms(::umask(::umask(0))));
  // An existing file is replaced; a blank path answers base64 and writes nothing.
  EXPECT_EQ(Take({.displayId = 5, .imagePath = path}).width, 40);
  // Reading the file again matters here: the width in the answer alone would not show that the 8 x
  // 8 picture on disk was replaced.
  EXPECT_EQ(Decode(ReadFile(path)).width, 40);
  const auto inline_ = Take({.displayId = 11, .imagePath = "  "});
  EXPECT_TRUE(inline_.imagePath.empty());
  EXPECT_EQ(Decode(base64::Decode(inline_.base64).value()).width, 8);
  // A failing encoding writes nothing.
  const std::string never = (dir / "never.png").string();
  // The folder already exists from the first delivery, so a missing file here means that encoding
  // failed before anything was created.
  EXPECT_FALSE(WriteOrBase64(imgvariant::Pixels{}, "png", 0, never));
  EXPECT_FALSE(std::filesystem::exists(never));
  // A path whose folder cannot be made is an error, not an answer.
  EXPECT_FALSE(Capture(layer, {.displayId = 11, .imagePath = path + "/below-a-file.png"}));
  std::filesystem::remove_all(dir);
}

TEST_F(ScreenshotService, ALateLayerFailsTheCallAsADeadDisplayOrAnEmptyImage) {
  // A capture late at any step is an empty image; the list and the permission check are unavailable.
  for (const char* step : {"displays", "preflight", "capture"}) {
    SCOPED_TRACE(step);
    layer.late = step;
    auto shot = Capture(layer, {.displayId = 9});
    ASSERT_FALSE(shot);
    // The layer's own DeadlineExceeded does not reach the caller; whichever step was late, a
    // capture reports the same error.
    EXPECT_TRUE(errs::Is(shot.error(), ErrEmptyImage())) << errs::Text(shot.error());
  }
  layer.late = "displays";
  auto list = listDisplays(layer);
  ASSERT_FALSE(list);
  EXPECT_TRUE(errs::Is(list.error(), ErrUnsupportedPlatform()));
  layer.late = "preflight";
  auto permission = checkPermission(layer);
  ASSERT_FALSE(permission);
  EXPECT_TRUE(errs::Is(permission.error(), ErrUnsupportedPlatform()));
  // An error that is no lateness keeps its meaning.
  layer.late.clear();
  layer.granted = std::unexpected(ErrUnsupportedPlatform());
  EXPECT_TRUE(errs::Is(checkPermission(layer).error(), ErrUnsupportedPlatform()));
  EXPECT_TRUE(errs::Is(Capture(layer, {}).error(), ErrUnsupportedPlatform()));
}

TEST_F(ScreenshotService, OneBoundCoversTheWholeCapture) {
  // Listing, permission and pixels share one deadline, the limit from the call's start; the
  // display list and the permission check each have the query limit.
  const timer::TimingConstant::Override capture(kCaptureLimit, std::chrono::minutes(7));
  // The two limits differ by minutes, far more than the test takes, so a call using the wrong one
  // falls outside the window checked below.
  const timer::TimingConstant::Override query(kDisplayQueryLimit, std::chrono::minutes(3));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(Capture(layer, {.displayId = 9}));
  ASSERT_TRUE(listDisplays(layer));
  ASSERT_TRUE(checkPermission(layer));
  const auto after = std::chrono::steady_clock::now();
  // Three from Capture, in the order displays, preflight, pixels, then one each from the list and
  // the permission check.
  ASSERT_EQ(layer.deadlines.size(), 5u);
  // Exact equality holds only if the deadline is worked out once and handed on; a limit restarted
  // at each step would give later times.
  EXPECT_EQ(layer.deadlines[0], layer.deadlines[1]);
  EXPECT_EQ(layer.deadlines[0], layer.deadlines[2]);
  for (size_t i = 0; i < layer.deadlines.size(); ++i) {
    const auto limit = i < 3 ? std::chrono::minutes(7) : std::chrono::minutes(3);
    // Each call started between before and after, so its deadline must lie between those two times
    // plus its limit.
    EXPECT_GE(layer.deadlines[i], before + limit) << i;
    EXPECT_LE(layer.deadlines[i], after + limit) << i;
  }
}

}  // namespace
}  // namespace pc::screenshot
