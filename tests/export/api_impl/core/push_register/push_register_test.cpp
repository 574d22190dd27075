// Push registration on the real manager, cores and session store, against the development node's
// platform listener (its protected echo stands for the push service), on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "compat/kv/kv.h"
#include "compat/session/slot_tokens.h"
#include "devnode_fixture.h"
#include "engine_fake.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/push_register/push_channel.h"
#include "export/api_impl/core/push_register/push_ops.h"
#include "export/api_impl/core/push_register/push_pass.h"
#include "export/api_impl/core/push_register/push_records.h"
#include "export/api_impl/core/startup/snapshot/app_cfg_snapshot.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timer/fake_clock.h"
#include "platform_caller.h"
#include "tools/devnode/listener.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/test_pki.h"

namespace pc::api_impl::push_register {
namespace {

using namespace std::chrono_literals;
using test_support::AnswerRecorder;

// Distinctive on purpose: the log test searches whole log lines for this exact text, so it must
// not occur there by chance.
constexpr const char* kRegId = "REGID-7f3a9c-secret";
constexpr const char* kToken = "atk-current";

// Wall time of the fake clock in epoch milliseconds, minus whole days of 24 hours. With 0 days it
// is the clock's present moment, which stays the same until a test calls Advance, so stored times
// can be compared exactly.
int64_t DaysAgoMs(const timer::FakeClock& clock, int days) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.WallNow().time_since_epoch() -
                                                               std::chrono::hours(24 * days))
      .count();
}

class PushRegisterTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    i18n::SetCurrentLanguage("en-US");
    auto p = devnode::TestPki::Load();
    ASSERT_TRUE(p) << "test PKI missing";
    node_ = std::make_unique<devnode::Listener>(devnode_fixture::ListenerConfigFor(*p));
    std::string err;
    ASSERT_TRUE(node_->Start(&err)) << err;
    auth_ = std::make_unique<devnode::PlatformAuthRoutes>(node_->routes());
    auth_->SetTokens(kToken, "rtk-0");
    auth_->AddProtectedEcho("POST", std::string(kDeviceRegisterPath));
    devnode_fixture::UseNodeForPlatformCalls(*p);
    // The node has to be started and the platform calls pointed at it before cores exist, because
    // StartCores takes the node's url.
    core_manager::InstallActiveCoreSource();
    // The library's wiring installs the two calls at load; this program links the package alone.
    InstallPushRegisterCalls();
    // The default device registers although its platform is macOS: a machType of "fcm" names the
    // channel by itself and outranks machPlat.
    Device("fcm", "macOS");
  }

  // GoogleTest runs this even when an assertion in SetUp failed, so node_ may still be null here.
  // The global hooks are reset so that they do not reach into the next test.
  void TearDown() override {
    platform_session::SetPlatformCaller(nullptr);
    token_refresh::SetRefreshJitterSource(nullptr);
    token_refresh::SetBackgroundRunner(nullptr);
    if (node_) node_->Stop();
    CoreEnvTest::TearDown();
  }

  static void Device(const std::string& machType, const std::string& machPlat) {
    startup::AppCfgSnapshot s;
    s.machType = machType;
    s.machPlat = machPlat;
    startup::WriteAppCfgSnapshot(s);
  }

  // Cold start over the saved sign-ins; every core pointed at the node.
  void StartCores() {
    // Call it after SaveSignIn: an account saved later gets no core from this start. A failed
    // assertion here ends only this helper, not the test that called it.
    ASSERT_NE(core_manager::InitCoreFromInitJSON(R"({"loadType":0})"), nullptr);
    for (const auto& c : core_manager::snapshotCoresUnordered()) {
      if (c->Inst()) c->Inst()->setEndpoints(node_->url(), "", "");
    }
  }

  // Counts requests that arrived, whatever became of the answer; a request whose connection the
  // node dropped counts too.
  size_t Sent() { return node_->log().CountPath(std::string(kDeviceRegisterPath)); }
  // Walks the whole log so that the last match wins, and keeps that request in last_ so a test can
  // read its headers afterwards. A body that is not JSON gives a discarded value instead of an
  // exception.
  nlohmann::json LastBody() {
    for (const auto& r : node_->log().Snapshot()) {
      if (r.path == kDeviceRegisterPath) last_ = r;
    }
    return nlohmann::json::parse(last_.body, nullptr, false);
  }
  // Measures its limit on the real steady clock, because a timed pass finishes on another thread
  // while the fake clock stands still. The log is looked at before the limit, so even a zero limit
  // checks once.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (EntriesWith(text).empty()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Folds the asynchronous answer into one string, the data on success or for example "error
  // 50999" on failure, so a single comparison covers both outcomes.
  std::string Register(const core::CorePtr& c, const std::string& params) {
    auto sink = std::make_shared<AnswerRecorder>();
    c->PushRegIdRegister(params, "t-reg", sink);
    auto a = sink->Wait();
    return a.ok ? a.data : "error " + std::to_string(a.code);
  }

  std::shared_ptr<timer::FakeClock> clock_ = timer::FakeClock::Make();
  // Initialized from clock_, so it must stay declared after it. As a member it is in place before
  // SetUp runs, and the node, cores and timers created there or later find the fake clock as the
  // default.
  timer::ScopedDefaultClock scopedClock_{clock_};
  std::unique_ptr<devnode::Listener> node_;
  std::unique_ptr<devnode::PlatformAuthRoutes> auth_;
  devnode::NodeRequest last_;
};

