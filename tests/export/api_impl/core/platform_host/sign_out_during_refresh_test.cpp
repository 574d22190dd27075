// A host sign-out that lands while a token refresh of the same slot is in flight, on the real
// manager, cores and instances against the development node.
#include <future>

#include "compat/errcode/errcode.h"
#include "compat/platform/transport/http_error.h"
#include "compat/session/logined_list.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "host_fixture.h"

namespace pc::api_impl::core_platform_host {
namespace {

using namespace std::chrono_literals;
using devnode::RefreshStep;

int ErrorCodeOf(const errs::Error& err) {
  if (auto he = transport::AsHTTPError(err)) return he->Code;
  return errcode::CallbackError(err).code;
}

template <class F>
struct OnExit {
  F f;
  ~OnExit() { f(); }
};

class SignOutDuringRefreshTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    core_manager::InstallActiveCoreSource();
  }
};

TEST_F(SignOutDuringRefreshTest, TheRefreshEndingAfterTheSignOutWritesNothingBack) {
  // Cold start with a saved sign-in whose access token the node no longer accepts.
  pc::testing::SaveSignIn("n1", "acc1", true, "atk-old", "rtk-0");
  auth_->SetTokens("atk-current", "rtk-0");
  auth_->AddProtectedEcho("POST", "/platform/space/echo");
  auto signedIn = core_manager::InitCoreFromInitJSON(R"({"loadType":0})");
  ASSERT_NE(signedIn, nullptr);
  ASSERT_TRUE(signedIn->Inst()->isSessionActive("t"));
  signedIn->Inst()->setEndpoints(node_->url(), "", "");
  auto host = hostOfCore(signedIn.get());

  // The first attempt fails; the second one is held by the node until the host has signed out.
  auth_->ScriptRefresh({RefreshStep::Network(), RefreshStep::Held()});
  std::future<errs::Error> leader, waiter;
  std::future<platform_session::DataResult> call;
  // Should a step below fail, the tasks still end before their futures are dropped.
  OnExit unblock{[this] {
    auth_->ReleaseHeld();
    clock_->Advance(61s);
  }};
  leader = std::async(std::launch::async,
                           [&] { return token_refresh::refreshTokenSingleFlightFor("token-refresh", host.get()); });
  ASSERT_TRUE(clock_->WaitForTimers(2));  // the back-off before the second attempt, the deadline
  waiter = std::async(std::launch::async,
                           [&] { return token_refresh::refreshTokenSingleFlightFor("t-wait", host.get()); });
  ASSERT_TRUE(clock_->WaitForTimers(3));
  call = std::async(std::launch::async, [&] {
    return platform_session::doPlatformAuthWithRefresh(ccontext::Context::Background(), host.get(), "t-call", "POST",
                                                       "/platform/space/echo", nlohmann::json::object());
  });
  ASSERT_TRUE(clock_->WaitForTimers(4));  // the call waits for the refresh before it sends
  clock_->Advance(1s);
  ASSERT_TRUE(auth_->WaitHeld(1));

  auto next = core_manager::InitCoreFromInitJSON(R"({"loadType":1,"selectNodeId":"n1","selectAccountId":"acc1"})");
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, signedIn);
  auth_->ReleaseHeld();

  EXPECT_EQ(ErrorCodeOf(leader.get()), errcode::kNotLoggedIn);
  EXPECT_EQ(ErrorCodeOf(waiter.get()), errcode::kNotLoggedIn);
  auto answered = call.get();
  ASSERT_FALSE(answered);
  EXPECT_EQ(ErrorCodeOf(answered.error()), errcode::kNotLoggedIn);

  auto list = session::LoadLoginedList();
  EXPECT_TRUE(!list || list->empty());
  EXPECT_FALSE(session::LoadSlotTokens("n1", "acc1"));
  EXPECT_FALSE(signedIn->Inst()->isSessionActive("t"));
  EXPECT_EQ(auth_->Count("POST", devnode::kRefreshRoutePath), 2u);
  EXPECT_EQ(auth_->Count("POST", "/platform/space/echo"), 0u);
}

}  // namespace
}  // namespace pc::api_impl::core_platform_host
