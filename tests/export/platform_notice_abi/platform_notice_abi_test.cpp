// Platform notices pushed by the development node reaching a host signed in through the loaded
// library, a sign-out while notices run, and the local configuration getters of that host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"
#include "tools/devnode/push_plan.h"

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The log checks below spell this account out as "accountId=acc-notice", so the two must change
// together.
constexpr const char* kNoticeAccount = "acc-notice";

// Names of this process's threads that end in `suffix`.
std::vector<std::string> ThreadsEndingWith(const std::string& suffix) {
  std::vector<std::string> out;
  // Linux lists each thread of the process here, with its name in comm. A thread that ends before
  // its file is read gives an empty name, which matches no non-empty suffix.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(name);
    }
  }
  return out;
}

// Counts matches that do not overlap. The search moves on by the length of `what`, which therefore
// must not be empty.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One host and its sign-in are shared by the suite through static members. A test that signs out
// clears signedIn, which keeps the teardown from signing out a second time.
class PlatformNoticeAbi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    // A failed start skips the sign-in and leaves signedIn false; each test then stops in SetUp,
    // which reports the host's setup error.
    if (!host->Start().empty()) return;
    signedIn = host->SignIn(kNoticeAccount).empty();
  }
  static void TearDownTestSuite() {
    if (signedIn) {
      EXPECT_EQ(host->SignOut(), "");
    }
    delete host;
    host = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : "");
  }

  static devnode::NoticePlan OwnAccountUpdate(const std::string& email, int64_t version) {
    devnode::NoticePlan n;
    n.kind = "account";
    n.action = "account_update";
    n.spaceId = "main";
    n.payload.text = json{{"account", {{"accountId", kNoticeAccount}, {"email", email}, {"version", version}}}}.dump();
    return n;
  }
  static std::string Sync(const std::string& name, const std::string& params) {
    // The context is a temporary string that lives until the end of this full expression, so its
    // c_str() stays valid throughout the call.
    return host->lib().CallSync(name, params.c_str(), host->Ctx("t-sync").c_str());
  }

  static SignedInHost* host;
  static bool signedIn;
};
SignedInHost* PlatformNoticeAbi::host = nullptr;
bool PlatformNoticeAbi::signedIn = false;

TEST_F(PlatformNoticeAbi, APushedAccountNoticeReachesTheHost) {
  // A frame without data is never handed to the receiver.
  ASSERT_TRUE(host->node().wss().SendMalformed(devnode::Malformed::PlatformNotifyEmpty));
  ASSERT_TRUE(host->node().wss().PushNotice(OwnAccountUpdate("pushed@example.com", 41)));
  // Waiting for this email, and not just for the event's name, keeps an earlier account event from
  // satisfying the test.
  auto changed = host->WaitForEventWhere("OnAccountInfoChanged", [](const Envelope& e) {
    return json::parse(e.data(), nullptr, false).value("email", "") == "pushed@example.com";
  });
  ASSERT_TRUE(changed);
  // The version sent in the notice is not passed on to the host. Both sides are compared as parsed
  // JSON, so member order does not matter.
  EXPECT_EQ(json::parse(changed->data()),
            json({{"accountId", kNoticeAccount}, {"accountNo", kNoticeAccount}, {"email", "pushed@example.com"}}));
  EXPECT_EQ(json::parse(Sync("AccountGetInfoSync", "{}"))["email"], "pushed@example.com");

  // The log is polled because the line may become readable later than the event.
  ASSERT_TRUE(SignedInHost::WaitUntil(
      [] { return Occurrences(host->LogText(), "phase=ws2006_received accountId=acc-notice payloadBytes=") >= 1; }));
  const std::string log = host->LogText();
  EXPECT_GT(Occurrences(log, "accountExtProp WS2006 platform notify handler registered"), 0u);
  EXPECT_GT(Occurrences(log, "accountExtProp WS2006 platform notify received tag=accountExtProp "
                             "phase=ws2006_received accountId=acc-notice payloadBytes="),
            0u);
  // The empty frame was sent before the real one, so a line with payloadBytes=0 would mean that it
  // got through. A real size has no leading zero and cannot match.
  EXPECT_EQ(Occurrences(log, "phase=ws2006_received accountId=acc-notice payloadBytes=0"), 0u)
      << "the empty frame was handed on";
  EXPECT_EQ(Occurrences(log, "server notice dropped"), 0u);
}

