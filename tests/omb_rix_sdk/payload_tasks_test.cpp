// Server notices (2006) and watermarks (2007) run as tasks of the sign-in: a sign-out joins a
// running one before the store closes and ends its context, and a handler that fails ends only its
// own frame.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "engine_fixture.h"
#include "pkg/ccontext/task_parent.h"

namespace pc::omb_rix_sdk::testing {
namespace {

using namespace std::chrono_literals;

devnode::NoticePlan Notice(const std::string& action) {
  devnode::NoticePlan n;
  n.kind = "test";
  n.action = action;
  n.spaceId = "main";
  return n;
}

TEST_F(EngineTest, SignOutJoinsARunningNoticeAndEndsItsContext) {
  auto uc = MakeContext();
  std::promise<void> entered;
  std::atomic<bool> sawEnd{false};
  std::atomic<bool> finished{false};
  uc->SetPlatformNotifyHandler([&](std::string) {
    // A request of the notice would run under this context; it waits as a slow answer would.
    auto ctx = ccontext::TaskParentContext();
    entered.set_value();
    if (ctx && ctx->Sleep(std::chrono::duration_cast<timer::Duration>(kGuard))) sawEnd = true;
    finished = true;
  });
  LoginAndConnect(uc);
  ASSERT_TRUE(node.wss().PushNotice(Notice("slow")));
  ASSERT_EQ(entered.get_future().wait_for(kGuard), std::future_status::ready);
  EXPECT_TRUE(WaitUntil([&] { return HasThread(uc->ThreadTag(), "ntf"); }));

  ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  EXPECT_TRUE(sawEnd) << "the sign-out did not end the notice's context";
  EXPECT_TRUE(finished) << "the sign-out returned before the notice ended";
  EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag())) << ::testing::PrintToString(ThreadsWithTag(uc->ThreadTag()));
}

TEST_F(EngineTest, AFailingNoticeEndsOnlyItsOwnFrame) {
  auto uc = MakeContext();
  std::mutex mu;
  std::vector<std::string> handled;
  uc->SetPlatformNotifyHandler([&](std::string payload) {
    if (payload.find("\"fail\"") != std::string::npos) throw std::runtime_error("notice handler failed");
    std::lock_guard lock(mu);
    handled.push_back(payload);
  });
  LoginAndConnect(uc);
  ASSERT_TRUE(node.wss().PushNotice(Notice("fail")));
  ASSERT_TRUE(logs->WaitForContaining("payload handler panic", "panic: notice handler failed"));
  ASSERT_TRUE(node.wss().PushNotice(Notice("fine")));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return handled.size() == 1;
  }));
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::Logged);
  ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
}

}  // namespace
}  // namespace pc::omb_rix_sdk::testing
