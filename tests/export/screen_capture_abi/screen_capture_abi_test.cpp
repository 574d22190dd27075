// The display list, captures, the permission check and their failure frames as a host calls them,
// with the screen of a private X server painted a known colour. DISPLAY is set for this test
// process only.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "display_test.h"
#include "signed_in_host.h"
#include "tools/base64/base64.h"

namespace pc::hostsim {
namespace {

using glancer::testing::ScopedDisplayEnv;
using glancer::testing::XvfbServer;
using nlohmann::json;

// Read as 0xRRGGBB: red 42, green 111, blue 180. The channels differ widely, so an answer with red
// and blue swapped would be off by 138 and fail each tolerance used below.
constexpr uint32_t kPainted = 0x2A6FB4;
constexpr const char* kDenySwitch = "OMBRIX_SCREEN_CAPTURE_DENIED";

// Four bytes per pixel in R, G, B, A order. When decoding fails, rgba stays empty.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

Decoded Decode(const std::string& bytes) {
  Decoded d;
  int channels = 0;
  // The final 4 makes stb_image deliver four channels whatever the file holds. A JPEG, which has
  // no alpha, comes back with alpha 255 and so passes the opacity check in WorstDeviation.
  uint8_t* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                     &d.width, &d.height, &channels, 4);
  if (p == nullptr) return d;
  // The pixels are copied out before stb_image's buffer is freed. A 10 by 10 picture gives 400
  // bytes.
  d.rgba.assign(p, p + static_cast<size_t>(d.width) * d.height * 4);
  stbi_image_free(p);
  return d;
}

// The largest difference of a colour channel from kPainted; -1 when a pixel is not opaque.
int WorstDeviation(const Decoded& d) {
  // An empty buffer also ends with 0, so callers compare the picture's size as well as this
  // result.
  int worst = 0;
  const int want[3] = {(kPainted >> 16) & 0xff, (kPainted >> 8) & 0xff, kPainted & 0xff};
  for (size_t i = 0; i + 3 < d.rgba.size(); i += 4) {
    if (d.rgba[i + 3] != 0xff) return -1;
    // The worst single channel counts, not a sum: a pixel of 43, 109, 180 differs by 1, 2 and 0
    // and gives 2.
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(d.rgba[i + c] - want[c]));
  }
  return worst;
}

// The signed-in host is shared by the whole suite, while the DISPLAY setting and the painted
// screen are set up again for each test. Tests go through Call or Capture, which repeat a call
// that failed to open the display.
class ScreenCaptureThroughTheLibrary : public glancer::testing::DisplayTest {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    std::string err = host->Start();
    // Sign-in is tried only after a successful start. A failure is not reported here; SetUp checks
    // setupError() and fails each test with its text.
    if (err.empty()) err = host->SignIn("acc-shot");
  }
  static void TearDownTestSuite() {
    delete host;
    host = nullptr;
  }
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip or fatal assertion in the base SetUp returns only from that function, so it has to be
    // checked again before the display is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : "");
    env_.emplace(display());
    probe().PaintRoot(kPainted);
  }
  // The environment belongs to the process and the host outlives the test, so a switch left set
  // would reach the captures of later tests.
  void TearDown() override { ::unsetenv(kDenySwitch); }

  static json CallOnce(const std::string& op, const json& params) {
    const std::string text = host->lib().CallSync(op, params.dump().c_str(), host->Ctx("t-shot").c_str());
    // With exceptions turned off, text that is not JSON becomes a discarded value, and the check
    // below prints the raw answer.
    json frame = json::parse(text, nullptr, false);
    EXPECT_FALSE(frame.is_discarded()) << text;
    return frame;
  }
  // While DISPLAY names the test's screen, a call that could not open it (50161) is made again.
  json Call(const std::string& op, const json& params = json::object()) const {
    // Without env_ the 50161 answer is the expected one, so the call is made once and its frame
    // returned as it is.
    if (!env_) return CallOnce(op, params);
    return glancer::testing::RepeatWhileOpenFails(
        display(), [&] { return CallOnce(op, params); }, [](const json& frame) { return frame.value("code", 0) == 50161; });
  }
  json Capture(const json& params) const { return Call("SystemCaptureDisplaySync", params); }

  static inline SignedInHost* host = nullptr;
  // Optional so that a test can drop the setting midway; whether it holds a value also decides if
  // Call repeats.
  std::optional<ScopedDisplayEnv> env_;
};

