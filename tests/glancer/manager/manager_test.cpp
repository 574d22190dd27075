#include <stdlib.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "display_test.h"
#include "glancer/preview/preview_manager.h"

namespace glancer {
namespace {

namespace sfs = std::filesystem;
using testing::kGenerousLimit;
using testing::XvfbServer;
using testing::XWindowId;

// The manager in this process, on the fixture's screen. This thread runs the GTK main loop, as
// the program's main thread does; isClosed is asked from other threads, as the watcher does.
class GlancerManagerTest : public testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // One test per process: the settings below hold for its whole life.
    ::setenv("DISPLAY", display().c_str(), 1);
    ::setenv("TMPDIR", scratch_.Folder("tmp").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open " << display();
    tmp_ = sfs::canonical(scratch_.path() / "tmp");
  }

  sfs::path TextFile(const std::string& name) {
    const sfs::path path = tmp_ / name;
    std::ofstream(path) << "text of " << name << "\n";
    return path;
  }

  // Runs the main loop until `done` holds; a tick wakes the loop to look at the screen, whose
  // changes reach it as no event of its own.
  bool RunMainLoopUntil(const std::function<bool()>& done) {
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kGenerousLimit;
    bool held = false;
    while (!(held = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return held;
  }

  std::optional<XWindowId> WaitForWindow(const std::string& title) {
    std::optional<XWindowId> window;
    RunMainLoopUntil([&] { return (window = probe().FindWindow(title)).has_value(); });
    return window;
  }

  // Asks isClosed from another thread while this one serves the main loop.
  bool IsClosed() {
    auto closed = std::async(std::launch::async, [] { return ZQPPreviewManager::shareInstance().isClosed(); });
    EXPECT_TRUE(RunMainLoopUntil([&] { return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return closed.get();
  }

  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (XWindowId window : probe().Windows()) titles.push_back(probe().TitleOf(window));
    return titles;
  }

  ZQPPreviewManager& manager_ = ZQPPreviewManager::shareInstance();
  testing::ScratchDir scratch_;
  sfs::path tmp_;
};

TEST_F(GlancerManagerTest, FurtherPathsCascadeAndAShownPathIsOnlyRaised) {
  const sfs::path first = TextFile("first.txt");
  const sfs::path second = TextFile("second.txt");

  manager_.preview(first, std::nullopt, false);
  const auto firstWindow = WaitForWindow("first.txt");
  ASSERT_TRUE(firstWindow);
  const auto firstPlace = probe().GeometryOf(*firstWindow);
  EXPECT_EQ(firstPlace.width, 600);
  EXPECT_EQ(firstPlace.height, 900);
  EXPECT_EQ(firstPlace.x, (XvfbServer::kScreenWidth - 600) / 2);
  EXPECT_EQ(firstPlace.y, (XvfbServer::kScreenHeight - 900) / 2);

  manager_.preview(second, false);
  const auto secondWindow = WaitForWindow("second.txt");
  ASSERT_TRUE(secondWindow);
  const auto secondPlace = probe().GeometryOf(*secondWindow);
  EXPECT_EQ(secondPlace.x, firstPlace.x + 20);
  EXPECT_EQ(secondPlace.y, firstPlace.y + 20);
  EXPECT_EQ(secondPlace.width, 600);
  EXPECT_EQ(secondPlace.height, 900);
  ASSERT_EQ(probe().Windows().back(), *secondWindow);

  // Another title and another remove flag change nothing of the shown window: it is raised only.
  manager_.preview(first, std::string("another title"), true);
  ASSERT_TRUE(RunMainLoopUntil([&] { return probe().Windows().back() == *firstWindow; }));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"second.txt", "first.txt"}));
  EXPECT_EQ(manager_.files(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(probe().GeometryOf(*firstWindow).x, firstPlace.x);

  manager_.close();
  ASSERT_TRUE(RunMainLoopUntil([&] { return manager_.files().empty(); }));
  EXPECT_TRUE(sfs::exists(first)) << "the remove flag of the first request holds";
  EXPECT_TRUE(IsClosed());
}

TEST_F(GlancerManagerTest, CloseTakesEveryWindowThroughTheCloseHandling) {
  const sfs::path removed = TextFile("removed.txt");
  const sfs::path kept = TextFile("kept.txt");
  const sfs::path folder = tmp_ / "folder";
  sfs::create_directories(folder / "inner");
  std::ofstream(folder / "inner" / "file.txt") << "x";

  manager_.preview(removed, true);
  manager_.preview(kept, false);
  manager_.preview(folder, true);
  // Queued behind the requests, the first check already sees their windows.
  EXPECT_FALSE(IsClosed());
  ASSERT_TRUE(RunMainLoopUntil([&] { return probe().Windows().size() == 3; }));

  manager_.close();
  ASSERT_TRUE(RunMainLoopUntil([&] { return manager_.files().empty(); }));
  EXPECT_TRUE(IsClosed());
  EXPECT_TRUE(RunMainLoopUntil([&] { return probe().Windows().empty(); }));
  EXPECT_FALSE(sfs::exists(removed));
  EXPECT_TRUE(sfs::exists(kept));
  EXPECT_FALSE(sfs::exists(folder));
}

}  // namespace
}  // namespace glancer
