// The local configuration getters on a real core over a fresh shared store.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/node_admin/config_getters/config_store.h"
#include "export/api_impl/node_admin/config_getters/install.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timeutil/time_zone.h"

namespace pc::api_impl::config_getters {
namespace {

using nlohmann::json;

// Gives each test a core that has an instance and the node "n1" selected but is not signed in; a
// test that needs a session calls SignedIn().
class ConfigGettersTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    InstallConfigCalls();
    auto cfg = std::make_shared<core::CoreCfg>();
    cfg->selectNodeId = "n1";
    core_ = core::NewCore(cfg);
  }
  // Sets the flag directly under the instance's lock, so no login is run and nothing else of a
  // session exists.
  void SignedIn() {
    std::unique_lock lk(core_->Inst()->mu);
    core_->Inst()->loggedIn = true;
  }
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
  // value missing.
  static void Put(std::string_view scope, std::string_view key, std::string_view value) {
    ASSERT_EQ(kv::PutBytes(scope, key, value), nullptr);
  }
  core::CorePtr core_;
};

TEST_F(ConfigGettersTest, FailedGuardsAnswerTheErrorText) {
  // A core built without a configuration has no instance, which is what the first guard looks for.
  core::Core bare(nullptr);
  const std::string notReady = errcode::New(errcode::kCoreNotReady)->Msg;
  const std::string notSignedIn = errcode::New(errcode::kNotLoggedIn)->Msg;
  using Call = std::string (core::Core::*)(const std::string&, const std::string&);
  // These calls need an instance but no sign-in, so the signed-out `core_` must answer them
  // without an error. Member pointers let one loop cover them.
  const std::pair<const char*, Call> instanceOnly[] = {
      {"GetSysConfigStrByKeySync", &core::Core::GetSysConfigStrByKeySync},
      {"GetRemoteConfigBoolByKeySync", &core::Core::GetRemoteConfigBoolByKeySync},
      {"GetRemoteConfigStrByKeySync", &core::Core::GetRemoteConfigStrByKeySync},
      {"GetUrlRegExpStringSync", &core::Core::GetUrlRegExpStringSync},
      {"GetSupportLanguagesSync", &core::Core::GetSupportLanguagesSync},
      {"GetAdjustedNowUnixMilliSync", &core::Core::GetAdjustedNowUnixMilliSync},
      {"SetupTimeZoneSync", &core::Core::SetupTimeZoneSync},
  };
  for (const auto& [name, call] : instanceOnly) {
    EXPECT_EQ(json::parse((bare.*call)("{}", "t")), json({{"error", notReady}})) << name;
    // contains() is false for a JSON text, number or flag too, so getters that do not answer with
    // an object pass here as well.
    EXPECT_FALSE(json::parse((core_.get()->*call)("{}", "t")).contains("error")) << name;
  }
  // The host key-value calls have two guards, and the missing instance is reported before the
  // missing sign-in.
  for (Call call : {&core::Core::KvstGetSync, &core::Core::KvstPutSync}) {
    EXPECT_EQ(json::parse((bare.*call)("{}", "t")), json({{"error", notReady}}));
    EXPECT_EQ(json::parse((core_.get()->*call)(R"({"key":"k","value":"v"})", "t")), json({{"error", notSignedIn}}));
  }
  EXPECT_EQ(kvstGetData("k", "none"), "none");  // the refused put wrote nothing
}

