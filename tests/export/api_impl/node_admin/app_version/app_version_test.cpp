// The app-version check on a fake clock and the real shared store, with the node search replaced
// by a scripted fetch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "engine_fake.h"
#include "export/api_impl/node_admin/app_version/app_version_check.h"
#include "export/api_impl/node_admin/app_version/app_version_ops.h"
#include "export/api_impl/node_admin/app_version/version_compare.h"
#include "listener_fakes.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timer/fake_clock.h"

namespace pc::api_impl::app_version {
namespace {

using namespace std::chrono_literals;
using discovery::AppVersionData;

// Parts are compared as numbers, so 1.2.3 sorts before 1.2.10 although plain text order would put
// it after. A side that does not parse makes the result 0, the same as equal, so a caller cannot
// tell the two apart. Leading zeros are accepted, but surrounding spaces are not trimmed here.
TEST(VersionCompareTest, OnlyThreeDecimalPartsParseAndCompareNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.10", -1}, {"1.2.10", "1.2.3", 1}, {"1.2.3", "1.2.3", 0},  {"2.0.0", "1.99.99", 1},
      {"0.0.1", "0.1.0", -1},  {"1.2", "1.2.10", 0},   {"1.2.3-beta", "9.0.0", 0}, {"1.2.3.4", "9.0.0", 0},
      {"1..3", "9.0.0", 0},    {" 1.2.3", "9.0.0", 0}, {"1.2.+3", "9.0.0", 0},   {"1.2.x", "9.0.0", 0},
      {"", "1.0.0", 0},        {"01.2.3", "1.2.4", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(compareThreePartVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// The scripted node search: counts fetches, can hold them, answers `answer` or `failure`.
struct FakeSearch {
  // Guards the fields below while a fetch may run on another thread. Tests read or write them
  // without it only where no fetch is in progress.
  std::mutex mu;
  std::condition_variable cv;
  int fetches = 0;
  bool hold = false;
  // Platform is overwritten with the number asked for on each fetch, so the 4 here matters only as
  // a placeholder.
  AppVersionData answer{4, "1.3.0", "notes", "https://dl", false, false, {}, ""};
  // When set, it wins over `answer`.
  errs::Error failure;
  int lastPlatform = 0;
  std::string lastVersion;
  std::optional<std::chrono::steady_clock::time_point> lastDeadline;

  // The returned function captures `this`, so this object must outlive every checker built on it.
  AppVersionFetch Fetch() {
    return [this](const transport::CallCtx& ctx, int platform,
                  std::string_view version) -> std::expected<AppVersionData, errs::Error> {
      std::unique_lock lock(mu);
      ++fetches;
      lastPlatform = platform;
      lastVersion = std::string(version);
      lastDeadline = ctx.deadline;
      // Wakes a test that waits for the fetch to have begun. It comes before the wait below,
      // otherwise a held fetch could not be noticed.
      cv.notify_all();
      // The wait releases `mu`, so a test can read the counters and clear `hold` meanwhile. The 30
      // s bound lets a test that forgets to clear it go on instead of hanging.
      cv.wait_for(lock, 30s, [&] { return !hold; });
      // Read after the wait, so a test can decide the outcome while the fetch is already held.
      if (failure) return std::unexpected(failure);
      AppVersionData a = answer;
      a.Platform = platform;
      return a;
    };
  }
  int Fetches() {
    std::lock_guard lock(mu);
    return fetches;
  }
};

class AppVersionCheckTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    i18n::SetCurrentLanguage("en-US");
  }
  // The checker asks for the running app through a callback, so Running() changes what an existing
  // checker sees. The callback locks because a check may run on another thread.
  std::shared_ptr<AppVersionChecker> Checker(std::string plat = "macOS", std::string ver = "1.2.3") {
    AppVersionCheckerOptions o;
    o.fetch = search_.Fetch();
    o.runningApp = [this] {
      std::lock_guard lock(appMu_);
      return app_;
    };
    app_ = {std::move(plat), std::move(ver)};
    return std::make_shared<AppVersionChecker>(o);
  }
  void Running(std::string plat, std::string ver) {
    std::lock_guard lock(appMu_);
    app_ = {std::move(plat), std::move(ver)};
  }

  // Declared before the scope that installs it, so it is built first and destroyed last. Advance
  // drives the age of the cached answer in these tests, JumpWall the age of a dismissal.
  std::shared_ptr<timer::FakeClock> clock_ = timer::FakeClock::Make();
  timer::ScopedDefaultClock scopedClock_{clock_};
  FakeSearch search_;
  std::mutex appMu_;
  RunningApp app_;
};

TEST_F(AppVersionCheckTest, OnlyMobileAndDesktopPlatformsWithAThreePartVersionAreChecked) {
  struct Case {
    const char* plat;
    const char* ver;
    int platformAsked;  // 0: not checked
  };
  // The row with spaces around 1.2.3 shows that the running version is trimmed before it is
  // parsed, unlike in the bare comparison.
  const Case cases[] = {
      {"iOS", "1.2.3", 1},   {"android", "1.2.3", 2}, {"Windows", "1.2.3", 3}, {"macOS", " 1.2.3 ", 4},
      {"web", "1.2.3", 0},   {"Linux", "1.2.3", 0},   {"", "1.2.3", 0},        {"macOS", "1.2", 0},
      {"macOS", "1.2.3-beta", 0},
  };
  for (const auto& c : cases) {
    auto checker = Checker(c.plat, c.ver);
    const int before = search_.Fetches();
    // Skipping the cache makes every checked row reach the fetch, so the recorded platform and
    // version belong to this row.
    auto got = checker->loadWorkerAppVersion(/*skipCache=*/true);
    // An unchecked app is a success holding no answer, not an error.
    ASSERT_TRUE(got) << c.plat;
    if (c.platformAsked == 0) {
      EXPECT_FALSE(got->has_value()) << c.plat << " " << c.ver;
      EXPECT_EQ(search_.Fetches(), before) << c.plat << " " << c.ver;
      continue;
    }
    EXPECT_EQ(search_.lastPlatform, c.platformAsked) << c.plat;
    EXPECT_EQ(search_.lastVersion, "1.2.3");
  }
  EXPECT_FALSE(EntriesWith("app-version skip platform=5 ver=1.2.3").empty());
}

TEST_F(AppVersionCheckTest, AnAnswerIsKeptFiveMinutesPerPlatformAndTheFetchHasItsOwnDeadline) {
  auto checker = Checker();
  // Taken from the real steady clock, because the deadline is real time even though the cache runs
  // on the fake clock. A 20 s budget must end no later than 20 s after the call returns; the lower
  // bound leaves a second of slack.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(checker->loadWorkerAppVersion(false));
  ASSERT_TRUE(search_.lastDeadline);
  EXPECT_GE(*search_.lastDeadline, before + 19s);
  EXPECT_LE(*search_.lastDeadline, std::chrono::steady_clock::now() + 20s);

  // The first answer is 4:59 old and still serves. The refresh that follows stores a new answer
  // and restarts its age, so the later 5 min advance makes that one exactly five minutes old,
  // which already counts as expired.
  clock_->Advance(4min + 59s);
  ASSERT_TRUE(checker->loadWorkerAppVersion(false));
  EXPECT_EQ(search_.Fetches(), 1);
  ASSERT_TRUE(checker->loadWorkerAppVersion(true));
  EXPECT_EQ(search_.Fetches(), 2) << "refresh skips the cache";
  clock_->Advance(5min);
  ASSERT_TRUE(checker->loadWorkerAppVersion(false));
  EXPECT_EQ(search_.Fetches(), 3) << "five minutes old";
  Running("iOS", "1.2.3");
  ASSERT_TRUE(checker->loadWorkerAppVersion(false));
  EXPECT_EQ(search_.Fetches(), 4) << "another platform's answer is not used";
}

TEST_F(AppVersionCheckTest, ASecondCheckWhileOneFetchesIsRefusedAndAFailedFetchIsNoAnswer) {
  auto checker = Checker();
  // Set before the thread starts, so the first fetch is sure to see it.
  search_.hold = true;
  auto first = std::async(std::launch::async, [&] { return checker->loadWorkerAppVersion(true); });
  {
    std::unique_lock lock(search_.mu);
    // Goes on only once the first fetch is inside the fake; a second check made earlier might
    // become the running one itself.
    ASSERT_TRUE(search_.cv.wait_for(lock, 30s, [&] { return search_.fetches == 1; }));
  }
  // The second check is refused whether or not it may use the cache: it neither waits for the
  // running fetch nor shares its answer.
  for (bool skip : {true, false}) {
    auto second = checker->loadWorkerAppVersion(skip);
    ASSERT_FALSE(second);
    EXPECT_EQ(errcode::CallbackError(second.error()).code, errcode::kVerChecking);
    EXPECT_EQ(errcode::CallbackError(second.error()).str_code, "err_ver_checking");
  }
  {
    // Both fields change under one lock, so the held fetch finds the failure as soon as it is let
    // go.
    std::lock_guard lock(search_.mu);
    search_.hold = false;
    search_.failure = errs::New("app-version failed: http=429");
  }
  search_.cv.notify_all();
  auto answered = first.get();
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered->has_value()) << "a failed fetch reads as no update";
  EXPECT_FALSE(EntriesWith("app-version fetch err=app-version failed: http=429").empty());

  // The first call has returned, so no fetch is reading this field.
  search_.failure = nullptr;
  // The cache is allowed here on purpose: had the failure been stored as "no update", this call
  // would return an empty answer.
  auto again = checker->loadWorkerAppVersion(false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value()) << "the failure was neither cached nor left the fetch marked running";
  // The held fetch and this last one; the two refused checks did not reach the search.
  EXPECT_EQ(search_.Fetches(), 2);
}

TEST_F(AppVersionCheckTest, ADismissalQuietsThatVersionForADayUnlessForcedOrAsked) {
  auto checker = Checker("macOS", "1.2.3");
  // The version is trimmed before it is stored, so it matches the server's text later.
  ASSERT_EQ(checker->savePrompt(" 2.0.0 "), nullptr);
  AppVersionPromptRec stored;
  ASSERT_EQ(kv::GetJSON(kv::kScopeAppVer, kPromptKey, stored), nullptr);
  EXPECT_EQ(stored.version, "2.0.0");

  const auto answerOf = [](const char* version, bool force) {
    return std::optional<AppVersionData>(AppVersionData{4, version, "", "", force, false, {}, ""});
  };
  struct Case {
    const char* what;
    const char* version;
    bool serverForce, userAsked, forced;
    bool shown;
  };
  // The dismissal hides only its own version, and any one of the three flags overrides it. The
  // last two rows show the stronger rule: a version not newer than the running 1.2.3 stays hidden
  // even with all three flags set.
  const Case cases[] = {
      {"dismissed version", "2.0.0", false, false, false, false},
      {"the user asked", "2.0.0", false, true, false, true},
      {"the server forces", "2.0.0", true, false, false, true},
      {"a server refused this version", "2.0.0", false, false, true, true},
      {"a newer version", "2.0.1", false, false, false, true},
      {"the running version", "1.2.3", true, true, true, false},
      {"an older version", "1.2.2", false, true, false, false},
  };
  // The same table must hold in each phase, as only the wall clock moves between them.
  const auto run = [&](const char* phase) {
    for (const auto& c : cases) {
      auto view = checker->presentAppVersion(answerOf(c.version, c.serverForce), c.userAsked, c.forced);
      EXPECT_EQ(view.has_value(), c.shown) << phase << ": " << c.what;
      // A forced call marks the view as forced even where the server's answer did not.
      if (view && c.forced) {
        EXPECT_TRUE(view->forceUpdate) << c.what;
      }
    }
  };
  run("just dismissed");
  clock_->JumpWall(23h + 59min);
  run("a day not yet over");
  // The wall clock now stands 24h01m before the dismissal. A negative age still counts as within
  // the day, so the version stays quiet.
  clock_->JumpWall(-48h);
  run("dismissed in the future (clock set back)");
  // From -24h01m this lands at exactly 24h after the dismissal, the first moment at which the
  // version is shown again.
  clock_->JumpWall(48h + 1min);
  EXPECT_TRUE(checker->presentAppVersion(answerOf("2.0.0", false), false, false)) << "a day later";

  // A record that cannot be read counts as no dismissal, so a damaged store cannot hide an update.
  ASSERT_EQ(kv::PutBytes(kv::kScopeAppVer, kPromptKey, "{not json"), nullptr);
  EXPECT_TRUE(checker->presentAppVersion(answerOf("2.0.0", false), false, false)) << "unreadable record";
}

TEST_F(AppVersionCheckTest, TheViewCopiesTheAnswer) {
  auto checker = Checker();
  AppVersionData a{4, "1.3.0", "notes", "https://dl", false, true, {"m1"}, "abc"};
  auto view = checker->presentAppVersion(a, true, false);
  ASSERT_TRUE(view);
  // Compared as text, so member names and their order are part of the contract with the host. The
  // platform number is not passed on.
  EXPECT_EQ(jsonx::Write(*view),
            R"({"version":"1.3.0","updateInfo":"notes","downloadUrl":"https://dl","forceUpdate":false,)"
            R"("openWeb":true,"markets":["m1"],"fileMd5":"abc"})");
}

// The host opens the download address as it is: only an absolute https address is handed on, any
// other is answered as "" (the key kept) with a warning that names the scheme, never the address.
TEST_F(AppVersionCheckTest, OnlyAnAbsoluteHttpsDownloadAddressIsHandedOn) {
  auto checker = Checker();
  // The address is trimmed but otherwise keeps its case, while the scheme in the warning is
  // lowercased. "none" stands for an address without a scheme, "invalid" for one whose text before
  // the colon cannot be a scheme, such as 1ab, which starts with a digit.
  const struct {
    const char* address;
    const char* shown;
    const char* scheme;  // named by the warning; "" = no warning
  } cases[] = {
      {"https://dl.example/pkg.dmg", "https://dl.example/pkg.dmg", ""},
      {"HTTPS://dl.example/pkg?v=2", "HTTPS://dl.example/pkg?v=2", ""},
      {" https://dl.example/pkg ", "https://dl.example/pkg", ""},
      {"", "", ""},
      {"http://dl.example/pkg.dmg", "", "http"},
      {"file:///etc/passwd", "", "file"},
      {"javascript:alert(1)", "", "javascript"},
      {"JavaScript:alert(2)", "", "javascript"},
      {"/downloads/pkg.dmg", "", "none"},
      {"dl.example/pkg.dmg", "", "none"},
      {"https:///pkg", "", "https"},
      {"https://dl.example/p kg", "", "https"},
      {"https:", "", "https"},
      {"1ab:x", "", "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A new capture per row, so the warning count below belongs to this address alone.
    listener_test::LogCapture logs;
    AppVersionData a{4, "1.3.0", "notes", c.address, false, false, {}, ""};
    auto view = checker->presentAppVersion(a, true, false);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->downloadUrl, c.shown);
    EXPECT_NE(jsonx::Write(*view).find(std::string(R"("downloadUrl":")") + c.shown + "\""), std::string::npos);
    const auto warnings = logs.Matching("app-version download address refused");
    // Checks every captured message, not just the warning, when an address was given but refused.
    if (*c.shown == '\0' && *c.address != '\0') {
      for (const auto& message : logs.Messages()) EXPECT_EQ(message.find(c.address), std::string::npos) << message;
    }
    if (*c.scheme == '\0') {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, vylog::Level::Warn);
    EXPECT_NE(warnings[0].second.find(std::string("scheme=") + c.scheme), std::string::npos) << warnings[0].second;
  }
}

// Uses the process-wide checker in place of a local one, because notifyAppVersionUpdate takes no
// checker. SetUp replaces it with one on the scripted search, and TearDown must put the default
// back.
class AppVersionEventTest : public AppVersionCheckTest {
 protected:
  void SetUp() override {
    AppVersionCheckTest::SetUp();
    AppVersionCheckerOptions o;
    o.fetch = search_.Fetch();
    o.runningApp = [] { return RunningApp{"macOS", "1.2.3"}; };
    resetProcessAppVersionChecker(o);
    core_->Inst()->adoptAppListener(listener_);
  }
  void TearDown() override {
    // Drains queued events before the checker is reset. The reset has to happen before this
    // fixture is destroyed, since the checker's fetch points into `search_`.
    listener_test::Drain({core_->Inst()});
    resetProcessAppVersionChecker();
    AppVersionCheckTest::TearDown();
  }
  // Drains first so that queued events have reached the listener. The count covers the whole test
  // so far, not just the last notification.
  size_t UpdateEvents() {
    listener_test::Drain({core_->Inst()});
    size_t n = 0;
    for (const auto& e : listener_->Events()) n += e.name == "OnAppVersionUpdate";
    return n;
  }

