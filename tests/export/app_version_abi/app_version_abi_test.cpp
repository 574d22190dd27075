// The app-version calls and the push-registration triggers of the loaded library: the answers of
// the development node search decide what the host is shown. ctest runs every test in a process of
// its own, so each test starts its own host.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"

namespace pc::hostsim {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAppVersionPath = "/app-version";

// The defaults describe an answer the library accepts: platform 4 is the one it asks for, and the
// address is absolute https. A test changes only the part it is about.
std::string VersionAnswer(const std::string& version, int platform = 4, bool force = false,
                          const std::string& downloadUrl = "https://127.0.0.1/pkg") {
  return nlohmann::json{{"code", 0},
                        {"message", "ok"},
                        {"data",
                         {{"platform", platform},
                          {"version", version},
                          {"updateInfo", "notes"},
                          {"downloadUrl", downloadUrl},
                          {"forceUpdate", force},
                          {"openWeb", false},
                          {"markets", nlohmann::json::array()},
                          {"fileMd5", ""}}}}
      .dump();
}

// Counts matches that do not overlap. The search moves on by the length of what, so what must not
// be empty.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class AppVersionThroughTheLibrary : public ::testing::Test {
 protected:
  // The version given here is what the host reports about itself, and the one the node's answer is
  // measured against. The node uses a fixed port, so two of these hosts cannot run side by side;
  // the port is named in the failure for that reason.
  void StartHost(const std::string& appVer) {
    HostOptions o;
    o.appVer = appVer;
    std::string err;
    host_ = SignedInHost::StartOnFixedPort(o, &err);
    ASSERT_EQ(err, "") << "port " << kNodeSearchPort;
  }

  void AnswerVersion(const std::string& version, int platform = 4) {
    host_->node().discovery().routes().Script("GET", kAppVersionPath, {200, VersionAnswer(version, platform)});
  }

  // A call must deliver exactly one envelope. If none arrives, an empty one is returned, so the
  // test reports the failure and does not read the front of an empty list.
  Envelope GetLastVersion(const std::string& params, const std::string& tId = "t-ver") {
    auto r = host_->lib().CallAsync("AppGetLastVersion", params.c_str(), host_->Ctx(tId).c_str());
    EXPECT_EQ(r.envelopes.size(), 1u) << r.returned;
    return r.envelopes.empty() ? Envelope{} : r.envelopes.front();
  }

  Envelope AckPrompt(const std::string& params) {
    auto r = host_->lib().CallAsync("AppAckUpdatePrompt", params.c_str(), host_->Ctx("t-ack").c_str());
    EXPECT_EQ(r.envelopes.size(), 1u) << r.returned;
    return r.envelopes.empty() ? Envelope{} : r.envelopes.front();
  }

  // Counts what reached the node, which is how a test tells a fetched answer from a kept one.
  size_t VersionRequests() { return host_->node().discovery().log().CountPath(kAppVersionPath); }

  std::unique_ptr<SignedInHost> host_;
};