TEST_F(ConfigGettersTest, SysConfigTextsStoredElseTheNodesRegistrationSettings) {
  auto get = [this](const std::string& key) { return json::parse(core_->GetSysConfigStrByKeySync(json{{"key", key}}.dump(), "t")); };
  EXPECT_EQ(get("allowSelfRegister"), "");  // nothing stored, no settings
  // The key ends in the node id selected in SetUp, so these settings are the ones of this core's
  // node.
  Put(kv::kScopeSystemCfg, "global_config_n1", R"({"allowSelfRegister":true,"registerWhitelistOnly":false})");
  EXPECT_EQ(get("allowSelfRegister"), "true");
  EXPECT_EQ(get("registerWhitelistOnly"), "false");
  // A registration key the settings leave out reads as "false", while a key that is not one of
  // them, or differs in case, reads as an empty text.
  EXPECT_EQ(get("allowOAuthRegister"), "false");
  EXPECT_EQ(get("AllowSelfRegister"), "");
  EXPECT_EQ(get("other"), "");
  // A text stored under the key itself wins over the node's settings, which still say true.
  Put(kv::kScopeSysCfgStr, "allowSelfRegister", "stored");
  EXPECT_EQ(get(" allowSelfRegister "), "stored");
  EXPECT_EQ(get("  "), "");
  // Unreadable parameters read as empty ones.
  EXPECT_EQ(json::parse(core_->GetSysConfigStrByKeySync("not json", "t")), "");
}

TEST_F(ConfigGettersTest, RemoteConfigFlagsAndTexts) {
  // Returns the raw answer, which is the bare word true or false. The spaces around the namespace
  // must be trimmed for it to find the entries stored under "core".
  auto flag = [this](const std::string& key, bool fallback) {
    return core_->GetRemoteConfigBoolByKeySync(
        json{{"namespace", " core "}, {"key", key}, {"defaultValue", fallback}}.dump(), "t");
  };
  struct Case {
    const char* stored;
    const char* answer;
  } cases[] = {{"TRUE", "true"}, {"true", "true"}, {"1", "true"}, {"yes", "false"}, {"11", "false"}, {"0", "false"}};
  // The fallback is true in every row, so a "false" proves that a stored but unrecognised text
  // such as "yes" or "11" counts as off and does not fall back to the default.
  for (const auto& c : cases) {
    Put(kv::kScopeRemoteCfg, remoteCfgKey("core", "f"), c.stored);
    EXPECT_EQ(flag("f", true), c.answer) << c.stored;
  }
  EXPECT_EQ(flag("missing", true), "true");
  EXPECT_EQ(flag("missing", false), "false");
  // An entry stored with an empty value counts as missing, so the default is used.
  Put(kv::kScopeRemoteCfg, "core_empty", "");
  EXPECT_EQ(flag("empty", true), "true");

  auto text = [this](const std::string& key) {
    return json::parse(core_->GetRemoteConfigStrByKeySync(
        json{{"namespace", "core"}, {"key", key}, {"defaultValue", "dflt"}}.dump(), "t"));
  };
  // "0" is left over from the last row of the loop above; the text getter returns it as stored,
  // without reading it as a flag.
  EXPECT_EQ(text("f"), "0");
  EXPECT_EQ(text("missing"), "dflt");
  // A stored text that is not UTF-8 cannot be answered as JSON.
  Put(kv::kScopeRemoteCfg, "core_bad", "\xff\xfe");
  EXPECT_EQ(core_->GetRemoteConfigStrByKeySync(R"({"namespace":"core","key":"bad"})", "t"), "{}");
}

TEST_F(ConfigGettersTest, HostKeyValuesAndTheLinkPattern) {
  // With neither a host value nor a remote entry, the built-in pattern is answered, and no sign-in
  // is needed for it.
  EXPECT_EQ(json::parse(core_->GetUrlRegExpStringSync("", "t")), R"((https?://[^\s]+))");
  SignedIn();
  // The key is trimmed on writing, so the next line finds it without spaces. The raw string needs
  // the j delimiter because the value itself contains a closing parenthesis followed by a quote.
  EXPECT_EQ(core_->KvstPutSync(R"j({"key":" url_regexp ","value":"(x+)"})j", "t"), R"({"ok":true})");
  EXPECT_EQ(json::parse(core_->KvstGetSync(R"({"key":"url_regexp","defaultValue":"d"})", "t")), "(x+)");
  // The link pattern is looked up in order: the host's own value, the remote entry, then the
  // built-in one. Here the first is set.
  EXPECT_EQ(json::parse(core_->GetUrlRegExpStringSync("", "t")), "(x+)");
  // An empty value reads as absent: the remote entry, then the built-in pattern serve again.
  EXPECT_EQ(core_->KvstPutSync(R"({"key":"url_regexp","value":""})", "t"), R"({"ok":true})");
  EXPECT_EQ(json::parse(core_->KvstGetSync(R"({"key":"url_regexp","defaultValue":"d"})", "t")), "d");
  Put(kv::kScopeRemoteCfg, "core_urlRegExp", "(remote)");
  EXPECT_EQ(json::parse(core_->GetUrlRegExpStringSync("", "t")), "(remote)");
  // The value is kept exactly as given.
  EXPECT_EQ(core_->KvstPutSync(R"({"key":"k","value":"  v  "})", "t"), R"({"ok":true})");
  EXPECT_EQ(json::parse(core_->KvstGetSync(R"({"key":"k"})", "t")), "  v  ");
}

