/*
 * Runs the real preview program on a virtual screen and judges it from outside: by its window's
 * geometry and pixels, its lines on standard error, its exit status and whether the shown file
 * still exists. The fixture gives each test its own temporary, home and outside folders through
 * environment_, which Run passes to the child. Most tests start the program, wait for its window
 * by title, send it a close request and wait for the exit before checking the lines. The waits go
 * through GlancerProcess, which also collects the output meanwhile.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "display_test.h"
#include "glancer_process.h"

namespace glancer::testing {
namespace {

namespace sfs = std::filesystem;

// Laid out as 0xRRGGBB. Its red part, 0xC0, is above the 0x80 limit of the darkness test further
// down, so this colour is never taken for the panel's text there.
constexpr uint32_t kImageColour = 0xC03060;

std::string Ignored(const std::string& folder) {
  return "allowed folder ignored:" + folder + ",it is / or holds the home folder";
}

// Whether `expected` appear in `lines` in this order; a line ending in '*' matches by its start.
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected,
                                   const std::string& output) {
  // The search resumes after each match, so one line cannot satisfy two expectations, and other
  // lines may stand in between. With the lines a, b, c the list {a, c} passes while {c, a} fails
  // at a.
  auto at = lines.begin();
  for (const std::string& want : expected) {
    const bool prefix = !want.empty() && want.back() == '*';
    const std::string text = prefix ? want.substr(0, want.size() - 1) : want;
    at = std::find_if(at, lines.end(),
                      [&](const std::string& line) { return prefix ? line.starts_with(text) : line == text; });
    if (at == lines.end()) return ::testing::AssertionFailure() << "no \"" << want << "\" in order in:\n" << output;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// The program as the host runs it, on the fixture's screen, with a temporary directory and a home
// of the test's own.
class GlancerProgramTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip or a fatal failure in the base returns here as usual, so it has to be asked for
    // before the display is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Resolving symbolic links here gives the tests one spelling of each folder, since they build
    // the exact lines they expect from these paths.
    tmp_ = sfs::canonical(scratch_.Folder("tmp"));
    outside_ = sfs::canonical(scratch_.Folder("outside"));
    const sfs::path runtime = scratch_.Folder("run");
    // The XDG base directory specification wants the runtime folder open to its owner alone.
    sfs::permissions(runtime, sfs::perms::owner_all);
    // The empty GLANCER_REMOVE_ROOTS takes out a value inherited from the shell running the tests,
    // which could otherwise widen the folders where deletion is allowed.
    environment_ = {
        {"DISPLAY", display()},
        {"TMPDIR", tmp_.string()},
        {"HOME", scratch_.Folder("home").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"GLANCER_REMOVE_ROOTS", ""},
        // A quiet GTK without a session bus: no accessibility bridge, no settings daemon.
        {"NO_AT_BRIDGE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
        {"GDK_BACKEND", "x11"},
    };
  }

  // The environment is read at the moment of the call, so a test may alter environment_ between
  // runs and affect just the later ones.
  std::unique_ptr<GlancerProcess> Run(const std::vector<std::string>& arguments) {
    return std::make_unique<GlancerProcess>(arguments, environment_);
  }

  std::optional<XWindowId> WaitForWindow(GlancerProcess& program, const std::string& title) {
    std::optional<XWindowId> window;
    // The exit ends the wait as well, so a program that fails at the start is reported at once
    // rather than after the whole limit. The condition also stores the window found, which stays
    // empty in that case.
    program.PumpUntil([&] { return (window = probe().FindWindow(title)).has_value() || program.Exited(); });
    return window;
  }

  // Runs the program, closes the window titled `title` as a user would and waits for the exit.
  std::unique_ptr<GlancerProcess> ShowAndClose(const std::vector<std::string>& arguments, const std::string& title) {
    auto program = Run(arguments);
    const auto window = WaitForWindow(*program, title);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // and the early return below skips the steps that need a window.
    EXPECT_TRUE(window) << "no window titled " << title << "\n" << program->Output();
    if (!window) return program;
    probe().SendDeleteWindow(*window);
    EXPECT_EQ(program->WaitForExit(), 0) << program->Output();
    return program;
  }

  ScratchDir scratch_;
  sfs::path tmp_;
  sfs::path outside_;
  std::map<std::string, std::string> environment_;
};

// With the path as the sole argument the file name becomes the title and deletion is on, which the
// first expected line shows as "(null)" and "1". The image is 60 × 90, the same 2:3 shape as the
// 600 × 900 content, so scaling by 10 fills the window without margins.
TEST_F(GlancerProgramTest, APathAloneShowsTheFileCentredAndDeletesItWhenTheWindowCloses) {
  const sfs::path image = tmp_ / "solid.png";
  WriteSolidPng(image, 60, 90, kImageColour);

  auto program = Run({image});
  const auto window = WaitForWindow(*program, "solid.png");
  ASSERT_TRUE(window) << program->Output();
  // Centred, with 600x900 of content (there is no window manager, hence no frame).
  const WindowGeometry centred{(XvfbServer::kScreenWidth - 600) / 2, (XvfbServer::kScreenHeight - 900) / 2, 600, 900};
  WindowGeometry place;
  // The window can be found before it has its final place, so the geometry is polled. The result
  // of the wait is not used, because the comparison after it reports the actual place on failure.
  program->PumpUntil([&] { return (place = probe().GeometryOf(*window)) == centred; });
  EXPECT_EQ(place, centred);

  // The image fills the window once drawn: every pixel of it is the image's colour.
  const WindowGeometry centre{place.x + place.width / 2, place.y + place.height / 2, 1, 1};
  ASSERT_TRUE(program->PumpUntil([&] { return probe().ReadScreen(centre) == std::vector<uint32_t>{kImageColour}; }))
      << "the window never showed the image";
  const std::vector<uint32_t> pixels = probe().ReadScreen(place);
  // Without the size check an empty read would pass the count below, as 0 equals 0.
  ASSERT_EQ(pixels.size(), 600u * 900u);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kImageColour), static_cast<long>(pixels.size()));

  probe().SendDeleteWindow(*window);
  EXPECT_EQ(program->WaitForExit(), 0) << program->Output();
  EXPECT_FALSE(sfs::exists(image));
  // The order matters: the removal has to come after the window's closing and before the final
  // line.
  EXPECT_TRUE(InOrder(program->lines(),
                      {image.string() + "|(null)|1", "rcv rcv filepath=" + image.string(),
                       "preview path:" + image.string(), "windowWillClose:*", "remove:" + image.string() + ",success",
                       "ZQPFileQuickLook,preview closed"},
                      program->Output()));
}

TEST_F(GlancerProgramTest, APhotoLargerThanTheWindowShowsScaledToFit) {
  constexpr uint32_t kLeft = 0xC03060;
  constexpr uint32_t kRight = 0x3060C0;
  const sfs::path photo = tmp_ / "photo.png";
  // The width decides the scale: 600 / 3000 = 0.2 against 900 / 2000 = 0.45 for the height. The
  // 400 rows that result leave (900 - 400) / 2 = 250 above and below, and the colours meet at x =
  // 300.
  WriteSplitPng(photo, 3000, 2000, kLeft, kRight);

  auto program = Run({photo, "photo", "NO"});
  const auto window = WaitForWindow(*program, "photo");
  ASSERT_TRUE(window) << program->Output();
  const WindowGeometry centred{(XvfbServer::kScreenWidth - 600) / 2, (XvfbServer::kScreenHeight - 900) / 2, 600, 900};
  WindowGeometry place;
  ASSERT_TRUE(program->PumpUntil([&] { return (place = probe().GeometryOf(*window)) == centred; })) << place;
  // 3000 × 2000 fits the 600 × 900 content as 600 × 400, from y = 250 to 650.
  const auto colourAt = [&](int x, int y) { return probe().ReadScreen({place.x + x, place.y + y, 1, 1}).front(); };
  // One point in the left half is polled until the picture is drawn; the checks after it can then
  // read the screen once each.
  ASSERT_TRUE(program->PumpUntil([&] { return colourAt(150, 450) == kLeft; })) << "the photo was never shown";
  EXPECT_EQ(colourAt(450, 450), kRight);
  // This point and the next lie five pixels inside opposite corners of the picture, so a shifted
  // or smaller picture would miss them.
  EXPECT_EQ(colourAt(5, 255), kLeft);
  EXPECT_EQ(colourAt(595, 645), kRight);
  // The first two points lie ten pixels above and below the picture, the third near the top of the
  // window. Neither image colour may appear there, as it would if the photo were stretched or
  // cropped to fill the height.
  for (const auto& [x, y] : {std::pair{300, 240}, std::pair{300, 660}, std::pair{150, 20}}) {
    EXPECT_NE(colourAt(x, y), kLeft) << x << "," << y << " lies outside the picture";
    EXPECT_NE(colourAt(x, y), kRight) << x << "," << y << " lies outside the picture";
  }
  probe().SendDeleteWindow(*window);
  EXPECT_EQ(program->WaitForExit(), 0) << program->Output();
}

// The crafted PNG is 50 KB and would take 1.2 GB decoded: the program shows the information panel
// instead, and its memory stays that of a small preview.
TEST_F(GlancerProgramTest, APictureTooLargeToDecodeShowsTheInformationPanelWithinBoundedMemory) {
  const sfs::path huge = tmp_ / "huge.png";
  WriteFlatPalettePng(huge, 20000, 20000, kImageColour);

  auto program = Run({huge});
  const auto window = WaitForWindow(*program, "huge.png");
  ASSERT_TRUE(window) << program->Output();
  const WindowGeometry centred{(XvfbServer::kScreenWidth - 600) / 2, (XvfbServer::kScreenHeight - 900) / 2, 600, 900};
  WindowGeometry place;
  ASSERT_TRUE(program->PumpUntil([&] { return (place = probe().GeometryOf(*window)) == centred; })) << place;
  // The panel's text is dark on the window's light background; the placeholder shows none.
  const auto darkPixels = [](const std::vector<uint32_t>& pixels) {
    // A pixel counts as dark when its red, green and blue parts are all below half of the range.
    return std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) {
      return ((p >> 16) & 0xff) < 0x80 && ((p >> 8) & 0xff) < 0x80 && (p & 0xff) < 0x80;
    });
  };
  std::vector<uint32_t> pixels;
  // The condition keeps the pixels it judged, so the count below examines the very screen that
  // showed the text. Asking for more than 50 keeps a few stray dark pixels from passing as text.
  ASSERT_TRUE(program->PumpUntil([&] { return darkPixels(pixels = probe().ReadScreen(place)) > 50; }))
      << "the information panel was never shown\n" << program->Output();
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kImageColour), 0) << "the picture was shown";
  // The panel's long line wraps within the window rather than stretching it.
  EXPECT_EQ(probe().GeometryOf(*window), centred);

  probe().SendDeleteWindow(*window);
  EXPECT_EQ(program->WaitForExit(), 0) << program->Output();
  // The peak is known only once the exit has been collected, hence after WaitForExit.
  ASSERT_TRUE(program->PeakMemoryKiB());
  // The limit is 204800 KiB, while the decoded picture alone would need 20000 × 20000 × 3 bytes,
  // about 1.17 million KiB, so a full decode cannot slip under it.
  EXPECT_LT(*program->PeakMemoryKiB(), 200 * 1024) << "KiB at the peak";
  EXPECT_FALSE(sfs::exists(huge));
}

// Of the values tried only "NO" keeps the file, and the first output line shows the decision as 0
// or 1. ShowAndClose checks the window and the exit status for each case.
TEST_F(GlancerProgramTest, TheThirdArgumentDecidesWhetherTheFileGoes) {
  const struct {
    const char* remove;
    bool deleted;
  } cases[] = {{"NO", false}, {"YES", true}, {"1", true}, {"true", true}, {"007", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remove);
    const sfs::path file = tmp_ / (std::string("note-") + c.remove + ".txt");
    std::ofstream(file) << "a note\n";
    const std::string title = std::string("Note ") + c.remove;
    // The fourth argument is there to show that an extra one does not disturb the other three.
    auto program = ShowAndClose({file, title, c.remove, "ignored"}, title);
    EXPECT_EQ(sfs::exists(file), !c.deleted);
    // This entry has no trailing '*', so InOrder compares the whole line and the text must match
    // the program's output to the letter.
    const std::string outcome =
        c.deleted ? "remove:" + file.string() + ",success" : "do not need emove:" + file.string();
    EXPECT_TRUE(InOrder(program->lines(),
                        {file.string() + "|" + title + "|" + (c.deleted ? "1" : "0"), "windowWillClose:*", outcome,
                         "ZQPFileQuickLook,preview closed"},
                        program->Output()));
  }
}

// The first path lies in the allowed folder but does not exist, so the attempt itself fails with
// the system's message; the second exists but is refused. Both still open a window titled with the
// file name, and ShowAndClose checks that the status is zero.
TEST_F(GlancerProgramTest, AFailedOrRefusedDeletionIsLoggedAndTheExitStatusIsStillZero) {
  const sfs::path outsideFile = outside_ / "keep.txt";
  std::ofstream(outsideFile) << "not ours to delete\n";
  const struct {
    sfs::path path;
    std::string outcome;
  } cases[] = {
      {tmp_ / "missing.png", "No such file or directory"},
      {outsideFile, "refused: outside the allowed folders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto program = ShowAndClose({c.path}, c.path.filename());
    EXPECT_TRUE(InOrder(program->lines(), {"windowWillClose:*", "remove:" + c.path.string() + "," + c.outcome},
                        program->Output()));
  }
  // The log line alone would not prove that the refused file was left in place.
  EXPECT_TRUE(sfs::exists(outsideFile));
}

// Whatever the environment names as allowed, "/", the home directory and a folder holding it are
// ignored with a line of their own: a file in the home directory stays, and the deletion is
// refused as for any path outside the allowed folders.
TEST_F(GlancerProgramTest, AnAllowedFolderThatIsRootOrHoldsHomeIsIgnoredAndTheHomeFileStays) {
  // The paths are resolved as in SetUp, because the expected "ignored" lines quote them in full.
  const sfs::path home = sfs::canonical(environment_["HOME"]);
  sfs::create_directories(home / "Documents");
  const sfs::path document = home / "Documents" / "doc.txt";
  const sfs::path scratch = sfs::canonical(scratch_.path());
  const struct {
    const char* name;
    std::string tmpdir;
    std::string roots;
    std::string ignored;
  } cases[] = {
      {"TMPDIR is the home directory", home.string(), "", home.string()},
      {"the root as an allowed folder", tmp_.string(), "/", "/"},
      {"a folder holding the home directory", tmp_.string(), scratch.string(), scratch.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written again for each case, so a deletion in one of them cannot make the
    // following ones fail too.
    std::ofstream(document) << "the user's own\n";
    // The first case makes the home directory itself the temporary folder; the other two keep the
    // ordinary one and add the folder to be ignored through GLANCER_REMOVE_ROOTS.
    environment_["TMPDIR"] = c.tmpdir;
    environment_["GLANCER_REMOVE_ROOTS"] = c.roots;
    auto program = ShowAndClose({document}, "doc.txt");
    EXPECT_TRUE(sfs::exists(document));
    EXPECT_TRUE(InOrder(program->lines(),
                        {"windowWillClose:*", Ignored(c.ignored),
                         "remove:" + document.string() + ",refused: outside the allowed folders",
                         "ZQPFileQuickLook,preview closed"},
                        program->Output()));
  }

  // The allowed folders that remain still serve: a file in the real temporary folder goes.
  environment_["TMPDIR"] = home.string();
  // A colon separates the entries. The first is ignored and the second still counts, so one bad
  // entry does not void the rest of the list.
  environment_["GLANCER_REMOVE_ROOTS"] = "/:" + tmp_.string();
  const sfs::path temporary = tmp_ / "received.txt";
  std::ofstream(temporary) << "a received file\n";
  auto program = ShowAndClose({temporary}, "received.txt");
  EXPECT_FALSE(sfs::exists(temporary));
  EXPECT_TRUE(sfs::exists(document));
  // The folder from TMPDIR is expected to be reported before those from GLANCER_REMOVE_ROOTS, and
  // both before the removal.
  EXPECT_TRUE(InOrder(program->lines(),
                      {Ignored(home.string()), Ignored("/"), "remove:" + temporary.string() + ",success"},
                      program->Output()));
}

// Waiting for the line first proves that the program has started, so the checks for no exit and no
// window are not met merely because it was still loading.
TEST_F(GlancerProgramTest, WithoutArgumentsNothingOpensAndTheProcessStaysUntilEndedFromOutside) {
  auto program = Run({});
  ASSERT_TRUE(program->WaitForLine("filepath null")) << program->Output();
  // No watcher runs: a second is far longer than it would take one to end the process.
  EXPECT_FALSE(program->PumpUntil([&] { return program->Exited(); }, std::chrono::seconds(1))) << program->Output();
  EXPECT_TRUE(probe().Windows().empty());
  EXPECT_EQ(program->lines().front(), "filepath null") << "no start line without a path";

  program->Signal(SIGTERM);
  // WaitForExit gives a value only for a normal exit, so 0 here means that the program handled
  // SIGTERM and ended by itself; death by the signal would fail the comparison.
  EXPECT_EQ(program->WaitForExit(), 0);
  EXPECT_TRUE(InOrder(program->lines(), {"filepath null", "ZQPFileQuickLook,WillTerminate"}, program->Output()));
}

// The program gets the path alone, the form that deletes the file when its window is closed. The
// file's survival therefore shows that an end by signal does not take that route.
TEST_F(GlancerProgramTest, EndedFromOutsideTheProgramDeletesNothing) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const sfs::path file = tmp_ / "shown.txt";
    std::ofstream(file) << "shown\n";
    auto program = Run({file});
    // The signal is sent only once the window is up, so the file is really on show when the end
    // comes.
    ASSERT_TRUE(WaitForWindow(*program, "shown.txt")) << program->Output();
    program->Signal(signal);
    EXPECT_EQ(program->WaitForExit(), 0) << program->Output();
    EXPECT_TRUE(sfs::exists(file));
    EXPECT_TRUE(InOrder(program->lines(), {"ZQPFileQuickLook,WillTerminate"}, program->Output()));
    // WaitForExit has read standard error to its end, so a line missing here was never written
    // rather than still on its way.
    for (const std::string& line : program->lines()) {
      EXPECT_FALSE(line.starts_with("remove:") || line.starts_with("windowWillClose:")) << line;
    }
  }
}

}  // namespace
}  // namespace glancer::testing
