// The translation settings as the row keeps them and as patches bring them: what is normalised,
// which copy wins, what other writers keep, and the configuration and labels the host is shown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/translate/translate_config.h"
#include "export/api_impl/conv/translate/translate_ext.h"
#include "export/api_impl/conv/translate/translate_label.h"

namespace pc::api_impl::conv_translate {
namespace {

using nlohmann::json;

// In a switch, the texts "1" and "true" mean on and "TRUE" means off, as only the exact lower-case
// word counts; the number 2 is on and 0.0 is off. A patch that leaves nothing gives no value
// rather than an empty object. Here transCfg has to be an object, while the row's own transCfg,
// read further down, is JSON text.
TEST(TranslateSettingsForms, PatchesAreNormalisedAndTheTopLevelKeyWins) {
  struct Case {
    const char* name;
    json in;
    std::optional<json> want;
  } cases[] = {
      {"switches from their many forms",
       {{"recvTransSwitch", "1"}, {"sendTransSwitch", "TRUE"}, {"markUnread", 2}, {"screenshot", 0.0},
        {"showBanner", "true"}},
       json{{"recvTransSwitch", true}, {"sendTransSwitch", false}, {"markUnread", true}, {"screenshot", false},
            {"showBanner", true}}},
      {"a notice's nested settings", {{"transCfg", {{"recvTransSwitch", "1"}}}}, json{{"recvTransSwitch", true}}},
      {"the top-level key wins over transCfg",
       {{"transCfg", {{"recvTransMyLang", "de"}, {"recvTransSwitch", true}}}, {"recvTransMyLang", "fr"}},
       json{{"recvTransMyLang", "fr"}, {"recvTransSwitch", true}}},
      {"keys trimmed, blank ones dropped, others kept unchanged",
       {{" maintainDay ", "  12days"}, {" ", 1}, {"x", {1, 2}}}, json{{"maintainDay", 12}, {"x", {1, 2}}}},
      {"a transCfg text is dropped", {{"transCfg", R"({"recvTransSwitch":true})"}}, std::nullopt},
      {"empty", json::object(), std::nullopt},
      {"not an object", json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convExtParamsToPatch(&c.in), c.want) << c.name;
  }
  EXPECT_EQ(convExtParamsToPatch(nullptr), std::nullopt);
}

// Large integers keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and the largest
// unsigned 64-bit value gives -1. Fractions are cut toward zero. Text is read past leading blanks
// up to the first non-digit, so "  42x" gives 42 and "x42" gives 0. Booleans, null and numbers far
// out of range give 0.
TEST(TranslateSettingsForms, Int32FromAnyCutsAndScans) {
  struct Case {
    json in;
    int32_t want;
  } cases[] = {
      {7, 7},           {-3, -3},          {4294967297LL, 1}, {json(18446744073709551615ULL), -1},
      {2.9, 2},         {-2.9, -2},        {"  42x", 42},    {"-5", -5},
      {"x42", 0},       {"", 0},           {true, 0},        {json(), 0},
      {1e300, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(int32FromAny(c.in), c.want) << c.in.dump();
}

TEST(TranslateSettingsForms, TheRowsFlatKeysWinOverTransCfgAndOnlyExactTruthCounts) {
  const json ext{{"transCfg", R"({"recvTransSwitch":"TRUE","sendTransSwitch":"true","recvTransMyLang":"ja"})"},
                 {"recvTransMyLang", " de "},
                 {"sendTransMyLang", "  "},
                 {"groupRelation", "{}"}};
  // The text "TRUE" is not exact, so that switch comes out false rather than missing. The flat "
  // de " is trimmed and replaces ja, the blank sendTransMyLang is left out, and groupRelation is
  // not a translation setting.
  EXPECT_EQ(translateExtFromLocalConv(ext),
            (json{{"recvTransSwitch", false}, {"sendTransSwitch", true}, {"recvTransMyLang", "de"}}));
  // A transCfg that does not parse counts as absent and does not stop the flat keys from being
  // read.
  EXPECT_EQ(translateExtFromLocalConv(json{{"transCfg", "{not json"}, {"recvTransSwitch", "1"}}),
            (json{{"recvTransSwitch", true}}));
  EXPECT_EQ(translateExtFromLocalConv(json{{"groupRelation", "{}"}}), json::object());
  EXPECT_EQ(translateExtFromLocalConv(json()), json::object());
}

TEST(TranslateSettingsForms, AMergeWritesBothCopiesAndKeepsOtherWritersKeys) {
  json ext{{"groupRelation", R"({"owner":"u1","admins":[]})"}, {"recvTransSwitch", "true"}, {"other", "x"}};
  // The patch has no recvTransSwitch, so the row's own value must be carried into the new
  // transCfg; otherwise the two copies would disagree. The flat copy holds switches as the text
  // "true", the nested one as real booleans.
  mergeTranslatePatchIntoExtProp(ext, json{{"sendTransSwitch", true}, {"sendTransMyLang", "de"}, {"markUnread", 1}});
  EXPECT_EQ(ext["groupRelation"], R"({"owner":"u1","admins":[]})");
  EXPECT_EQ(ext["other"], "x");
  EXPECT_EQ(ext["sendTransSwitch"], "true");
  EXPECT_EQ(ext["recvTransSwitch"], "true");
  EXPECT_EQ(ext["sendTransMyLang"], "de");
  EXPECT_FALSE(ext.contains("markUnread")) << "only the translation settings are written";
  // Compared after parsing, so the order of keys in the stored text does not matter.
  EXPECT_EQ(json::parse(ext["transCfg"].get<std::string>()),
            (json{{"sendTransSwitch", true}, {"recvTransSwitch", true}, {"sendTransMyLang", "de"}}));
  // Read back, the settings are what was merged.
  EXPECT_EQ(translateExtFromLocalConv(ext),
            (json{{"sendTransSwitch", true}, {"recvTransSwitch", true}, {"sendTransMyLang", "de"}}));

  json fresh = json::object();
  mergeTranslatePatchIntoExtProp(fresh, json{{"markUnread", true}});
  EXPECT_EQ(fresh, json::object()) << "no settings, nothing written";
}

// Words are matched trimmed and without regard to case. Hidden and hide give 1, origin and
// show_origin give 2, and other text, including none, gives 0.
TEST(TranslateSettingsForms, CloseActionTypes) {
  const std::pair<const char*, int32_t> cases[] = {{"Hidden", 1}, {" hide ", 1},        {"ORIGIN", 2},
                                                   {"show_origin", 2}, {"show", 0}, {"", 0}};
  for (const auto& [in, want] : cases) EXPECT_EQ(parseTransCloseActionType(in), want) << in;
}

TEST(TranslatePanelConfig, StoredSettingsAndTheCatalogMakeThePanel) {
  const vymodel::ConvUniqueModel key{"n1", "s1", 100, "peer"};
  Config fresh = buildTranslateConfigFromExt(&key, json::object());
  // The catalog holds a normal entry, one without a code and one with a blank name. The entry
  // without a code stays in transLang but is left out of translateLangs, and the blank name is
  // replaced by the code en-US. The last argument, de, becomes the receive language.
  applyCatalogTranslateFields(fresh, {{"de", "Deutsch"}, {"", "nameless"}, {"en-US", " "}}, "de");
  EXPECT_EQ(fresh, Config::parse(R"({"nodeId":"n1","convId":"peer","convType":100,"translateManage":true,
      "translateLangs":["de","en-US"],"hiddenTrans":true,
      "transLang":[{"key":"de","desc":"Deutsch","label":"German"},{"key":"","desc":"nameless","label":"nameless"},
                   {"key":"en-US","desc":"en-US","label":"English"}],
      "sendTransSwitch":false,"recvTransSwitch":false,"recvSwitchActionType":0,
      "recvMsgLang":{"key":"de","desc":"Deutsch"}})"));

  // The stored " de " is trimmed, and with no catalog to name it the code also serves as its
  // description. Hidden becomes action type 1. The empty catalog turns translateManage and
  // hiddenTrans off, whatever the row stores.
  Config stored = buildTranslateConfigFromExt(
      &key, json{{"sendTransSwitch", true}, {"sendTransMyLang", " de "}, {"transCloseType", "Hidden"}});
  applyCatalogTranslateFields(stored, {}, "");
  EXPECT_EQ(stored["translateManage"], false);
  EXPECT_EQ(stored["translateLangs"], Config::array());
  EXPECT_EQ(stored["hiddenTrans"], false);
  EXPECT_EQ(stored["recvSwitchActionType"], 1);
  EXPECT_EQ(stored["sendMsgLang"], (Config{{"key", "de"}, {"desc", "de"}}));
  EXPECT_FALSE(stored.contains("recvMsgLang")) << "an empty catalog chooses no receive language";

  // A null key is allowed and gives conversation type 0.
  EXPECT_EQ(buildDefaultTranslateConfig(nullptr)["convType"], 0);
}

// The language tables come first, then the given name, trimmed, and last the code itself. Script
// and region do not show: zh-Hans-CN is plain Chinese. An empty code with no name gives an empty
// label.
TEST(TranslateLangLabel, NamesInTheInterfaceLanguage) {
  struct Case {
    const char* code;
    const char* name;
    const char* ui;
    const char* want;
  } cases[] = {
      {"en", "", "en-US", "English"},
      {"en", "", "zh-CN", "英语"},
      {" iw ", "", "en-US", "Hebrew"},  // a deprecated subtag reads as its current one
      {"zh-Hans-CN", "", "en-US", "Chinese"},
      {"not a tag!", " Mine ", "en-US", "Mine"},
      {"not a tag!", "", "en-US", "not a tag!"},
      {"qaa", "Private", "en-US", "Private"},  // parses, but the tables name no such language
      {"", "", "en-US", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(translateLangLabelIn(c.code, c.name, c.ui), c.want) << c.code << " " << c.ui;
}

}  // namespace
}  // namespace pc::api_impl::conv_translate