TEST_F(AppVersionThroughTheLibrary, TheCallsAndTriggersAreNoLongerStandIns) {
  StartHost("1.2.3");
  // 1.2.10 is newer than 1.2.3 only when the parts are compared as numbers; compared as text it
  // would come first.
  AnswerVersion("1.2.10");
  const Envelope shown = GetLastVersion(R"({"refresh":true})");
  ASSERT_EQ(shown.code(), 0) << shown.text;
  const auto view = nlohmann::json::parse(shown.data());
  EXPECT_EQ(view["version"], "1.2.10");
  EXPECT_EQ(view["forceUpdate"], false);
  EXPECT_FALSE(view.contains("markets")) << "an empty list is left out";
  // This has to be read before the sign-in, while the version request is still the last one in the
  // log.
  const auto request = host_->node().discovery().log().Snapshot().back();
  EXPECT_EQ(request.Header("X-App-Platform").value_or(""), "4");
  EXPECT_EQ(request.Header("X-App-Version").value_or(""), "1.2.3");

  // A sign-in schedules one registration pass 5 s later.
  ASSERT_EQ(host_->SignIn("acc-1"), "");
  const std::string line = "pushRegister try reason=timer:loginSuccess";
  // The limit is far above the 5 seconds of the schedule, so a slow machine does not fail the
  // test; the wait ends as soon as the line appears.
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return host_->LogText().find(line) != std::string::npos; }, 60s));
  EXPECT_EQ(Occurrences(host_->LogText(), line), 1u);
  // The pass runs but sends nothing, because there is no registration id yet.
  EXPECT_NE(host_->LogText().find(line + " need=false why=noRegId nodeCount=1"), std::string::npos);

  // Reporting life-cycle value 2 is what starts the background pass.
  EXPECT_EQ(host_->lib().CallText("SetAppLifeCycleSync", "2", "t-bg"), "");
  ASSERT_TRUE(SignedInHost::WaitUntil(
      [&] { return host_->LogText().find("pushRegister try reason=background") != std::string::npos; }, 30s));
  EXPECT_NE(host_->LogText().find("pushRegister background trigger"), std::string::npos);

  // A sign-out clears the node's record and schedules a pass.
  ASSERT_EQ(host_->SignOut(), "");
  // The schedule line is waited for first; the clear line is then expected to be in the log
  // already.
  ASSERT_TRUE(SignedInHost::WaitUntil(
      [&] { return host_->LogText().find("pushRegister schedule reason=logout") != std::string::npos; }, 30s));
  EXPECT_NE(host_->LogText().find("pushRegister clear succ reason=logout nodeId=n1"), std::string::npos);
}

// The host opens the download address it is shown: an answer (or a proxy) naming anything but an
// absolute https address shows "" in its place, and the log names only the scheme.
TEST_F(AppVersionThroughTheLibrary, OnlyAnHttpsDownloadAddressIsShownAndNoRefusedOneIsLogged) {
  StartHost("1.2.3");
  // The scheme is the part the log may show. A relative address has none and is reported as
  // "none".
  const struct {
    std::string address, scheme;
  } refused[] = {
      {"http://127.0.0.1/pkg-plain.dmg", "http"},
      {"file:///etc/passwd-probe", "file"},
      {"javascript:alert(1337)", "javascript"},
      {"downloads/pkg-relative.dmg", "none"},
  };
  for (const auto& r : refused) {
    host_->node().discovery().routes().Script("GET", kAppVersionPath, {200, VersionAnswer("1.2.10", 4, false, r.address)});
    const Envelope e = GetLastVersion(R"({"refresh":true})");
    ASSERT_EQ(e.code(), 0) << e.text;
    const auto view = nlohmann::json::parse(e.data());
    // The member has to be present and empty: the update itself is still shown, only without an
    // address to open.
    ASSERT_TRUE(view.contains("downloadUrl")) << r.address;
    EXPECT_EQ(view["downloadUrl"], "") << r.address;
    EXPECT_EQ(view["version"], "1.2.10");
    // The log is written apart from the answer, so the warning is waited for and not read at once.
    const std::string warning = "app-version download address refused scheme=" + r.scheme;
    EXPECT_TRUE(SignedInHost::WaitUntil([&] { return host_->LogText().find(warning) != std::string::npos; }, 10s))
        << warning;
  }
  const std::string https = "https://127.0.0.1/pkg-signed.dmg";
  host_->node().discovery().routes().Script("GET", kAppVersionPath, {200, VersionAnswer("1.2.10", 4, false, https)});
  const Envelope shown = GetLastVersion(R"({"refresh":true})", "t-https");
  EXPECT_EQ(nlohmann::json::parse(shown.data())["downloadUrl"], https) << shown.text;

  // Every answer's record is written before the scan.
  ASSERT_TRUE(SignedInHost::WaitUntil(
      [&] { return Occurrences(host_->LogText(), "api-call AppGetLastVersion resp ok") >= 5; }, 10s));
  // The five records are the four refused addresses and the https one. Scanning earlier could pass
  // merely because a line had not been written yet.
  const std::string logs = host_->LogText();
  for (const auto& r : refused) EXPECT_EQ(logs.find(r.address), std::string::npos) << r.address;
}

