// The version comparisons against the project version the host stored with KvstPutSync, their
// guard once signed out, and TimeFormatSync's zones, as a host calls them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

// One signed-in host serves the whole suite, and each test drives the library's calls through it.
// Compare sends an asynchronous call and takes its single envelope, Answer also expects code 0 and
// unwraps the data, and Sync returns a synchronous call's text as it is. The session and the
// stored values carry over between tests, so their order matters: the first comparisons expect no
// stored version, and the last test signs out for good.
class SystemCallsThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    std::string err = host->Start();
    if (err.empty()) err = host->SignIn("acc-sys");
    ASSERT_TRUE(err.empty()) << err;
  }
  static void TearDownTestSuite() {
    delete host;
    host = nullptr;
  }
  // A fatal failure here keeps the test body from running, so no test uses a host that failed to
  // start or sign in.
  void SetUp() override {
    ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : "");
  }

  static Envelope Compare(const std::string& op, const std::string& target) {
    auto r = host->lib().CallAsync(op, json{{"compare", target}}.dump().c_str(), host->Ctx("t-ver").c_str());
    return r.only();
  }
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value.
  static std::string Answer(const std::string& op, const std::string& target) {
    const Envelope e = Compare(op, target);
    EXPECT_EQ(e.code(), 0) << e.text;
    return e.data();
  }
  static std::string Sync(const std::string& op, const json& params) {
    return host->lib().CallSync(op, params.dump().c_str(), host->Ctx().c_str());
  }
  static inline SignedInHost* host = nullptr;
};

TEST_F(SystemCallsThroughTheLibrary, ComparisonsAgainstTheStoredProjectVersion) {
  // Nothing stored: the current version is 1.0.0.
  EXPECT_EQ(Answer("SystemVersionGreaterEqual", "1.0"), "true");
  EXPECT_EQ(Answer("SystemVersionGreater", "1.0"), "false");

  // Parts compare as numbers, so 10 beats 9, and a missing part counts as 0, so "1.2" equals
  // "1.2.0".
  struct Case {
    const char* stored;
    const char* target;
    const char* greater;
    const char* greaterEqual;
  } cases[] = {
      {"1.2.10", "1.2.9", "true", "true"},
      {"1.2.10", "v1.2.10", "false", "true"},
      {"1.2", "1.2.0", "false", "true"},
      {"1.2", "1.b", "true", "true"},     // the letter compares as 0
      {"1.2", "1.2.1", "false", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " vs " + c.target);
    // Fatal, because after a failed store the comparisons would run against the previous row's
    // version.
    ASSERT_EQ(Sync("KvstPutSync", {{"key", "projectVersion"}, {"value", c.stored}}), R"({"ok":true})");
    EXPECT_EQ(Answer("SystemVersionGreater", c.target), c.greater);
    EXPECT_EQ(Answer("SystemVersionGreaterEqual", c.target), c.greaterEqual);
  }
}

TEST_F(SystemCallsThroughTheLibrary, TimeFormatInTheGivenZone) {
  const int64_t ts = 1773743400000;  // 2026-03-17 10:30:00 UTC
  // Zones are hours and may be fractional: 10:30 plus 5.5 is 16:00, minus 3.75 is 06:45, and plus
  // 16 wraps past midnight to 00:30.
  struct Case {
    json zone;
    const char* clock;
  } cases[] = {
      {5.5, "\"16:00:00\""},  {-3.75, "\"06:45:00\""}, {16, "\"00:30:00\""},
      {nullptr, "\"10:30:00\""}, {"8", "\"10:30:00\""},  // not a number: no zone, UTC
  };
  for (const auto& c : cases) {
    json params = {{"ts", ts}, {"format", 3}};
    // The null row leaves the key out instead of sending a null.
    if (!c.zone.is_null()) params["zone"] = c.zone;
    EXPECT_EQ(Sync("TimeFormatSync", params), c.clock) << c.zone;
  }
  EXPECT_EQ(Sync("TimeFormatSync", {{"ts", ts}, {"format", 10}, {"zone", 8}}), "\"Mar 17, 2026\"");
}

TEST_F(SystemCallsThroughTheLibrary, ComparisonsAreRefusedOnceSignedOut) {
  ASSERT_EQ(host->SignOut(), "");
  for (const char* op : {"SystemVersionGreater", "SystemVersionGreaterEqual"}) {
    const Envelope e = Compare(op, "1.0");
    EXPECT_EQ(e.code(), 50102) << op << ": " << e.text;
    EXPECT_EQ(e.strCode(), "err_not_logged_in");
  }
  // Formatting needs no session.
  EXPECT_EQ(Sync("TimeFormatSync", {{"ts", 0}, {"format", 3}}), "\"00:00:00\"");
}

}  // namespace
}  // namespace pc::hostsim