TEST_F(ConfigGettersTest, LanguagesInTheCurrentLanguage) {
  struct Case {
    const char* lang;
    // Only the Chinese entry's description changes with the language; English is described as
    // "English" in both.
    const char* zhDesc;
  } cases[] = {{"en-US", "Chinese (Simplified)"}, {"zh-CN", "简体中文"}};
  for (const auto& c : cases) {
    i18n::SetCurrentLanguage(c.lang);
    EXPECT_EQ(json::parse(core_->GetSupportLanguagesSync("", "t")),
              json::parse(json::array({{{"lang", "en-US"}, {"desc", "English"}}, {{"lang", "zh-CN"}, {"desc", c.zhDesc}}})
                              .dump()))
        << c.lang;
  }
  // The language is shared by the whole process, so it is put back for the tests that follow.
  i18n::SetCurrentLanguage("en-US");
}

TEST_F(ConfigGettersTest, TimeZoneFromTheHostsOffset) {
  struct Case {
    const char* params;
    // The hours are multiplied by 3600: 5.5 gives 19800 and -3.5 gives -12600. A missing, null or
    // non-numeric offset gives 28800, which is eight hours; the text "5" is not converted.
    int32_t seconds;
  } cases[] = {
      {"{}", 28800},
      {"", 28800},
      {R"({"offset":null})", 28800},
      {R"({"offset":"5"})", 28800},
      {R"({"offset":0})", 0},
      {R"({"offset":5.5})", 19800},
      {R"({"offset":-3.5})", -12600},
      {R"({"offset":1e40})", 28800},             // no 32-bit float
      {R"({"offset":1e30})", 2147483647},        // a float, held within 32-bit seconds
      {R"({"offset":-1e30})", -2147483647 - 1},
      {R"({"offset":0.0001})", 0},               // 0.36 s, truncated toward zero
  };
  for (const auto& c : cases) {
    // Twelve hours is 43200 s, which matches no row, so a call that left the zone untouched would
    // fail even where the default is expected.
    timeutil::SetupTimeZone(12);  // something else first
    EXPECT_EQ(core_->SetupTimeZoneSync(c.params, "t"), R"({"ok":true})") << c.params;
    // The zone keeps the name CST whatever its offset is.
    EXPECT_EQ(timeutil::ProcessTimeZone(), (timeutil::FixedZone{"CST", c.seconds})) << c.params;
  }
}

TEST(TimeZoneOfOffset, NonFiniteAndOutOfRangeValuesKeepTheDefault) {
  // 1e300 is finite but does not fit a 32-bit float, so it is treated like NaN and infinity and
  // gives the default; it is not clamped as 1e30 is above.
  for (double v : {std::nan(""), double(INFINITY), -double(INFINITY), 1e300}) {
    EXPECT_EQ(timeutil::ZoneOfOffsetHours(v).offsetSeconds, timeutil::kDefaultZoneOffsetSeconds) << v;
  }
  EXPECT_EQ(timeutil::ZoneOfOffsetHours(std::nullopt).offsetSeconds, timeutil::kDefaultZoneOffsetSeconds);
}

}  // namespace
}  // namespace pc::api_impl::config_getters
