/*
 * Covers the provider that plays back a configured script, from its text form to the events it
 * reports. parseFixedConfig turns text made of key=value parts into a FixedConfig or an error, and
 * FixedProvider carries it out with delays on the dispatcher. The provider's calls are made on the
 * dispatcher thread through onMain, the test clock is advanced, and a Recorder keeps the reported
 * events as short texts in their order of arrival.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "location/core/fixed_config.h"
#include "location/core/fixed_provider.h"
#include "location_test_support.h"

namespace vyloc::testing {
namespace {

TEST(FixedConfigText, ReadsEveryKey) {
  FixedConfig all;
  all.servicesEnabled = false;
  all.status = kAuthorizedAlways;
  all.authAnswer = AuthAnswer::kDeny;
  all.authDelay = 150ms;
  // The second fix has a negative accuracy, which the parser accepts, so a script can contain a
  // fix that is not valid.
  all.fixes = {{52.52, 13.405, 25}, {-33.9, 151.2, -1}};
  all.fixDelay = 200ms;
  // Zero is a real error code and not the absence of one: a script with error=0 does report a
  // failure.
  all.errorCode = 0;
  FixedConfig granted;
  granted.authAnswer = AuthAnswer::kGrant;
  struct Row {
    std::string text;
    FixedConfig expected;
  };
  for (const Row& row :
       {Row{"", FixedConfig{}}, Row{" ; ;", FixedConfig{}}, Row{"auth=grant", granted},
        Row{"services=off;status=3;auth=deny;auth_delay_ms=150;fixes=52.52,13.405,25/-33.9,151.2,-1;"
            "fix_delay_ms=200;error=0",
            all},
        Row{" services = off ; status=3; auth=deny;auth_delay_ms=150 ;fixes= 52.52, 13.405 ,25/-33.9,151.2,-1 ;"
            "fix_delay_ms=200;error=0;",
            all}}) {
    SCOPED_TRACE(row.text);
    auto parsed = parseFixedConfig(row.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(*parsed == row.expected);
  }
}

TEST(FixedConfigText, RefusesWhatItDoesNotUnderstand) {
  // Numbers must be complete and in range: a latitude of 91, a longitude of 181 and a delay of
  // 86400001 ms, one more than a day has, are refused. A fix needs exactly three finite numbers, a
  // slash must be followed by another fix, and unknown keys, repeated keys and a key without a
  // value are errors rather than being ignored.
  for (const char* text :
       {"services=maybe", "status=5", "status=-1", "status=x", "status=", "auth=yes", "auth_delay_ms=-1",
        "fix_delay_ms=86400001", "fix_delay_ms=1.5", "fixes=91,0,1", "fixes=0,181,1", "fixes=1,2",
        "fixes=1,2,3,4", "fixes=nan,2,3", "fixes=1,inf,3", "fixes=1,2,3/", "fixes=", "error=-1", "error=2x",
        "colour=blue", "status=1;status=2", "status"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseFixedConfig(text).has_value());
  }
}

// Records what a provider reports.
class Recorder final : public ProviderEvents {
 public:
  std::vector<std::string> events;
  Provider* stopOnFailure = nullptr;  // acts like a coordinator ending the request

  void onAuthorizationChanged(int32_t status) override { events.push_back("status " + std::to_string(status)); }
  void onLocations(std::span<const Fix> batch) override {
    std::string text = "fixes";
    // Keeps only the whole part of the latitude, so the fixes 1,0,5 and 2,0,-1 in one batch read
    // as "fixes 1 2".
    for (const Fix& f : batch) text += " " + std::to_string(static_cast<int>(f.latitude));
    events.push_back(text);
  }
  void onFailure(ProviderError error) override {
    events.push_back("failure " + std::to_string(error.code));
    // Calls back into the provider while it is still in the middle of reporting, so the provider
    // has to notice that its updates have ended.
    if (stopOnFailure) stopOnFailure->stopUpdates();
  }
};

class FixedProviderTest : public ::testing::Test {
 protected:
  // Ends the thread while the provider and the recorder still exist. Members are destroyed in
  // reverse order, so without this both would be gone while the dispatcher could still run a task
  // that uses them.
  void TearDown() override { dispatcher.reset(); }

  // No text means no configuration, with services off. An empty text is different: it gives the
  // default configuration, in which services are on.
  FixedProvider& make(std::optional<std::string> text) {
    std::optional<FixedConfig> config;
    if (text) config = parseFixedConfig(*text).value();
    provider = std::make_unique<FixedProvider>(*dispatcher, config);
    provider->setEvents(&recorder);
    return *provider;
  }
  void onMain(std::function<void()> fn) { onDispatcher(*dispatcher, fn); }
  // The thread does not notice a manual clock moving, so it is woken and then waited for before
  // the test looks at the events.
  void advance(Duration d) {
    clock->advance(d);
    dispatcher->wake();
    settle(*dispatcher);
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Must stay below clock, since this initializer uses it and members are initialised in the order
  // of their declaration.
  std::unique_ptr<Dispatcher> dispatcher = [this] {
    auto d = std::make_unique<Dispatcher>(clock);
    d->start();
    return d;
  }();
  Recorder recorder;
  std::unique_ptr<FixedProvider> provider;
};

TEST_F(FixedProviderTest, WithoutAConfigurationServicesAreOffAndNothingIsEverReported) {
  FixedProvider& p = make(std::nullopt);
  EXPECT_FALSE(p.servicesEnabled());
  onMain([&] {
    p.requestWhenInUseAuthorization();
    p.startUpdates();
  });
  // A whole day passes on the test clock, so even a long delay would have come due.
  advance(24h);
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(FixedProviderTest, AnswersTheAuthorisationQuestionAfterItsDelay) {
  struct Row {
    const char* text;
    std::vector<std::string> events;
    int32_t status;
  };
  for (const Row& row : {Row{"auth=grant;auth_delay_ms=300", {"status 4"}, kAuthorizedWhenInUse},
                         Row{"auth=deny;auth_delay_ms=300", {"status 2"}, kDenied},
                         Row{"auth=none", {}, kNotDetermined},
                         Row{"status=2;auth=grant", {}, kDenied},  // already determined: no question
                         Row{"services=off;auth=grant", {}, kNotDetermined}}) {
    SCOPED_TRACE(row.text);
    recorder.events.clear();
    FixedProvider& p = make(row.text);
    onMain([&] {
      p.requestWhenInUseAuthorization();
      p.requestWhenInUseAuthorization();  // asked twice, answered once
    });
    advance(299ms);
    // Rows that expect no event need no check here, because the comparison below covers them after
    // the full delay.
    if (!row.events.empty()) {
      EXPECT_TRUE(recorder.events.empty());
    }
    // Completes the 300 ms: 299 ms were still silent, and the answer is due exactly now.
    advance(1ms);
    EXPECT_EQ(recorder.events, row.events);
    EXPECT_EQ(p.status(), row.status);
  }
}

TEST_F(FixedProviderTest, DeliversTheErrorThenTheFixesOnceUpdatesHaveRunForTheDelay) {
  FixedProvider& p = make("status=4;fixes=1,0,5/2,0,-1;fix_delay_ms=200;error=0");
  onMain([&] { p.startUpdates(); });
  advance(199ms);
  EXPECT_TRUE(recorder.events.empty());
  advance(1ms);
  // The failure comes first, then both fixes in a single batch. The one with accuracy -1 is passed
  // on as well, so judging validity is left to the receiver.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"failure 0", "fixes 1 2"}));
}

// The first run would deliver at 200 ms, but it is replaced at 100 ms, so the new run delivers at
// 300 ms. Nothing may arrive at 200 ms, and exactly one batch at 300 ms.
TEST_F(FixedProviderTest, OnlyTheRunningUpdatesDeliver) {
  FixedProvider& p = make("status=4;fixes=1,0,5;fix_delay_ms=200");
  onMain([&] { p.startUpdates(); });
  advance(100ms);
  onMain([&] {
    p.stopUpdates();
    p.startUpdates();  // a new run: the first one's delivery is dropped
  });
  advance(100ms);
  EXPECT_TRUE(recorder.events.empty());
  advance(100ms);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"fixes 1"});
  onMain([&] { p.stopUpdates(); });
  // Stopped updates bring nothing further, so the count stays at one.
  advance(1s);
  EXPECT_EQ(recorder.events.size(), 1u);
}

TEST_F(FixedProviderTest, AFailureThatEndsTheUpdatesHoldsBackTheFixes) {
  FixedProvider& p = make("status=4;fixes=1,0,5;error=1");
  recorder.stopOnFailure = &p;
  onMain([&] { p.startUpdates(); });
  // The text sets no fix delay, so the delivery is due at once and the clock need not move.
  advance(0ms);
  // The recorder stopped the updates from within the failure report, so the configured fix must
  // not follow.
  EXPECT_EQ(recorder.events, std::vector<std::string>{"failure 1"});
}

}  // namespace
}  // namespace vyloc::testing
