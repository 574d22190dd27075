// The X11 layer against a real X server: the display list, the pixels of a painted screen, the
// libraries that fail to load, a process without DISPLAY and the denial switch.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "display_test.h"
#include "pkg/screenshot/errors.h"
#include "pkg/screenshot/service.h"
#include "pkg/screenshot/x11/x11_layer.h"
#include "tools/base64/base64.h"

namespace pc::screenshot {
namespace {

using glancer::testing::ScopedDisplayEnv;
using glancer::testing::XvfbServer;

// A deadline that plays no part in these tests.
timer::TimePoint Unhurried() { return std::chrono::steady_clock::now() + std::chrono::hours(1); }

class X11LayerTest : public glancer::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before display() is used.
    if (IsSkipped() || HasFatalFailure()) return;
    env_.emplace(display());
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when the probe must not be touched. Otherwise the
    // root goes back to 0, so no colour carries over to a later test.
    if (!IsSkipped()) probe().PaintRoot(0);
    ::unsetenv(kDenyCaptureEnv);
  }
  // A layer call made again while it could not open the test's display (a busy server refuses a
  // connection now and then); the last answer is judged.
  template <class Call>
  auto Repeating(Call call) {
    // Only an unsupported platform counts as a reason to repeat. Any other error, and any value,
    // is taken as the final answer.
    return glancer::testing::RepeatWhileOpenFails(display(), call, [](const auto& result) {
      return !result && errs::Is(result.error(), ErrUnsupportedPlatform());
    });
  }
  // Optional because the display is known only once the base SetUp has run.
  std::optional<ScopedDisplayEnv> env_;
};

TEST_F(X11LayerTest, OnePrimaryDisplayOfTheScreensSize) {
  auto layer = NewX11Layer();
  auto displays = Repeating([&] { return listDisplays(*layer); });
  ASSERT_TRUE(displays) << errs::Text(displays.error());
  ASSERT_EQ(displays->size(), 1u);
  const DisplayInfo& d = displays->front();
  EXPECT_EQ(d.id, 1u);
  EXPECT_EQ(d.index, 0);
  EXPECT_EQ(std::make_pair(d.x, d.y), std::make_pair(0, 0));
  EXPECT_EQ(d.width, static_cast<uint32_t>(XvfbServer::kScreenWidth));
  EXPECT_EQ(d.height, static_cast<uint32_t>(XvfbServer::kScreenHeight));
  EXPECT_EQ(d.rotation, 0);
  EXPECT_EQ(d.scaleFactor, 1);
  EXPECT_TRUE(d.isPrimary);
  // Comparing an expected with true fails for an error as well as for false, so no separate check
  // for a value is needed.
  EXPECT_EQ(Repeating([&] { return layer->Preflight(Unhurried()); }), true);
}

TEST_F(X11LayerTest, CapturedPixelsAreThePaintedColourAndOpaque) {
  // Three different bytes, so that swapped channels would show: red 3C, green 7A, blue 19.
  probe().PaintRoot(0x3C7A19);
  auto layer = NewX11Layer();
  auto frame = Repeating([&] { return layer->Capture(1, Unhurried()); });
  ASSERT_TRUE(frame) << errs::Text(frame.error());
  EXPECT_EQ(std::make_pair(frame->width, frame->height),
            std::make_pair(int64_t{XvfbServer::kScreenWidth}, int64_t{XvfbServer::kScreenHeight}));
  auto rgba = CopyBGRARows(frame->bytes, frame->width, frame->height, frame->bytesPerRow);
  ASSERT_TRUE(rgba);
  // Corners and the middle: red, green, blue and an opaque alpha although the server's pad byte is 0.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{1279, 1023}, std::pair{640, 512}}) {
    const uint8_t* p = rgba->Row(y) + x * 4;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x3C, 0x7A, 0x19, 0xff})) << x << "," << y;
  }
  // The only display has id 1. The error expected for id 2 is not the one Repeating waits out, so
  // it is judged at once.
  auto gone = Repeating([&] { return layer->Capture(2, Unhurried()); });
  ASSERT_FALSE(gone);
  EXPECT_TRUE(errs::Is(gone.error(), ErrEmptyImage()));
}

