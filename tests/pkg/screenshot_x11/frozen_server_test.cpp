// The X11 layer facing a server that takes the connection and never answers: every call comes back
// with its failure once its bound has passed, calls made while an earlier request is stuck never
// reach the server beside it, and once the server goes away the layer works again.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "display_test.h"
#include "frozen_x_server.h"
#include "pkg/screenshot/errors.h"
#include "pkg/screenshot/service.h"
#include "pkg/screenshot/x11/x11_layer.h"

namespace pc::screenshot {
namespace {

using glancer::testing::ScopedDisplayEnv;
using x11test::FrozenXServer;

class X11LayerOnAFrozenServer : public glancer::testing::DisplayTest {};

TEST_F(X11LayerOnAFrozenServer, EveryCallAnswersItsFailureAndTheLayerRecovers) {
  auto frozen = FrozenXServer::Start();
  ASSERT_TRUE(frozen) << frozen.error();
  auto layer = NewX11Layer();
  std::optional<ScopedDisplayEnv> frozenDisplay;
  frozenDisplay.emplace((*frozen)->display());
  // A first call with all the time in the world gets its request stuck in the connection setup.
  std::expected<std::vector<DisplayInfo>, errs::Error> stuck;
  std::thread first([&] { stuck = listDisplays(*layer, std::chrono::hours(1)); });
  if (!(*frozen)->WaitForConnections(1, glancer::testing::kGenerousLimit)) {
    (*frozen)->Close();
    first.join();
    FAIL() << "the first call never reached the server";
  }
  {
    // Each later call waits for the stuck request only as long as its own (shortened) bound, and
    // answers the failure of a display that does not answer.
    timer::TimingConstant::Override capture(kCaptureLimit, std::chrono::milliseconds(100));
    timer::TimingConstant::Override query(kDisplayQueryLimit, std::chrono::milliseconds(100));
    auto shot = Capture(*layer, {.displayId = 0, .w = 4, .h = 4});
    ASSERT_FALSE(shot);
    EXPECT_TRUE(errs::Is(shot.error(), ErrEmptyImage())) << errs::Text(shot.error());
    auto list = listDisplays(*layer);
    ASSERT_FALSE(list);
    EXPECT_TRUE(errs::Is(list.error(), ErrUnsupportedPlatform())) << errs::Text(list.error());
    auto permission = checkPermission(*layer);
    ASSERT_FALSE(permission);
    EXPECT_TRUE(errs::Is(permission.error(), ErrUnsupportedPlatform())) << errs::Text(permission.error());
  }
  // None of them opened a connection beside the stuck one.
  EXPECT_EQ((*frozen)->Accepted(), 1u);
  // The server goes away: the stuck request ends as a display that does not open, the calls given
  // up behind it never run, and the working display answers again.
  (*frozen)->Close();
  first.join();
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(errs::Is(stuck.error(), ErrUnsupportedPlatform())) << errs::Text(stuck.error());
  frozenDisplay.reset();
  ScopedDisplayEnv working(display());
  timer::TimingConstant::Override capture(kCaptureLimit, std::chrono::hours(1));
  timer::TimingConstant::Override query(kDisplayQueryLimit, std::chrono::hours(1));
  // A busy X server now and then refuses a connection: such a call is made again before judging.
  const auto again = [&](auto call) {
    return glancer::testing::RepeatWhileOpenFails(display(), call, [](const auto& result) {
      return !result && errs::Is(result.error(), ErrUnsupportedPlatform());
    });
  };
  auto list = again([&] { return listDisplays(*layer); });
  ASSERT_TRUE(list) << errs::Text(list.error());
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(again([&] { return checkPermission(*layer); }), true);
  auto shot = again([&] { return Capture(*layer, {.displayId = 1, .x = 10, .y = 10, .w = 4, .h = 4}); });
  ASSERT_TRUE(shot) << errs::Text(shot.error());
  EXPECT_EQ(std::make_pair(shot->width, shot->height), std::make_pair(4, 4));
  EXPECT_EQ((*frozen)->Accepted(), 1u);
}

}  // namespace
}  // namespace pc::screenshot
