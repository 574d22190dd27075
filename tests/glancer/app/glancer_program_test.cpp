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

constexpr uint32_t kImageColour = 0xC03060;

// Whether `expected` appear in `lines` in this order; a line ending in '*' matches by its start.
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected,
                                   const std::string& output) {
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
    if (IsSkipped() || HasFatalFailure()) return;
    tmp_ = sfs::canonical(scratch_.Folder("tmp"));
    outside_ = sfs::canonical(scratch_.Folder("outside"));
    const sfs::path runtime = scratch_.Folder("run");
    sfs::permissions(runtime, sfs::perms::owner_all);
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

  std::unique_ptr<GlancerProcess> Run(const std::vector<std::string>& arguments) {
    return std::make_unique<GlancerProcess>(arguments, environment_);
  }

  std::optional<XWindowId> WaitForWindow(GlancerProcess& program, const std::string& title) {
    std::optional<XWindowId> window;
    program.PumpUntil([&] { return (window = probe().FindWindow(title)).has_value() || program.Exited(); });
    return window;
  }

  // Runs the program, closes the window titled `title` as a user would and waits for the exit.
  std::unique_ptr<GlancerProcess> ShowAndClose(const std::vector<std::string>& arguments, const std::string& title) {
    auto program = Run(arguments);
    const auto window = WaitForWindow(*program, title);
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

TEST_F(GlancerProgramTest, APathAloneShowsTheFileCentredAndDeletesItWhenTheWindowCloses) {
  const sfs::path image = tmp_ / "solid.png";
  WriteSolidPng(image, 60, 90, kImageColour);

  auto program = Run({image});
  const auto window = WaitForWindow(*program, "solid.png");
  ASSERT_TRUE(window) << program->Output();
  // Centred, with 600x900 of content (there is no window manager, hence no frame).
  const WindowGeometry centred{(XvfbServer::kScreenWidth - 600) / 2, (XvfbServer::kScreenHeight - 900) / 2, 600, 900};
  WindowGeometry place;
  program->PumpUntil([&] { return (place = probe().GeometryOf(*window)) == centred; });
  EXPECT_EQ(place, centred);

  // The image fills the window once drawn: every pixel of it is the image's colour.
  const WindowGeometry centre{place.x + place.width / 2, place.y + place.height / 2, 1, 1};
  ASSERT_TRUE(program->PumpUntil([&] { return probe().ReadScreen(centre) == std::vector<uint32_t>{kImageColour}; }))
      << "the window never showed the image";
  const std::vector<uint32_t> pixels = probe().ReadScreen(place);
  ASSERT_EQ(pixels.size(), 600u * 900u);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kImageColour), static_cast<long>(pixels.size()));

  probe().SendDeleteWindow(*window);
  EXPECT_EQ(program->WaitForExit(), 0) << program->Output();
  EXPECT_FALSE(sfs::exists(image));
  EXPECT_TRUE(InOrder(program->lines(),
                      {image.string() + "|(null)|1", "rcv rcv filepath=" + image.string(),
                       "preview path:" + image.string(), "windowWillClose:*", "remove:" + image.string() + ",success",
                       "ZQPFileQuickLook,preview closed"},
                      program->Output()));
}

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
    auto program = ShowAndClose({file, title, c.remove, "ignored"}, title);
    EXPECT_EQ(sfs::exists(file), !c.deleted);
    const std::string outcome =
        c.deleted ? "remove:" + file.string() + ",success" : "do not need emove:" + file.string();
    EXPECT_TRUE(InOrder(program->lines(),
                        {file.string() + "|" + title + "|" + (c.deleted ? "1" : "0"), "windowWillClose:*", outcome,
                         "ZQPFileQuickLook,preview closed"},
                        program->Output()));
  }
}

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
  EXPECT_TRUE(sfs::exists(outsideFile));
}

TEST_F(GlancerProgramTest, WithoutArgumentsNothingOpensAndTheProcessStaysUntilEndedFromOutside) {
  auto program = Run({});
  ASSERT_TRUE(program->WaitForLine("filepath null")) << program->Output();
  // No watcher runs: a second is far longer than it would take one to end the process.
  EXPECT_FALSE(program->PumpUntil([&] { return program->Exited(); }, std::chrono::seconds(1))) << program->Output();
  EXPECT_TRUE(probe().Windows().empty());
  EXPECT_EQ(program->lines().front(), "filepath null") << "no start line without a path";

  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(), 0);
  EXPECT_TRUE(InOrder(program->lines(), {"filepath null", "ZQPFileQuickLook,WillTerminate"}, program->Output()));
}

TEST_F(GlancerProgramTest, EndedFromOutsideTheProgramDeletesNothing) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const sfs::path file = tmp_ / "shown.txt";
    std::ofstream(file) << "shown\n";
    auto program = Run({file});
    ASSERT_TRUE(WaitForWindow(*program, "shown.txt")) << program->Output();
    program->Signal(signal);
    EXPECT_EQ(program->WaitForExit(), 0) << program->Output();
    EXPECT_TRUE(sfs::exists(file));
    EXPECT_TRUE(InOrder(program->lines(), {"ZQPFileQuickLook,WillTerminate"}, program->Output()));
    for (const std::string& line : program->lines()) {
      EXPECT_FALSE(line.starts_with("remove:") || line.starts_with("windowWillClose:")) << line;
    }
  }
}

}  // namespace
}  // namespace glancer::testing