TEST(PushChannelTest, TheChannelComesFromTheDeviceDescription) {
  struct Case {
    const char* machType;
    const char* machPlat;
    const char* want;
  };
  // A known machType wins over the platform: "apns" on android stays "apns". An unknown one such
  // as "x" falls back to machPlat, where "Android TV" gives "fcm". Case and surrounding blanks do
  // not matter, and macOS alone gives no channel.
  const Case cases[] = {
      {" FCM ", "macOS", "fcm"},   {"apns", "android", "apns"}, {"", " iOS ", "apns"},   {"", "iPhone", "apns"},
      {"", "Apple", "apns"},       {"x", "Android TV", "fcm"},  {"Desktop", "macOS", "desktop"},
      {"", "macOS", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pushChannelFor(c.machType, c.machPlat), c.want) << c.machType << c.machPlat;
}

// The missing inputs are judged before the record: without an id, accounts or a mobile channel the
// answer is no, even though there is no success record either. Only then do a missing record,
// another id, other accounts or its age ask for a new request.
TEST(PushDecisionTest, RegistrationIsRepeatedOnlyWhenSomethingChangedOrItIsAWeekOld) {
  const int64_t now = int64_t{1'700'000'000'000};
  // 86,400,000 ms. The age limit is 7 * day = 604,800,000 ms and is exceeded only beyond that:
  // exactly seven days still matches, eight days is expired, and a record with time 0 counts as
  // expired.
  const int64_t day = int64_t{24} * 3600 * 1000;
  const std::vector<std::string> accounts{"a1", "a2"};
  struct Case {
    const char* what;
    std::string regId;
    std::vector<std::string> accounts;
    std::optional<PushRegisterSucc> rec;
    std::string channel;
    bool need;
    std::string why;
  };
  const Case cases[] = {
      {"no id", " ", accounts, std::nullopt, "fcm", false, "noRegId"},
      {"no accounts", "r", {}, std::nullopt, "fcm", false, "noAccounts"},
      {"desktop", "r", accounts, std::nullopt, "", false, "channelNotMobile"},
      {"first time", "r", accounts, std::nullopt, "apns", true, "noSucc"},
      {"new id", "r", accounts, PushRegisterSucc{"old", accounts, now}, "fcm", true, "regIdMismatch"},
      {"an account more", "r", accounts, PushRegisterSucc{"r", {"a1"}, now}, "fcm", true, "accountsMismatch"},
      {"stored unsorted", "r", accounts, PushRegisterSucc{"r", {"a2", "a1"}, now - 6 * day}, "fcm", false, "matched"},
      {"a week exactly", "r", accounts, PushRegisterSucc{"r", accounts, now - 7 * day}, "fcm", false, "matched"},
      {"eight days", "r", accounts, PushRegisterSucc{"r", accounts, now - 8 * day}, "fcm", true, "expired"},
      {"no time", "r", accounts, PushRegisterSucc{"r", accounts, 0}, "fcm", true, "expired"},
  };
  for (const auto& c : cases) {
    auto [need, why] = needPushDeviceRegister(c.regId, c.accounts, c.rec, c.channel, now);
    EXPECT_EQ(need, c.need) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

TEST_F(PushRegisterTest, ADesktopHostRegistersNothing) {
  // Replaces the "fcm" device from SetUp. Sign-in, core and id are all present, so the channel is
  // the one thing that can stop the registration.
  Device("", "macOS");
  pc::testing::SaveSignIn("n1", "a1", true, kToken);
  StartCores();
  ASSERT_EQ(storePushRegisterID(kRegId), nullptr);
  tryPushDeviceRegister("t");
  EXPECT_FALSE(EntriesWith("pushRegister try reason=t nodeId=n1 need=false why=channelNotMobile").empty());
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(PushRegisterTest, SignInsWithinFiveSecondsMakeOnePassThatRegistersTheSortedAccountsAsThePickedCore) {
  pc::testing::SaveSignIn("n1", "a2", true, kToken);
  // The second account has a different token, so the Atk header checked below shows whose sign-in
  // the request used: a2, the picked one, although a1 comes first in the sorted list.
  pc::testing::SaveSignIn("n1", "a1", false, "atk-other");
  StartCores();
  auto active = core_manager::GetActiveCore();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(Register(active, nlohmann::json{{"regId", std::string(" ") + kRegId}}.dump()), R"({"ok":true})");

  // Each schedule replaces the one before and starts a new five-second wait. Register and this
  // call are due at 5 s; the call at 3 s moves that to 8 s. After 3 + 4 = 7 s nothing has run, and
  // the last second fires the single pass.
  onPushLoginOrLogoutAccountsChanged("n1", "loginSuccess");
  clock_->Advance(3s);
  onPushLoginOrLogoutAccountsChanged("n1", "loginSuccess");
  clock_->Advance(4s);
  EXPECT_EQ(clock_->PendingTimers(), 1u) << "the newest schedule is still waiting";
  clock_->Advance(1s);
  // The record is read right after this line appears, so the pass has to store it before it logs
  // success.
  ASSERT_TRUE(WaitForLog("pushRegister POST ok reason=timer:loginSuccess nodeId=n1 tokenAccount=a2 accountCount=2"));
  EXPECT_EQ(EntriesWith("pushRegister try reason=").size(), 1u);
  EXPECT_EQ(EntriesWith("reason=timer:PushRegIdRegister").size(), 0u) << "replaced by the later schedules";
  ASSERT_EQ(Sent(), 1u);
  // LastBody also fills last_, so it has to run before the header check below.
  const auto body = LastBody();
  EXPECT_EQ(body["regId"], kRegId);
  EXPECT_EQ(body["channel"], "fcm");
  EXPECT_EQ(body["accounts"], nlohmann::json({"a1", "a2"}));
  EXPECT_EQ(last_.Header("Atk").value_or(""), kToken);

  auto rec = loadPushRegisterSuccForNode(" n1 ");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->regId, kRegId);
  EXPECT_EQ(rec->accounts, (std::vector<std::string>{"a1", "a2"}));
  // The clock has not moved since the pass ran, so the stored time equals the present moment to
  // the millisecond.
  EXPECT_EQ(rec->regTsAt, DaysAgoMs(*clock_, 0));

  // Nothing changed: the next pass sends nothing.
  tryPushDeviceRegister("again");
  EXPECT_FALSE(EntriesWith("reason=again nodeId=n1 need=false why=matched").empty());
  EXPECT_EQ(Sent(), 1u);
}

TEST_F(PushRegisterTest, AWeekOldRegistrationIsRepeatedAndANewAccountIsAdded) {
  pc::testing::SaveSignIn("n1", "a1", true, kToken);
  pc::testing::SaveSignIn("n2", "b1", false, kToken);
  StartCores();
  ASSERT_EQ(storePushRegisterID(kRegId), nullptr);
  // Six days lies inside the week and eight days outside it, so of two otherwise matching nodes
  // only n2 is sent.
  ASSERT_EQ(kv::PutJSON("", pushRegisterSuccKey("n1"), PushRegisterSucc{kRegId, {"a1"}, DaysAgoMs(*clock_, 6)}),
            nullptr);
  ASSERT_EQ(kv::PutJSON("", pushRegisterSuccKey("n2"), PushRegisterSucc{kRegId, {"b1"}, DaysAgoMs(*clock_, 8)}),
            nullptr);
  tryPushDeviceRegister("p1");
  EXPECT_FALSE(EntriesWith("reason=p1 nodeId=n1 need=false why=matched").empty());
  EXPECT_FALSE(EntriesWith("reason=p1 nodeId=n2 need=true why=expired").empty());
  ASSERT_EQ(Sent(), 1u);
  EXPECT_EQ(LastBody()["accounts"], nlohmann::json({"b1"}));

  // A second account signs in on n1 (its core comes with the next start).
  pc::testing::SaveSignIn("n1", "a0", false, kToken);
  // The accounts come from the saved sign-ins, not from the running cores: a0 has no core yet and
  // is still registered, through the core of a1. The n2 record was renewed by p1, so this pass
  // adds just one request.
  tryPushDeviceRegister("p2");
  EXPECT_FALSE(EntriesWith("reason=p2 nodeId=n1 need=true why=accountsMismatch").empty());
  ASSERT_EQ(Sent(), 2u);
  EXPECT_EQ(LastBody()["accounts"], nlohmann::json({"a0", "a1"}));
  EXPECT_EQ(loadPushRegisterSuccForNode("n1")->accounts, (std::vector<std::string>{"a0", "a1"}));
}

TEST_F(PushRegisterTest, NodesWithoutALiveCoreOrAWorkingRequestKeepTryingLater) {
  pc::testing::SaveSignIn("n1", "a1", true, kToken);
  StartCores();
  pc::testing::SaveSignIn("n2", "b1", false, kToken);  // signed in, but no core runs for it
  ASSERT_EQ(storePushRegisterID(kRegId), nullptr);
  // The differing id alone would call for a registration, so the missing core is what holds n2
  // back, and its old record must survive the skip.
  const PushRegisterSucc old{"older-id", {"b1"}, DaysAgoMs(*clock_, 1)};
  ASSERT_EQ(kv::PutJSON("", pushRegisterSuccKey("n2"), old), nullptr);
  ASSERT_EQ(kv::PutJSON("", pushRegisterSuccKey("n1"), PushRegisterSucc{kRegId, {"a1"}, DaysAgoMs(*clock_, 8)}),
            nullptr);

  // The request reaches the node, which drops the connection: it is not sent again.
  node_->routes().Script("POST", std::string(kDeviceRegisterPath),
                         devnode::ScriptedAnswer{.status = 200, .body = R"({"code":0})", .resets_before_answer = 1});
  tryPushDeviceRegister("p1");
  EXPECT_FALSE(EntriesWith("pushRegister skip noLiveCore reason=p1 nodeId=n2 accountCount=1").empty());
  EXPECT_EQ(loadPushRegisterSuccForNode("n2")->regId, "older-id") << "the record of a skipped node stays";
  EXPECT_FALSE(EntriesWith("pushRegister POST failed reason=p1 nodeId=n1 tokenAccount=a1").empty());
  EXPECT_EQ(Sent(), 1u) << "a registration that may have arrived is not repeated";
  // The eight-day record is removed before the request goes out. If the request fails, nothing is
  // left that could pass for a success, and the next pass starts from noSucc.
  EXPECT_FALSE(loadPushRegisterSuccForNode("n1")) << "a failed request leaves no success record";

  // Puts the answering route back in place of the scripted reset, so the next pass can succeed.
  auth_->AddProtectedEcho("POST", std::string(kDeviceRegisterPath));
  tryPushDeviceRegister("p2");
  EXPECT_FALSE(EntriesWith("reason=p2 nodeId=n1 need=true why=noSucc").empty()) << "cleared before the request";
  EXPECT_TRUE(loadPushRegisterSuccForNode("n1"));
}

TEST_F(PushRegisterTest, SignInsAndSignOutsClearTheirNodeAndScheduleAPass) {
  ASSERT_EQ(kv::PutJSON("", pushRegisterSuccKey("n1"), PushRegisterSucc{kRegId, {"a1"}, 1}), nullptr);
  ASSERT_EQ(kv::PutJSON("", pushRegisterSuccKey("n2"), PushRegisterSucc{kRegId, {"b1"}, 1}), nullptr);
  ASSERT_EQ(kv::PutBytes("", kLegacySuccKey, R"({"regId":"x"})"), nullptr);
  // The node id is trimmed before the key is built, so " n1 " clears the record of n1 and leaves
  // that of n2.
  onPushLoginOrLogoutAccountsChanged(" n1 ", "logout");
  EXPECT_FALSE(loadPushRegisterSuccForNode("n1"));
  EXPECT_TRUE(loadPushRegisterSuccForNode("n2"));
  EXPECT_FALSE(kv::GetBytes("", kLegacySuccKey)) << "the record without node goes too";
  EXPECT_EQ(clock_->PendingTimers(), 1u);
  EXPECT_FALSE(EntriesWith("pushRegister schedule reason=logout delay=5s").empty());
  EXPECT_FALSE(EntriesWith("pushRegister clear succ reason=logout nodeId=n1").empty());

  onPushLoginOrLogoutAccountsChanged("  ", "logout");
  EXPECT_FALSE(EntriesWith("pushRegister clear succ skip emptyNode reason=logout").empty());
}

TEST_F(PushRegisterTest, ThePassRunsOncePerMomentAndOnlyOnTheExecutor) {
  pc::testing::SaveSignIn("n1", "a1", true, kToken);
  StartCores();
  ASSERT_EQ(storePushRegisterID(kRegId), nullptr);
  // The node holds the request until the second pass has been tried.
  struct Gate {
    // A promise can be set only once, so the handler below is good for exactly one request; a
    // second set_value would throw.
    std::promise<void> arrived;
    std::promise<void> release;
    // Built from release, so it must stay declared after it. The future is taken here once,
    // because get_future may not be called twice on one promise.
    std::shared_future<void> released{release.get_future().share()};
  };
  auto gate = std::make_shared<Gate>();
  node_->routes().Handle("POST", std::string(kDeviceRegisterPath), [gate](const devnode::NodeRequest&) {
    gate->arrived.set_value();
    // Bounded, so that a test that ends early cannot hold the node's handler forever.
    gate->released.wait_for(30s);
    return devnode::NodeResponse::Json(200, R"({"code":0,"data":{}})");
  });
  schedulePushDeviceRegister("first");
  clock_->Advance(5s);
  ASSERT_EQ(gate->arrived.get_future().wait_for(30s), std::future_status::ready);
  // Runs on the test's own thread and returns at once, as the first pass is still waiting for its
  // answer. Were the timed pass run inside Advance, the test would not get here while the request
  // is held.
  tryPushDeviceRegister("second");
  gate->release.set_value();
  EXPECT_FALSE(EntriesWith("pushRegister skip inFlight reason=second").empty());
  ASSERT_TRUE(WaitForLog("pushRegister POST ok reason=timer:first"));
  EXPECT_EQ(Sent(), 1u);
}

TEST_F(PushRegisterTest, TheRegistrationCallsAnswerPlainly) {
  pc::testing::SaveSignIn("n1", "a1", true, kToken);
  StartCores();
  auto active = core_manager::GetActiveCore();
  ASSERT_NE(active, nullptr);
  // A blank id is an ordinary answer with ok false, not an error. Like the malformed parameters
  // below, it stores nothing and starts no timer.
  EXPECT_EQ(Register(active, R"({"regId":"  ","channel":"fcm"})"), R"({"ok":false})");
  EXPECT_FALSE(EntriesWith("pushRegister empty regId").empty());
  EXPECT_EQ(loadPushRegisterID(), "");
  EXPECT_EQ(Register(active, "not json"), "error 50999");
  EXPECT_EQ(clock_->PendingTimers(), 0u);

  auto sink = std::make_shared<AnswerRecorder>();
  active->PushRegIdUnregister("{}", "t-unreg", sink);
  auto a = sink->Wait();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.data, R"({"ok":true})");

  // Without an instance both calls refuse at once.
  auto bare = std::make_shared<core::Core>(nullptr);
  // Both methods share one signature, so one loop calls them through member pointers. The id "r"
  // passed here must not be stored either.
  for (auto call : {&core::Core::PushRegIdRegister, &core::Core::PushRegIdUnregister}) {
    auto refused = std::make_shared<AnswerRecorder>();
    ((*bare).*call)(R"({"regId":"r"})", "t", refused);
    EXPECT_EQ(refused->Wait().code, 50103);
  }
  EXPECT_EQ(loadPushRegisterID(), "");
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(PushRegisterTest, NoLogLineHoldsTheRegistrationId) {
  pc::testing::SaveSignIn("n1", "a1", true, kToken);
  StartCores();
  auto active = core_manager::GetActiveCore();
  EXPECT_EQ(Register(active, nlohmann::json{{"regId", kRegId}}.dump()), R"({"ok":true})");
  clock_->Advance(5s);
  // Waits for the end of the pass, so the lines written around the request are searched too.
  ASSERT_TRUE(WaitForLog("pushRegister POST ok"));
  EXPECT_FALSE(EntriesWith("pushRegister store regId ok len=" + std::to_string(std::string(kRegId).size())).empty());
  size_t lines = 0;
  for (const auto& e : Entries()) {
    ++lines;
    std::string all = e.Message;
    // Structured fields are added to the message, since the id could leak through a field while
    // the message text stays free of it.
    for (const auto& [k, v] : e.fields) all += " " + k + "=" + v.dump();
    EXPECT_EQ(all.find(kRegId), std::string::npos) << all;
  }
  // Without this an empty log would pass the loop above unnoticed.
  EXPECT_GT(lines, 5u);
}

}  // namespace
}  // namespace pc::api_impl::push_register
