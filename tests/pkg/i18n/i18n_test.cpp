/*
 * Checks how a language tag is normalized, how a key becomes text and how the tables are layered:
 * English underneath, the language's own texts above it, the overlay on top. Language and overlay
 * are shared state, so tests that change them use the fixture, which resets both before and after.
 * Lookups through T follow the current language, while Pack takes its tag as an argument.
 */
#include <gtest/gtest.h>

#include "pkg/i18n/i18n.h"

namespace pc::i18n {
namespace {

// The language and overlay are process-wide: every test starts from English without overlay.
class I18nTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    ApplyOverlay({});
    SetCurrentLanguage("en-US");
  }
};

TEST(Normalize, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "en-US"},       {"   ", "en-US"},   {"en", "en-US"},     {"en_GB", "en-US"},
      {"zh_CN", "zh-CN"},  {"zh_TW", "zh-CN"}, {"zh-Hant", "zh-CN"}, {"ZH", "zh-CN"},
      {" zh-cn ", "zh-CN"}, {"fr-FR", "en-US"}, {"ja", "en-US"},
  };
  for (auto& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.in;
}

TEST_F(I18nTest, TranslatesWithPlaceholders) {
  // The list alternates names and values: "sec" is the name, "30" its value.
  EXPECT_EQ(T("err_acct_lock_sec", {"sec", "30"}), "Account locked for 30s");
  // A name without value is ignored; the placeholder stays.
  std::string full = T("err_grp_member_full", {"n"});
  // The list holds a name and no value, so nothing replaces {n}.
  EXPECT_NE(full.find("{n}"), std::string::npos) << full;
  EXPECT_EQ(T("conv_draft", {"body", "hi", "unused", "x"}), "[draft] hi");
  EXPECT_EQ(T("no_such_key_anywhere"), "no_such_key_anywhere");
  EXPECT_EQ(T(""), "");
}

TEST_F(I18nTest, ChineseFallsBackToEnglishForMissingKeys) {
  SetCurrentLanguage("zh_CN");
  EXPECT_EQ(GetCurrentLanguage(), "zh-CN");
  EXPECT_FALSE(LanguageIsEn());
  EXPECT_EQ(T("err_args"), "参数错误");
  // The Chinese table has no such key, so the English text shows through.
  EXPECT_EQ(T("err_grp_muted_all"), "Group is silenced");
  EXPECT_EQ(IM_ChatList_DraftMessage_Message_General("x"), "[草稿]x");
  SetCurrentLanguage("");
  EXPECT_EQ(GetCurrentLanguage(), "en-US");
}

TEST_F(I18nTest, OverlayWinsInBothLanguagesAndDropsBlankKeys) {
  // The overlay has one text per key for both languages, so "Bad input" also hides the Chinese
  // text until the overlay is emptied.
  ApplyOverlay({{"err_args", "Bad input"}, {"  ", "dropped"}});
  EXPECT_EQ(T("err_args"), "Bad input");
  SetCurrentLanguage("zh-CN");
  EXPECT_EQ(T("err_args"), "Bad input");
  EXPECT_EQ(Pack("zh-CN").count("  "), 0u);
  ApplyOverlay({});
  EXPECT_EQ(T("err_args"), "参数错误");
}

TEST_F(I18nTest, PackLayersEnglishOwnAndOverlay) {
  ApplyOverlay({{"extra_key", "x"}});
  Table en = Pack("en-US");
  EXPECT_EQ(en.at("extra_key"), "x");
  EXPECT_EQ(en.at("err_args"), "Invalid parameters");
  Table zh = Pack("zh_CN");
  EXPECT_EQ(zh.at("err_args"), "参数错误");
  EXPECT_EQ(zh.at("err_grp_muted_all"), "Group is silenced");  // English underneath
  // The overlay is still set here and counts in both sizes.
  EXPECT_EQ(en.size() + 0, Pack("fr").size());                 // any other tag is English
}

TEST_F(I18nTest, TimeWords) {
  EXPECT_EQ(FormatFromLangKey("Today"), "Today");
  EXPECT_EQ(FormatFromLangKey("Month_12"), "Dec");
  // Today and Month_12 go through an alias first; time_year is itself a key of the table.
  EXPECT_EQ(FormatFromLangKey("time_year"), "Year");  // not an alias: translated directly
}

TEST(DecodePackText, BadPacksGiveEmptyTables) {
  // The last pack is valid JSON, but its value is a number, and that leaves the whole table empty.
  for (const char* bad : {"", "null", "[]", "\"x\"", "{", "{\"a\":1}"}) {
    EXPECT_TRUE(DecodePackText(bad).empty()) << bad;
  }
  EXPECT_EQ(DecodePackText(R"({"a":"b"})").at("a"), "b");
}

}  // namespace
}  // namespace pc::i18n
