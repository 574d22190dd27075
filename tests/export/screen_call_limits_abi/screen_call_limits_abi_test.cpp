// The three screen calls as hosts make them: from many threads at once, every call answered and the
// process unharmed; against a display that takes the connection and never answers, every call
// answered with its failure once its bound has passed, and the working display usable again once
// the frozen one is gone. DISPLAY and the bound switch are set for this test process only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_test.h"
#include "frozen_x_server.h"
#include "signed_in_suite.h"

namespace pc::hostsim {
namespace {

using glancer::testing::ScopedDisplayEnv;
using nlohmann::json;
using x11test::FrozenXServer;

// Development builds read the bound of every screen call from here (milliseconds).
constexpr const char* kCallLimitSwitch = "OMBRIX_SCREEN_CALL_LIMIT_MS";
// A bound no call reaches: the answers then never depend on how busy the machine is.
constexpr const char* kNoLimitInPractice = "3600000";

class ScreenCallLimits : public SignedInSuite<ScreenCallLimits, glancer::testing::DisplayTest> {
 public:
  static constexpr const char* kAccount = "acc-shot-limits";

 protected:
  void SetUp() override {
    SignedInSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    probe().PaintRoot(0x5B8C2E);
  }
  void TearDown() override { ::unsetenv(kCallLimitSwitch); }

  static json Call(const std::string& op, const json& params = json::object()) {
    const std::string text = host->lib().CallSync(op, params.dump().c_str(), host->Ctx("t-limits").c_str());
    return json::parse(text, nullptr, false);
  }
  static json SmallCapture(int x, int y) {
    return Call("SystemCaptureDisplaySync", {{"displayId", 1}, {"x", x}, {"y", y}, {"w", 4}, {"h", 4}});
  }
  // A call against the working display, made again while it could not open the display although
  // the display is up: a busy X server now and then refuses a connection.
  json OnWorking(const std::function<json()>& call) const {
    return glancer::testing::RepeatWhileOpenFails(
        display(), call, [](const json& frame) { return frame.is_object() && frame.value("code", 0) == 50161; });
  }
};

enum class ScreenOp { kCapture, kList, kPermission };

// The answer when it is not what the call gives on the working display; empty when it is.
std::string Unexpected(ScreenOp op, const json& frame) {
  const bool fine = frame.is_object() && frame.value("code", -1) == 0 &&
                    (op == ScreenOp::kCapture ? frame["data"].value("width", 0) == 4 && frame["data"].value("height", 0) == 4 &&
                                     !frame["data"].value("base64", std::string()).empty()
                     : op == ScreenOp::kList  ? frame["data"]["displays"].size() == 1
                                              : frame["data"] == json{{"granted", true}});
  return fine ? std::string() : frame.dump();
}

TEST_F(ScreenCallLimits, ManyHostThreadsAtOnceAreEachAnswered) {
  ::setenv(kCallLimitSwitch, kNoLimitInPractice, 1);
  ScopedDisplayEnv env(display());
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 50;
  std::atomic<int> answered = 0;
  std::mutex mu;
  std::vector<std::string> wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const auto op = static_cast<ScreenOp>((t + i) % 3);
        const json frame = OnWorking([&] {
          return op == ScreenOp::kCapture ? SmallCapture((t * 150 + i * 7) % 1200, (t * 120 + i * 11) % 1000)
                 : op == ScreenOp::kList  ? Call("SystemGetDisplayInfosSync")
                                          : Call("SystemCheckScreenCapturePermissionSync");
        });
        if (std::string bad = Unexpected(op, frame); !bad.empty()) {
          std::lock_guard lock(mu);
          wrong.push_back(std::move(bad));
        } else {
          ++answered;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, kThreads * kCallsEach);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
}

TEST_F(ScreenCallLimits, AFrozenDisplayHoldsNoCallAndTheWorkingOneServesAgain) {
  auto frozen = FrozenXServer::Start();
  ASSERT_TRUE(frozen) << frozen.error();
  const json unavailable{{"code", 50161}, {"message", "Screenshot not supported"}, {"strCode", "err_shot_unavail"}};
  const json emptyImage{
      {"code", 50160}, {"message", "Screenshot failed: screenshot: empty image"}, {"strCode", "err_shot_fail"}};
  std::optional<ScopedDisplayEnv> frozenDisplay;
  frozenDisplay.emplace((*frozen)->display());
  // A first call without a bound in practice: its X request stays stuck in the connection setup.
  ::setenv(kCallLimitSwitch, kNoLimitInPractice, 1);
  json stuck;
  std::thread first([&] { stuck = Call("SystemGetDisplayInfosSync"); });
  if (!(*frozen)->WaitForConnections(1, glancer::testing::kGenerousLimit)) {
    (*frozen)->Close();
    first.join();
    FAIL() << "the first call never reached the frozen display";
  }
  // Calls made while it is stuck, with the product's bounds: each answers its failure once its own
  // bound has passed, all at once.
  ::unsetenv(kCallLimitSwitch);
  struct Late {
    const char* op;
    json params;
    json answer;
    std::chrono::milliseconds took{};
  } late[] = {{"SystemCaptureDisplaySync", {{"displayId", 0}, {"w", 4}, {"h", 4}}, {}, {}},
              {"SystemGetDisplayInfosSync", json::object(), {}, {}},
              {"SystemCheckScreenCapturePermissionSync", json::object(), {}, {}}};
  std::vector<std::thread> callers;
  for (auto& call : late) {
    callers.emplace_back([&call] {
      const auto start = std::chrono::steady_clock::now();
      call.answer = Call(call.op, call.params);
      call.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(late[0].answer, emptyImage);
  EXPECT_EQ(late[1].answer, unavailable);
  EXPECT_EQ(late[2].answer, unavailable);
  for (const auto& call : late) {
    // A note for the reader, never a verdict: the time depends on the machine.
    RecordProperty(std::string(call.op) + "_ms", std::to_string(call.took.count()));
    std::printf("%s answered after %lld ms\n", call.op, static_cast<long long>(call.took.count()));
  }
  // None of them reached the frozen display beside the stuck request.
  EXPECT_EQ((*frozen)->Accepted(), 1u);
  // The frozen display goes away: the stuck call answers as without a display, and the working
  // display serves every call again.
  ::setenv(kCallLimitSwitch, kNoLimitInPractice, 1);
  (*frozen)->Close();
  first.join();
  EXPECT_EQ(stuck, unavailable);
  frozenDisplay.reset();
  ScopedDisplayEnv working(display());
  EXPECT_EQ(Unexpected(ScreenOp::kCapture, OnWorking([] { return SmallCapture(20, 30); })), "");
  EXPECT_EQ(Unexpected(ScreenOp::kList, OnWorking([] { return Call("SystemGetDisplayInfosSync"); })), "");
  EXPECT_EQ(Unexpected(ScreenOp::kPermission, OnWorking([] { return Call("SystemCheckScreenCapturePermissionSync"); })),
            "");
  EXPECT_EQ((*frozen)->Accepted(), 1u);
}

}  // namespace
}  // namespace pc::hostsim