  listener_test::ActiveCoreScope active_;
  core::CorePtr core_ = listener_test::MakeCore("n1", "a1");
  std::shared_ptr<listener_test::RecordingListener> listener_ = std::make_shared<listener_test::RecordingListener>();
};

TEST_F(AppVersionEventTest, TheUpdateEventReachesOnlyAnActiveCoresListener) {
  // The check five seconds after start-up, before any core is active: nothing is held for later.
  notifyAppVersionUpdate(false);
  EXPECT_EQ(search_.Fetches(), 1);
  active_.Set(core_);
  EXPECT_EQ(UpdateEvents(), 0u);

  // Dismisses the version the scripted search offers, so the unforced notification below has
  // nothing to show.
  ASSERT_EQ(processAppVersionChecker()->savePrompt("1.3.0"), nullptr);
  notifyAppVersionUpdate(false);
  EXPECT_EQ(UpdateEvents(), 0u) << "dismissed";
  notifyAppVersionUpdate(true);
  ASSERT_EQ(UpdateEvents(), 1u);
  // The payload says forceUpdate true though the scripted answer says false: the `true` passed to
  // the notification sets it. The empty market list and MD5 are left out, while openWeb is written
  // even when false.
  const auto events = listener_->Events();
  EXPECT_EQ(events.back().payload,
            R"({"version":"1.3.0","updateInfo":"notes","downloadUrl":"https://dl","forceUpdate":true,"openWeb":false})");
}

}  // namespace
}  // namespace pc::api_impl::app_version