TEST_F(ScreenCaptureThroughTheLibrary, OnePrimaryDisplayAndPermission) {
  const json list = Call("SystemGetDisplayInfosSync");
  ASSERT_EQ(list["code"], 0) << list;
  ASSERT_EQ(list["data"]["displays"].size(), 1u) << list;
  const json& d = list["data"]["displays"][0];
  EXPECT_EQ(d["id"], 1);
  EXPECT_EQ(d["index"], 0);
  EXPECT_EQ(d["x"], 0);
  EXPECT_EQ(d["y"], 0);
  EXPECT_EQ(d["width"], XvfbServer::kScreenWidth);
  EXPECT_EQ(d["height"], XvfbServer::kScreenHeight);
  EXPECT_EQ(d["rotation"], 0);
  EXPECT_EQ(d["scaleFactor"], 1);
  EXPECT_EQ(d["isPrimary"], true);
  // The whole frame is compared, so an extra field in the success answer fails too.
  EXPECT_EQ(Call("SystemCheckScreenCapturePermissionSync"), (json{{"code", 0}, {"data", {{"granted", true}}}}));
}

// PNG is lossless and must match exactly, while JPEG may drift by 3 per channel. The last two rows
// show that the format name is matched regardless of case and that "bmp" is answered as PNG.
TEST_F(ScreenCaptureThroughTheLibrary, ACropDecodesToThePaintedColour) {
  struct Case {
    const char* format;
    int quality;
    const char* mime;
    int tolerance;
  } cases[] = {{"png", 0, "image/png", 0}, {"jpeg", 95, "image/jpeg", 3}, {"JPEG", 0, "image/jpeg", 3},
               {"bmp", 0, "image/png", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const json frame = Capture({{"displayId", 1}, {"x", 300}, {"y", 400}, {"w", 10}, {"h", 10}, {"format", c.format},
                                {"quality", c.quality}, {"imagePath", ""}});
    ASSERT_EQ(frame["code"], 0) << frame;
    const json& data = frame["data"];
    EXPECT_FALSE(data.contains("imagePath")) << frame;
    EXPECT_EQ(data["mime"], c.mime);
    EXPECT_EQ(data["width"], 10);
    EXPECT_EQ(data["height"], 10);
    const Decoded picture = Decode(base64::Decode(data.value("base64", "")).value_or(""));
    EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(10, 10));
    const int worst = WorstDeviation(picture);
    // Checked apart from the tolerance, because -1 would satisfy the upper bound below.
    EXPECT_GE(worst, 0) << "a pixel is not opaque";
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST_F(ScreenCaptureThroughTheLibrary, AnImagePathIsWrittenAndAnswered) {
  const auto dir = std::filesystem::temp_directory_path() / ("pc-shot-abi-" + std::to_string(::getpid()));
  // The test creates neither directory, so the capture has to make the missing parents itself. The
  // process id keeps simultaneous runs apart.
  const std::string path = (dir / "shots" / "one.png").string();
  const json frame = Capture({{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}, {"imagePath", path}});
  ASSERT_EQ(frame["code"], 0) << frame;
  EXPECT_EQ(frame["data"]["imagePath"], path);
  EXPECT_FALSE(frame["data"].contains("base64"));
  std::ifstream in(path, std::ios::binary);
  const Decoded picture = Decode(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(10, 10));
  EXPECT_EQ(WorstDeviation(picture), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(ScreenCaptureThroughTheLibrary, EdgeCases) {
  // A code of 0 selects the width and height checks; any other code selects strCode and message.
  // Without h the crop is ignored and the full 1280 by 1024 comes back. Columns run from 0 to
  // 1279, so x = 1280 is the first one outside.
  struct Case {
    const char* name;
    json params;
    int code;
    const char* strCode;  // failures
    const char* message;
    int width;  // successes
    int height;
  } cases[] = {
      {"display 0 is the primary one", {{"displayId", 0}, {"x", 5}, {"y", 5}, {"w", 20}, {"h", 30}}, 0, "", "", 20, 30},
      {"only x, y and w: the whole picture", {{"x", 5}, {"y", 5}, {"w", 20}}, 0, "", "", 1280, 1024},
      {"an unknown display", {{"displayId", 7}}, 50163, "err_shot_no_disp", "Display not found", 0, 0},
      {"a crop at x = width", {{"x", 1280}, {"y", 0}, {"w", 10}, {"h", 10}}, 50160, "err_shot_fail",
       "Screenshot failed: screenshot: invalid crop rect", 0, 0},
      {"a crop beyond 32 bits", {{"x", 0}, {"y", 0}, {"w", 1e12}, {"h", 10}}, 50160, "err_shot_fail",
       "Screenshot failed: screenshot: invalid crop rect", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json frame = Capture(c.params);
    EXPECT_EQ(frame["code"], c.code) << frame;
    if (c.code != 0) {
      // Comparing the entire frame also proves that a failure carries no data.
      EXPECT_EQ(frame, (json{{"code", c.code}, {"message", c.message}, {"strCode", c.strCode}}));
      continue;
    }
    EXPECT_EQ(frame["data"]["width"], c.width);
    EXPECT_EQ(frame["data"]["height"], c.height);
  }
}

TEST_F(ScreenCaptureThroughTheLibrary, WithoutADisplayEveryCallAnswersUnsupported) {
  // Dropping env_ first ends the scoped setting and makes Call stop repeating on 50161; unsetenv
  // then removes whatever value DISPLAY has left.
  env_.reset();
  ::unsetenv("DISPLAY");
  const json unsupported{{"code", 50161}, {"message", "Screenshot not supported"}, {"strCode", "err_shot_unavail"}};
  EXPECT_EQ(Call("SystemGetDisplayInfosSync"), unsupported);
  EXPECT_EQ(Capture({{"displayId", 0}}), unsupported);
  // With no display the permission check fails like the others instead of answering granted false.
  EXPECT_EQ(Call("SystemCheckScreenCapturePermissionSync"), unsupported);
}

TEST_F(ScreenCaptureThroughTheLibrary, TheDenialSwitchRefusesCapture) {
  ::setenv(kDenySwitch, "1", 1);
  // Call repeats only on 50161, so this 50162 is returned from the first attempt that opens the
  // display.
  EXPECT_EQ(Capture({{"displayId", 1}}),
            (json{{"code", 50162}, {"message", "Screenshot permission denied"}, {"strCode", "err_shot_perm"}}));
  // A denial is a successful answer here, with code 0 and granted false, and the display list
  // below still works.
  EXPECT_EQ(Call("SystemCheckScreenCapturePermissionSync"), (json{{"code", 0}, {"data", {{"granted", false}}}}));
  EXPECT_EQ(Call("SystemGetDisplayInfosSync")["code"], 0);
}

// A plain TEST, since reading the library's dynamic section needs neither a display nor a host. It
// covers the direct dependencies readelf lists, not those of other libraries.
TEST(ScreenCaptureLibrary, NeedsNoXLibraryToLoad) {
  const std::string command = "readelf -d '" + DefaultLibraryPath() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  // The output is read to its end before pclose, so readelf can finish writing and its exit status
  // is meaningful.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  // At least one dependency must be listed; otherwise the three absence checks below would pass on
  // output that shows nothing.
  ASSERT_NE(out.find("(NEEDED)"), std::string::npos) << out;
  EXPECT_EQ(out.find("libX11"), std::string::npos) << out;
  EXPECT_EQ(out.find("libXrandr"), std::string::npos) << out;
  EXPECT_EQ(out.find("libxcb"), std::string::npos) << out;
}

}  // namespace
}  // namespace pc::hostsim