TEST_F(AppVersionThroughTheLibrary, OnlyANewerVersionIsShownAndAFreshAnswerIsKeptFiveMinutes) {
  StartHost("1.2.3");
  AnswerVersion("1.2.10");
  EXPECT_EQ(nlohmann::json::parse(GetLastVersion(R"({"refresh":true})").data())["version"], "1.2.10");
  // The node now offers the version that is already running. That is no update, and no update is a
  // success with an empty object, not an error.
  AnswerVersion("1.2.3");
  const Envelope same = GetLastVersion(R"({"refresh":true})");
  EXPECT_EQ(same.code(), 0);
  EXPECT_EQ(same.data(), "{}");
  // The count is taken after both refreshes, so a later request can only come from the two calls
  // below. Asking as the user does not go past the kept answer; refresh does.
  const size_t asked = VersionRequests();
  EXPECT_EQ(GetLastVersion(R"({"fromUser":true})").data(), "{}");
  EXPECT_EQ(GetLastVersion("not json").data(), "{}") << "undecodable parameters count as defaults";
  EXPECT_EQ(VersionRequests(), asked) << "a second call within five minutes sends nothing";
}

TEST_F(AppVersionThroughTheLibrary, TwoRefreshesWhileTheAnswerIsHeldFetchOnce) {
  StartHost("1.2.3");
  // Lets the test hold the node's answer: arrived says that the request has come in, open lets the
  // reply go. Both are read and written under mu, because the handler runs on another thread.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool arrived = false;
    bool open = false;
  };
  // The handler shares ownership, so the gate lives as long as the route that uses it.
  auto gate = std::make_shared<Gate>();
  host_->node().discovery().routes().Handle("GET", kAppVersionPath, [gate](const devnode::NodeRequest&) {
    std::unique_lock lock(gate->mu);
    gate->arrived = true;
    gate->cv.notify_all();
    // The wait gives up the lock, so the test can set open. Its time limit keeps a failed test
    // from holding the node for ever.
    gate->cv.wait_for(lock, 30s, [&] { return gate->open; });
    return devnode::NodeResponse::Json(200, VersionAnswer("1.3.0"));
  });
  // The async policy is needed: a deferred call would start only at get(), and the wait for
  // arrived below would run out.
  auto first = std::async(std::launch::async, [&] { return GetLastVersion(R"({"refresh":true})", "t-first"); });
  {
    std::unique_lock lock(gate->mu);
    // Once the request is at the node, the first refresh is surely under way, so the second call
    // cannot get ahead of it.
    ASSERT_TRUE(gate->cv.wait_for(lock, 30s, [&] { return gate->arrived; }));
  }
  // The gate is still closed here, so the call has to be answered at once and cannot wait for the
  // first fetch.
  const Envelope second = GetLastVersion(R"({"refresh":true})", "t-second");
  {
    // The gate opens before the second answer is checked, so the first call can finish whatever
    // the checks find.
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  EXPECT_EQ(second.code(), 50170) << second.text;
  EXPECT_EQ(second.strCode(), "err_ver_checking");
  const Envelope answered = first.get();
  EXPECT_EQ(nlohmann::json::parse(answered.data())["version"], "1.3.0") << answered.text;
  // One request for two refreshes: the second was turned away without asking the node.
  EXPECT_EQ(VersionRequests(), 1u);
}

TEST_F(AppVersionThroughTheLibrary, RefusedOrUnusableAnswersAreNoUpdateWithAWarning) {
  StartHost("1.2.3");
  struct Case {
    devnode::ScriptedAnswer answer;
    std::string warning;
  };
  // Each answer is paired with the start of the log line it must cause. The third carries code 0
  // and is still refused, so the HTTP status counts on its own. The fourth offers a much newer
  // version, which leaves the platform as the only reason to drop it.
  const Case cases[] = {
      {{401, R"({"code":7,"message":"no"})"}, "app-version auth http=401 code=7"},
      {{403, R"({"code":8,"message":"no"})"}, "app-version auth http=403 code=8"},
      {{429, R"({"code":0,"message":"slow down"})"}, "app-version rate limited http=429"},
      {{200, VersionAnswer("9.9.9", 2)}, "app-version platform mismatch got=2 want=4"},
      {{200, R"({"code":0,"message":"ok","data":null})"}, "app-version failed: empty data"},
  };
  for (const auto& c : cases) {
    host_->node().discovery().routes().Script("GET", kAppVersionPath, c.answer);
    // Refresh makes each case ask the node again and not reuse an earlier result. Even a user who
    // asked gets a plain "no update"; the reason goes to the log only.
    const Envelope e = GetLastVersion(R"({"refresh":true,"fromUser":true})");
    EXPECT_EQ(e.code(), 0) << c.warning << ": " << e.text;
    EXPECT_EQ(e.data(), "{}") << c.warning;
    EXPECT_TRUE(SignedInHost::WaitUntil([&] { return host_->LogText().find(c.warning) != std::string::npos; }, 10s))
        << c.warning;
  }
  EXPECT_TRUE(SignedInHost::WaitUntil(
      [&] { return host_->LogText().find("app-version fetch err=") != std::string::npos; }, 10s));
}