TEST_F(PlatformNoticeAbi, ASignOutWhileNoticesRunLeavesNoNoticeTask) {
  // Notices keep arriving while the sign-out runs: those running are joined, later ones refused.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(host->node().wss().PushNotice(OwnAccountUpdate("n" + std::to_string(i) + "@example.com", 100 + i)));
  }
  // Waiting for five handled notices out of 300 makes sure the sign-out begins after notice
  // handling is under way.
  ASSERT_TRUE(SignedInHost::WaitUntil(
      [] { return Occurrences(host->LogText(), "accountExtProp WS2006 platform notify received") >= 5; }));
  // Cleared before the assertion, so that a failed sign-out is not tried again by the teardown.
  signedIn = false;
  ASSERT_EQ(host->SignOut(), "");
  // Joined by the sign-out; the kernel may list a joined thread for a moment longer.
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return ThreadsEndingWith("-ntf").empty() && ThreadsEndingWith("-wmark").empty(); }))
      << ::testing::PrintToString(ThreadsEndingWith("-ntf")) << ::testing::PrintToString(ThreadsEndingWith("-wmark"));
}

TEST_F(PlatformNoticeAbi, TheAdjustedClockFollowsTheNodesClock) {
  const int64_t before = std::stoll(Sync("GetAdjustedNowUnixMilliSync", "{}"));
  // One minute of slack absorbs the time between the two readings and is still far below the
  // two-hour shift tested next.
  EXPECT_LT(std::llabs(before - NowMs()), 60'000);
  // The node's clock runs two hours ahead from the next handshake on.
  host->node().wss().SetClockOffset(2h);
  // The count is taken before the drop, so that waiting for one more event means the new
  // connection and not the existing one.
  const size_t connected = host->EventCount("OnConnectionConnected");
  ASSERT_TRUE(host->node().wss().Drop());
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnected", connected + 1));
  const int64_t after = std::stoll(Sync("GetAdjustedNowUnixMilliSync", "{}"));
  // Two hours are 7,200,000 ms. A clock that had not followed the node would be off by about that
  // much, far beyond the 60,000 allowed.
  EXPECT_LT(std::llabs(after - (NowMs() + 7'200'000)), 60'000);
}

TEST_F(PlatformNoticeAbi, HostKeyValuesNeedASignIn) {
  EXPECT_EQ(Sync("KvstPutSync", R"({"key":"k","value":"v"})"), R"({"ok":true})");
  EXPECT_EQ(json::parse(Sync("KvstGetSync", R"({"key":"k","defaultValue":"d"})")), "v");
  EXPECT_EQ(Sync("KvstPutSync", R"({"key":"k","value":""})"), R"({"ok":true})");
  // Storing an empty value reads back as if the key were absent, so the caller's default "d" is
  // returned.
  EXPECT_EQ(json::parse(Sync("KvstGetSync", R"({"key":"k","defaultValue":"d"})")), "d");
  EXPECT_EQ(json::parse(Sync("SetupTimeZoneSync", R"({"offset":0})")), json({{"ok", true}}));

  signedIn = false;
  ASSERT_EQ(host->SignOut(), "");
  // After the sign-out, reading a key reports an error where it gave a value before, while the URL
  // pattern below is still served.
  EXPECT_TRUE(json::parse(Sync("KvstGetSync", R"({"key":"k"})")).contains("error"));
  EXPECT_EQ(json::parse(Sync("GetUrlRegExpStringSync", "{}")), R"((https?://[^\s]+))");
}

}  // namespace
}  // namespace pc::hostsim
