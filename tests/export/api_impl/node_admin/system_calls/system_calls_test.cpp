// The version comparison rules, the zone offset of TimeFormatSync, and both calls on a real core
// over a fresh shared store.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "compat/errcode/errcode.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/startup/stored_switches.h"
#include "export/api_impl/node_admin/config_getters/config_store.h"
#include "export/api_impl/node_admin/system_calls/install.h"
#include "export/api_impl/node_admin/system_calls/version_compare.h"
#include "export/api_impl/node_admin/system_calls/zone_offset.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timer/fake_clock.h"
#include "pkg/timeutil/server_clock.h"

namespace pc::api_impl::system_calls {
namespace {

using nlohmann::json;

// Each row holds two texts and the exact result expected for them: 1, 0 or -1. Components are
// weighed as integers from left to right, so "1.2.10" against "1.2.9" is settled by 10 over 9,
// where a text comparison would put the "9" higher.
TEST(SystemVersionRules, ComponentsAndOrder) {
  struct Case {
    const char* current;
    const char* target;
    int order;
  } cases[] = {
      {"1.2.10", "1.2.9", 1},     // numbers, not texts
      {"1.2.10", "v1.2.10", 0},   // one leading "v" per component
      {"v1.v2", "1.2", 0},
      {"1.2", "1.2.0", 0},        // missing components are 0
      {"1.2", "1.2.1", -1},
      {"1.0.0", "1.0", 0},
      {"1.b.0", "1.0.0", 0},      // a letter reads as 0
      {"1.1", "1.b", 1},
      {"1.-1", "1.0", -1},        // signs are read
      {"1.+2", "1.2", 0},
      {"1.vv2", "1.0", 0},        // only one "v" is removed
      {"1.99999999999999999999", "1.0", 0},  // overflow counts as 0
      {"1.9223372036854775807", "1.9223372036854775806", 1},
      {"", "0", 0},
      {"2", "10", -1},
      {"1..2", "1.0.2", 0},
      {" 1", "1", -1},            // untrimmed components do not read as integers
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.current, c.target), c.order) << c.current << " vs " << c.target;
    // The swapped call must give the negated order, so no mirrored rows are needed: {"2", "10",
    // -1} also demands 1 for "10" against "2".
    EXPECT_EQ(compareVersions(c.target, c.current), -c.order) << c.target << " vs " << c.current;
  }
}

// The offset is hours times 3600, cut to whole seconds: 5.5 gives 19800, and 0.0001 gives 0.36,
// hence 0. An absent zone, NaN and both infinities give 0, while a finite value beyond int32_t
// stops at the nearer limit. The range has to be settled before the cast, because converting an
// out-of-range float to an integer is undefined in C++.
TEST(SystemTimeZoneOffset, HoursToSecondsInFloat) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    std::optional<float> zone;
    int32_t seconds;
  } cases[] = {
      {std::nullopt, 0},
      {5.5f, 19800},
      {-3.75f, -13500},
      {8.0f, 28800},
      {16.0f, 57600},  // held later by the formatter
      {0.0001f, 0},    // truncated toward zero
      {-0.0001f, 0},
      {std::nanf(""), 0},
      {kInf, 0},
      {-kInf, 0},
      {1e30f, std::numeric_limits<int32_t>::max()},
      {-1e30f, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<float>::max(), std::numeric_limits<int32_t>::max()},
  };
  for (const auto& c : cases) {
    // An absent zone is printed as "none" because dereferencing an empty optional is undefined.
    EXPECT_EQ(zoneOffsetSeconds(c.zone), c.seconds) << (c.zone ? std::to_string(*c.zone) : "none");
  }
}

// The outcome hangs on process state that fixture tests may change. googletest runs suites in the
// order they are defined unless told to shuffle, so keep this one above them.
TEST(SystemCallsBeforeStartUp, TimeFormatNeedsTheAppEnvironment) {
  // No InitAppEnv has run in this process.
  InstallSystemCalls();
  core::Core bare(nullptr);
  EXPECT_EQ(bare.TimeFormatSync(R"({"ts":0,"format":4})", "t"), R"({"error":"app not initialized"})");
}

class SystemCallsTest : public pc::testing::CoreEnvTest {
 protected:
  // The core is made last, once the base environment is up and the calls are installed. A test
  // starts signed out until it calls SignedIn().
  void SetUp() override {
    CoreEnvTest::SetUp();
    InstallSystemCalls();
    auto cfg = std::make_shared<core::CoreCfg>();
    cfg->selectNodeId = "n1";
    core_ = core::NewCore(cfg);
  }
  void TearDown() override {
    // The current language is process-wide and the time format test leaves it at "zh-CN"; without
    // this reset later tests would get Chinese texts.
    i18n::SetCurrentLanguage("en-US");
    CoreEnvTest::TearDown();
  }
  // Sets only the flag that the comparisons check; no token or account is stored.
  void SignedIn() {
    std::unique_lock lk(core_->Inst()->mu);
    core_->Inst()->loggedIn = true;
  }
  // Turns the callback form into a blocking one: the recorder is passed in as the callback and
  // Wait() hands back what it was given.
  test_support::Answer Compare(core::Core& c, bool orEqual, const std::string& params) {
    auto rec = std::make_shared<test_support::AnswerRecorder>();
    if (orEqual) c.SystemVersionGreaterEqual(params, "t-ver", rec);
    else c.SystemVersionGreater(params, "t-ver", rec);
    return rec->Wait();
  }
  core::CorePtr core_;
};