TEST_F(X11LayerTest, ACroppedCaptureDecodesToThePaintedColour) {
  probe().PaintRoot(0xD04080);
  auto layer = NewX11Layer();
  struct Case {
    const char* format;
    // Largest difference allowed per colour channel: PNG is lossless and must match exactly, JPEG
    // may round a little.
    int tolerance;
  } cases[] = {{"png", 0}, {"jpeg", 3}};
  for (const auto& c : cases) {
    auto shot = Repeating(
        [&] { return Capture(*layer, {.displayId = 1, .x = 100, .y = 200, .w = 10, .h = 10, .format = c.format}); });
    ASSERT_TRUE(shot) << errs::Text(shot.error());
    const std::string bytes = base64::Decode(shot->base64).value();
    int w = 0, h = 0, channels = 0;
    uint8_t* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                       &w, &h, &channels, 4);
    // Fatal, because the loop below reads through p.
    ASSERT_NE(p, nullptr) << c.format;
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(10, 10));
    int worst = 0;
    for (int i = 0; i < w * h; ++i) {
      // Keeps the largest deviation over red, green and blue of all pixels, so each format is
      // judged once; alpha must be exact and is checked on its own.
      worst = std::max({worst, std::abs(p[i * 4] - 0xD0), std::abs(p[i * 4 + 1] - 0x40), std::abs(p[i * 4 + 2] - 0x80)});
      EXPECT_EQ(p[i * 4 + 3], 0xff);
    }
    stbi_image_free(p);
    EXPECT_LE(worst, c.tolerance) << c.format;
  }
}

TEST_F(X11LayerTest, WithoutTheLibrariesOrADisplayCaptureIsUnsupported) {
  // All three entry points must fail the same way. Each result is tested for being an error before
  // error() is read, which is not allowed on one that holds a value.
  const auto unsupported = [](CaptureLayer& layer) {
    auto list = listDisplays(layer);
    auto pre = layer.Preflight(Unhurried());
    auto frame = layer.Capture(1, Unhurried());
    return !list && errs::Is(list.error(), ErrUnsupportedPlatform()) && !pre &&
           errs::Is(pre.error(), ErrUnsupportedPlatform()) && !frame &&
           errs::Is(frame.error(), ErrUnsupportedPlatform());
  };
  // Declared before the layer, whose loader writes to it by reference, so that it outlives the
  // layer.
  std::vector<std::string> asked;
  auto noLibraries = NewX11Layer({.openLibrary = [&](const char* file) -> void* {
    asked.emplace_back(file);
    return nullptr;
  }});
  EXPECT_TRUE(unsupported(*noLibraries));
  // Three calls left a single entry: the failed load is remembered, and no further library is
  // asked for once Xlib is missing.
  EXPECT_EQ(asked, std::vector<std::string>{"libX11.so.6"});  // tried once, on first use
  // Xlib loads but XRandR does not.
  auto noRandr = NewX11Layer({.openLibrary = [](const char* file) -> void* {
    // Opens the real Xlib and turns down every other name, so loading gets past the first library
    // and stops at the next.
    return std::string_view(file) == "libX11.so.6" ? ::dlopen(file, RTLD_NOW | RTLD_LOCAL) : nullptr;
  }});
  EXPECT_TRUE(unsupported(*noRandr));
  // No DISPLAY in this process.
  ::unsetenv("DISPLAY");
  auto noDisplay = NewX11Layer();
  auto list = listDisplays(*noDisplay);
  ASSERT_FALSE(list);
  EXPECT_TRUE(errs::Is(list.error(), ErrUnsupportedPlatform()));
  auto pre = noDisplay->Preflight(Unhurried());
  ASSERT_FALSE(pre);
  EXPECT_TRUE(errs::Is(pre.error(), ErrUnsupportedPlatform()));
  // A display that cannot be opened.
  ::setenv("DISPLAY", ":9999", 1);
  // The layer made without DISPLAY is used again here. Only failure is expected, whichever error
  // it carries.
  EXPECT_FALSE(noDisplay->Preflight(Unhurried()));
  EXPECT_FALSE(listDisplays(*noDisplay));
}

TEST_F(X11LayerTest, TheDenialSwitchRefusesOnlyWhereHonoured) {
  ::setenv(kDenyCaptureEnv, "1", 1);
  auto honouring = NewX11Layer({.honourDenySwitch = true});
  // A refusal is the value false, not an error, so Repeating accepts it at once; Capture below
  // turns it into ErrPermissionDenied.
  EXPECT_EQ(Repeating([&] { return honouring->Preflight(Unhurried()); }), false);
  auto denied = Repeating([&] { return Capture(*honouring, {.displayId = 1}); });
  ASSERT_FALSE(denied);
  EXPECT_TRUE(errs::Is(denied.error(), ErrPermissionDenied()));
  EXPECT_TRUE(Repeating([&] { return listDisplays(*honouring); }));  // listing needs no permission
  // The switch is still "1" here, but a layer made with default options does not heed it.
  EXPECT_EQ(Repeating([] { return NewX11Layer()->Preflight(Unhurried()); }), true);
  ::setenv(kDenyCaptureEnv, "0", 1);
  // The same layer object now grants, so the switch is read at each check and not kept from
  // construction, and "0" does not deny.
  EXPECT_EQ(Repeating([&] { return honouring->Preflight(Unhurried()); }), true);
}

}  // namespace
}  // namespace pc::screenshot
