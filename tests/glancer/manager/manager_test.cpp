/*
 * Drives the preview manager inside the test process and checks it from outside, through the probe
 * and the file system, as well as by its own list of files. What a request does on screen is
 * awaited with RunMainLoopUntil, which keeps GTK working while the condition is checked again and
 * again. The manager is one shared instance, so each test closes its windows before it ends.
 */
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
#include "gtk_display_test.h"
#include "glancer/preview/preview_manager.h"

namespace glancer {
namespace {

namespace sfs = std::filesystem;
using testing::XvfbServer;
using testing::XWindowId;

// The manager in this process; isClosed is asked from other threads, as the watcher does.
class GlancerManagerTest : public testing::GtkDisplayTest {
 protected:
  // Files go below tmp_, where deletions are allowed, so a remove flag can take effect.
  sfs::path TextFile(const std::string& name) {
    const sfs::path path = tmp_ / name;
    std::ofstream(path) << "text of " << name << "\n";
    return path;
  }

  std::optional<XWindowId> WaitForWindow(const std::string& title) {
    std::optional<XWindowId> window;
    // Each look overwrites the result, so after a timeout it is empty and the caller's assertion
    // stops the test.
    RunMainLoopUntil([&] { return (window = probe().FindWindow(title)).has_value(); });
    return window;
  }

  // Asks isClosed from another thread while this one serves the main loop.
  bool IsClosed() {
    // The async policy matters: a deferred call would never become ready, and the loop below would
    // run to its limit.
    auto closed = std::async(std::launch::async, [] { return ZQPPreviewManager::shareInstance().isClosed(); });
    EXPECT_TRUE(
        RunMainLoopUntil([&] { return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return closed.get();
  }

  // Bottom of the stack first, so the last title belongs to the topmost window.
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (XWindowId window : probe().Windows()) titles.push_back(probe().TitleOf(window));
    return titles;
  }

  // Bound when the fixture is constructed, before SetUp has set the environment and initialised
  // GTK.
  ZQPPreviewManager& manager_ = ZQPPreviewManager::shareInstance();
};

TEST_F(GlancerManagerTest, FurtherPathsCascadeAndAShownPathIsOnlyRaised) {
  const sfs::path first = TextFile("first.txt");
  const sfs::path second = TextFile("second.txt");

  manager_.preview(first, std::nullopt, false);
  const auto firstWindow = WaitForWindow("first.txt");
  ASSERT_TRUE(firstWindow);
  // On the 1280x1024 screen this is 600x900+340+62.
  const testing::WindowGeometry centred{(XvfbServer::kScreenWidth - 600) / 2, (XvfbServer::kScreenHeight - 900) / 2,
                                        600, 900};
  testing::WindowGeometry firstPlace;
  // Keeps the last geometry seen, so that after a timeout the assertion prints where the window
  // really was.
  RunMainLoopUntil([&] { return (firstPlace = probe().GeometryOf(*firstWindow)) == centred; });
  ASSERT_EQ(firstPlace, centred);

  manager_.preview(second, false);
  const auto secondWindow = WaitForWindow("second.txt");
  ASSERT_TRUE(secondWindow);
  // 20 px right of and below the latest window, not centred.
  const testing::WindowGeometry cascaded{firstPlace.x + 20, firstPlace.y + 20, 600, 900};
  testing::WindowGeometry secondPlace;
  // With the first window at 340, 62 this one belongs at 360, 82.
  RunMainLoopUntil([&] { return (secondPlace = probe().GeometryOf(*secondWindow)) == cascaded; });
  EXPECT_EQ(secondPlace, cascaded);
  // The second window has to be on top here, or the raise below would prove nothing.
  ASSERT_EQ(probe().Windows().back(), *secondWindow);

  // Another title and another remove flag change nothing of the shown window: it is raised only.
  manager_.preview(first, std::string("another title"), true);
  ASSERT_TRUE(RunMainLoopUntil([&] { return probe().Windows().back() == *firstWindow; }));
  // Only the order has changed: no third window and no new title.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"second.txt", "first.txt"}));
  // The list keeps the order of the requests, whatever the stacking.
  EXPECT_EQ(manager_.files(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(probe().GeometryOf(*firstWindow), firstPlace);

  manager_.close();
  ASSERT_TRUE(RunMainLoopUntil([&] { return manager_.files().empty(); }));
  EXPECT_TRUE(sfs::exists(first)) << "the remove flag of the first request holds";
  EXPECT_TRUE(IsClosed());
}

TEST_F(GlancerManagerTest, CloseTakesEveryWindowThroughTheCloseHandling) {
  const sfs::path removed = TextFile("removed.txt");
  const sfs::path kept = TextFile("kept.txt");
  const sfs::path folder = tmp_ / "folder";
  // The nested file makes the removal of the folder prove that it takes a whole tree.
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
  // Awaited separately, since the server may drop the windows later than the manager drops its
  // files.
  EXPECT_TRUE(RunMainLoopUntil([&] { return probe().Windows().empty(); }));
  // One close call, yet each path follows the flag of its own request.
  EXPECT_FALSE(sfs::exists(removed));
  EXPECT_TRUE(sfs::exists(kept));
  EXPECT_FALSE(sfs::exists(folder));
}

}  // namespace
}  // namespace glancer