// The parameters are valid in both calls, so the codes come from the guards alone: 50103 without
// an instance, 50102 without a signed-in session.
TEST_F(SystemCallsTest, ComparisonsNeedAnInstanceAndASignedInSession) {
  core::Core bare(nullptr);
  for (bool orEqual : {false, true}) {
    const auto noInstance = Compare(bare, orEqual, R"({"compare":"1.0"})");
    EXPECT_FALSE(noInstance.ok);
    EXPECT_EQ(noInstance.code, 50103);
    const auto signedOut = Compare(*core_, orEqual, R"({"compare":"1.0"})");
    EXPECT_FALSE(signedOut.ok);
    EXPECT_EQ(signedOut.code, 50102);
  }
}

TEST_F(SystemCallsTest, ComparisonsReadTheStoredProjectVersion) {
  SignedIn();
  auto answer = [&](bool orEqual, const json& params) {
    const auto a = Compare(*core_, orEqual, params.dump());
    EXPECT_TRUE(a.ok) << a.text();
    return a.data;
  };
  // Nothing stored: "1.0.0".
  EXPECT_EQ(answer(true, {{"compare", "1.0"}}), "true");
  // "1.0" is padded to "1.0.0", so both sides are equal: greater-or-equal holds and greater does
  // not.
  EXPECT_EQ(answer(false, {{"compare", "1.0"}}), "false");
  // The blanks show that the stored text is trimmed before it is split. Untrimmed, " 1" would read
  // as 0 and "1.2.9" would win.
  ASSERT_EQ(config_getters::kvstPutData("projectVersion", " 1.2.10 "), nullptr);
  EXPECT_EQ(answer(false, {{"compare", "1.2.9"}}), "true");
  // The parameter is trimmed as well: an untrimmed " v1" would count as 0 and turn this answer
  // into "true".
  EXPECT_EQ(answer(false, {{"compare", " v1.2.10 "}}), "false");
  EXPECT_EQ(answer(true, {{"compare", "v1.2.10"}}), "true");
  // "version" when "compare" is empty.
  EXPECT_EQ(answer(false, {{"compare", ""}, {"version", "1.3"}}), "false");
  EXPECT_EQ(answer(true, {{"version", "1.2.10.0"}}), "true");
  // "compare" wins when both are given: 1.2.10 is above 1.1, but would not be above 9.
  EXPECT_EQ(answer(false, {{"compare", "1.1"}, {"version", "9"}}), "true");
  // Parameters that do not decode are answered with the decode error.
  const auto bad = Compare(*core_, false, "{not json");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.code, 50999) << bad.text();
}

TEST_F(SystemCallsTest, TimeFormatUsesTheZoneAndSwitchesLanguageAfterwards) {
  auto clock = timer::FakeClock::Make();
  timer::ScopedDefaultClock scope(clock);
  // 2026-03-17 10:30:00 UTC
  const int64_t now = 1773743400000;
  // JumpWall moves the clock by a difference, so the fake clock's present time is subtracted from
  // the wanted one.
  clock->JumpWall(std::chrono::milliseconds(now - timeutil::UnixMilli(clock->WallNow())));
  i18n::SetCurrentLanguage("en-US");
  auto format = [&](const json& params) { return core_->TimeFormatSync(params.dump(), "t"); };
  EXPECT_EQ(format({{"ts", now}, {"format", 4}, {"zone", 5.5}}), "\"16:00\"");
  EXPECT_EQ(format({{"ts", now}, {"format", 4}, {"zone", -3.75}}), "\"06:45\"");
  // Sixteen hours would give 02:30. The result is 10:30 plus 14 hours, the most the formatter
  // applies.
  EXPECT_EQ(format({{"ts", now}, {"format", 4}, {"zone", 16}}), "\"00:30\"");
  EXPECT_EQ(format({{"ts", now}, {"format", 4}}), "\"10:30\"");  // no zone: UTC
  EXPECT_EQ(format({{"ts", now}, {"format", 4}, {"zone", 1e39}}), "\"10:30\"");  // no float: UTC
  // Undecodable parameters raise no error here; the result is the date of timestamp 0 in the
  // default format.
  EXPECT_EQ(core_->TimeFormatSync("not json", "t"), "\"Jan 1, 1970\"");
  // The stored language applies to later texts only.
  ASSERT_EQ(startup::SetLanguageTypeStatic("zh-CN"), nullptr);
  // Puts the active language apart from the stored "zh-CN", so the next call shows which of the
  // two it uses.
  i18n::SetCurrentLanguage("en-US");
  // The text is made in the language active on entry and the stored one is taken over afterwards,
  // so only the second call answers in Chinese. In zone 8 the clock reads 18:30, still the same
  // day.
  EXPECT_EQ(format({{"ts", now}, {"format", 0}, {"zone", 8}}), "\"Today\"");
  EXPECT_EQ(i18n::GetCurrentLanguage(), "zh-CN");
  EXPECT_EQ(format({{"ts", now}, {"format", 0}, {"zone", 8}}), "\"今天\"");
}

}  // namespace
}  // namespace pc::api_impl::system_calls