TEST_F(AppVersionThroughTheLibrary, AServerRefusingThisVersionForcesTheUpdateDespiteADismissal) {
  StartHost("1.2.3");
  AnswerVersion("1.2.10");
  // The version is trimmed before it is remembered, so it matches the 1.2.10 the node offers next.
  EXPECT_EQ(AckPrompt(R"({"version":" 1.2.10 "})").data(), "{}");
  EXPECT_EQ(GetLastVersion(R"({"refresh":true})").data(), "{}") << "dismissed for 24 hours";
  // A user who asks sees the update despite the dismissal. No refresh is needed, because the call
  // before has just fetched the answer.
  EXPECT_EQ(nlohmann::json::parse(GetLastVersion(R"({"fromUser":true})").data())["version"], "1.2.10");

  devnode::LoginAnswer refused;
  refused.kind = devnode::LoginAnswer::Kind::Code;
  refused.code = 2001;
  refused.str_code = "APP_VERSION_UNAVAILABLE";
  refused.message = "update required";
  // The next sign-in is refused with the code that says this version is no longer accepted.
  host_->node().auth().ScriptLogin({refused});
  const std::string params = R"({"taskId":"task-x","email":"user@example.com","password":"Pw-host-secret"})";
  auto r = host_->lib().CallAsync("AuthLoginByPassword", params.c_str(), host_->Ctx("task-x").c_str());
  ASSERT_EQ(r.envelopes.size(), 1u);
  // The sign-in still fails with its own error; the update notice comes separately, as an event.
  EXPECT_NE(r.envelopes.front().code(), 0);

  // The filter accepts the first event of that name, so the checks on its contents below decide
  // whether it is the right one.
  auto event = host_->WaitForEventWhere("OnAppVersionUpdate", [](const Envelope&) { return true; }, 30s);
  ASSERT_TRUE(event) << "no OnAppVersionUpdate";
  EXPECT_EQ(event->code(), 0);
  const auto view = nlohmann::json::parse(event->data());
  EXPECT_EQ(view["version"], "1.2.10");
  // The scripted answer says false, so the true comes from the refusal. It also outweighs the
  // dismissal made above.
  EXPECT_EQ(view["forceUpdate"], true);
}

TEST_F(AppVersionThroughTheLibrary, UncheckableVersionsAndBadAcknowledgementsAreAnsweredPlainly) {
  // The suffix keeps the version from being read as numbers, so there is nothing to compare the
  // node's 9.0.0 with, and even a refresh by the user answers "no update".
  StartHost("1.2.3-beta");
  AnswerVersion("9.0.0");
  EXPECT_EQ(GetLastVersion(R"({"refresh":true,"fromUser":true})").data(), "{}");
  EXPECT_EQ(VersionRequests(), 0u) << "a version that does not parse is never checked";
  EXPECT_TRUE(SignedInHost::WaitUntil(
      [&] { return host_->LogText().find("app-version skip platform=4 ver=1.2.3-beta") != std::string::npos; }, 10s));

  // A blank, missing or non-text version and undecodable text all get the same argument error.
  // AppGetLastVersion is more lenient and treats undecodable parameters as defaults, but an
  // acknowledgement without a version has nothing to dismiss.
  for (const char* params : {R"({"version":"  "})", R"({})", "not json", R"({"version":5})"}) {
    const Envelope e = AckPrompt(params);
    EXPECT_EQ(e.code(), 50110) << params << ": " << e.text;
    EXPECT_EQ(e.strCode(), "err_args") << params;
  }
}

}  // namespace
}  // namespace pc::hostsim
