/*
 * Drives the stored language and notification switches, and the language package, through a real
 * start-up over a temporary base directory. Setters trim and check their input before writing to
 * the key-value store; readers take the value from there, or from a memory copy while the store is
 * closed. A set language also becomes the current i18n language and the Lng header, so tests look
 * at these together. InitAppCfg must have run first, because it opens the store, and running it
 * again opens a closed store.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/kv/kv.h"
#include "compat/platform/header_set.h"
#include "compat/platform/identity.h"
#include "export/api_impl/core/startup/host_error_text.h"
#include "export/api_impl/core/startup/init_app_cfg.h"
#include "export/api_impl/core/startup/language_package.h"
#include "export/api_impl/core/startup/stored_switches.h"
#include "pkg/i18n/i18n.h"
#include "pkg/kvstore/store.h"
#include "startup_fixture.h"

namespace pc::api_impl::startup {
namespace {

// The directory is new for each test, so no switch stored by one test is read by the next.
class StoredSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = testing::ValidCfg(testing::MakeTempDir("switches"));
    cfg_.machLocale = "en_US";
    ASSERT_EQ(InitAppCfg(&cfg_), nullptr);
  }
  // Builds a fresh header set per call, so it reports the language in force at that moment.
  std::string Lng() {
    platform::Header h;
    platform::ApplyClientHeaders(&h, "", "");
    return h.Get("Lng");
  }
  AppCfg cfg_;
};

TEST_F(StoredSwitches, LanguageIsStoredTrimmedAndBecomesCurrent) {
  ASSERT_EQ(SetLanguageTypeStatic(" zh_CN "), nullptr);
  EXPECT_EQ(kv::GetRaw("_dev_language_type").value_or("?"), "zh_CN");  // plain bytes, not JSON
  EXPECT_EQ(ReadLanguageTypeFromEnckv(), "zh_CN");
  EXPECT_EQ(i18n::GetCurrentLanguage(), "zh-CN");
  EXPECT_EQ(Lng(), "zh-CN");  // the machine locale is en_US

  // A value that is blank after trimming is refused before anything changes: store and current
  // language keep the earlier zh_CN.
  EXPECT_EQ(errs::Text(SetLanguageTypeStatic(" \t")), "language empty");
  EXPECT_EQ(ReadLanguageTypeFromEnckv(), "zh_CN");
  EXPECT_EQ(i18n::GetCurrentLanguage(), "zh-CN");
}

TEST_F(StoredSwitches, StoredLanguageWinsOverTheLocaleAtTheNextStartUp) {
  ASSERT_EQ(SetLanguageTypeStatic("zh_CN"), nullptr);
  // Moves the current language away, so that the stored value alone can bring zh-CN back.
  i18n::SetCurrentLanguage("en-US");
  ASSERT_EQ(InitAppCfg(&cfg_), nullptr);  // machLocale en_US
  EXPECT_EQ(i18n::GetCurrentLanguage(), "zh-CN");
  EXPECT_EQ(Lng(), "zh-CN");
}

TEST_F(StoredSwitches, BlankStoredValueClearsTheCopyAndReadersFallBackWhileTheStoreIsClosed) {
  ASSERT_EQ(SetSysNtfOpenStatic(" ON "), nullptr);
  EXPECT_EQ(kv::GetRaw("_dev_sys_ntf_open").value_or("?"), "on");
  ASSERT_EQ(SetLanguageTypeStatic("zh_CN"), nullptr);

  kvstore::CloseCurrent();
  EXPECT_EQ(ReadSysNtfOpenFromEnckv(), "on");  // the memory copy
  EXPECT_EQ(ReadLanguageTypeFromEnckv(), "zh_CN");
  // The refused write must not reach the memory copy either, or the reader would report a value
  // that was never stored.
  EXPECT_EQ(errorTextForHost(SetSysNtfOpenStatic("off")), "kvstore not ready");
  EXPECT_EQ(ReadSysNtfOpenFromEnckv(), "on");
  ASSERT_EQ(InitAppCfg(&cfg_), nullptr);

  // Writes past the setters, which would refuse both values. The readers must then give an empty
  // string, not the zh_CN and on still held from before.
  ASSERT_EQ(kv::PutBytes("", "language_type", std::string_view("   ")), nullptr);
  ASSERT_EQ(kv::PutBytes("", "sys_ntf_open", std::string_view("maybe")), nullptr);
  EXPECT_EQ(ReadLanguageTypeFromEnckv(), "");
  EXPECT_EQ(ReadSysNtfOpenFromEnckv(), "");
}

TEST_F(StoredSwitches, NotificationSwitchValues) {
  struct Case {
    const char* in;
    const char* stored;  // nullptr: refused
  } cases[] = {{"on", "on"}, {" OFF\t", "off"}, {"On", "on"}, {"", nullptr}, {"yes", nullptr}, {"o n", nullptr}};
  // The refused values come after the last accepted one, "On", so the Sno header below also shows
  // that a refusal leaves the stored value alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto err = SetSysNtfOpenStatic(c.in);
    if (c.stored) {
      ASSERT_EQ(err, nullptr);
      EXPECT_EQ(ReadSysNtfOpenFromEnckv(), c.stored);
    } else {
      EXPECT_EQ(errs::Text(err), "sys_ntf_open must be on or off");
    }
  }
  platform::Header h;
  platform::ApplyClientHeaders(&h, "", "");
  EXPECT_EQ(h.Get("Sno"), "on");
}

TEST_F(StoredSwitches, HostLanguagePackageOverlaysTheTexts) {
  ASSERT_EQ(kv::PutBytes("language_pkg", "package",
                         std::string_view(R"({"language":"zh-CN","packageVersion":"3","data":{"hello_k":"hi there","n":1}})")),
            nullptr);
  auto overlay = loadLanguageOverlay();
  ASSERT_TRUE(overlay.has_value());
  // The entry "n" is dropped because its value is a number and the table holds texts.
  EXPECT_EQ(*overlay, (i18n::Table{{"hello_k", "hi there"}}));

  ASSERT_EQ(SetLanguageTypeStatic("zh_CN"), nullptr);
  EXPECT_EQ(i18n::T("hello_k"), "hi there");

  auto pkg = nlohmann::json::parse(LanguagePackageJSON());
  EXPECT_EQ(pkg["language"], "zh-CN");
  EXPECT_EQ(pkg["data"]["hello_k"], "hi there");
  EXPECT_GT(pkg["data"].size(), 10u);  // the full table, not just the overlay

  // A package without "data" is read from its top level; one that does not decode gives none.
  ASSERT_EQ(kv::PutBytes("language_pkg", "package", std::string_view(R"({"language":"x","top_k":"t"})")), nullptr);
  EXPECT_EQ(loadLanguageOverlay().value_or(i18n::Table{}), (i18n::Table{{"top_k", "t"}}));
  ASSERT_EQ(kv::PutBytes("language_pkg", "package", std::string_view("{oops")), nullptr);
  EXPECT_FALSE(loadLanguageOverlay().has_value());
  ASSERT_EQ(kv::Delete("language_pkg", "package"), nullptr);
  EXPECT_FALSE(loadLanguageOverlay().has_value());
  // Puts an empty overlay back, as the i18n texts are reached through free functions and are not
  // tied to this fixture.
  i18n::ApplyOverlay({});
}

}  // namespace
}  // namespace pc::api_impl::startup
