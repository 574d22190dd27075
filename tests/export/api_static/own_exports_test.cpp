/*
 * Calls the exported bodies directly with the text a host would send and compares the text they
 * answer. Setters answer an empty string on success; refusals come either as bare text or as a
 * JSON envelope, depending on the call. The bodies are registered once for the suite, and start-up
 * runs before each test because they rely on the environment and store it sets. The suite shares
 * one base directory, so a value saved by one test is still there for a later one in the same
 * process.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/startup/app_log.h"
#include "export/api_impl/core/startup/stored_switches.h"
#include "export/api_static/own_exports.h"
#include "export/pc_impl/own_exports.h"
#include "vylog/biz/biz.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::api_static {
namespace {

namespace fs = std::filesystem;

// A refusal still carries code 0, so a host has to look at strCode and message to tell it from a
// success.
constexpr const char* kParamError = R"({"code":0,"strCode":"parameter error","message":"parameter error","data":""})";
constexpr const char* kLanguageEmpty = R"({"code":0,"strCode":"parameter error","message":"language empty","data":""})";

// Builds the envelope whose strCode is empty. The ordered type keeps the members in the order
// written here, which matters because answers are compared as text.
std::string Envelope(const std::string& message) {
  return nlohmann::ordered_json{{"code", 0}, {"strCode", ""}, {"message", message}, {"data", ""}}.dump();
}

class OwnExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterOwnExports();
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    base = fs::temp_directory_path() / ("pc-api-static-" + std::to_string(::getpid()));
    fs::create_directories(base);
  }
  static void TearDownTestSuite() {
    // With an error code the removal does not throw, so a file still in use cannot fail the suite
    // while it is being torn down.
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  void SetUp() override {
    auto cfg = nlohmann::json{{"baseDir", base.string()}, {"machId", "m-1"}, {"appEnvType", 3}}.dump();
    ASSERT_EQ(InitAppCfgBody(cfg, "t0"), "");
  }
  static inline fs::path base;
};

TEST_F(OwnExports, RegisteredIntoTheBoundary) {
  EXPECT_EQ(pc_impl::own::GetInitAppCfg(), &InitAppCfgBody);
  EXPECT_EQ(pc_impl::own::GetGetLanguagePackageSync(), &GetLanguagePackageSyncBody);
  EXPECT_EQ(pc_impl::own::GetSetSysNtfOpen(), &SetSysNtfOpenBody);
}

// Text that does not decode, or a member of the wrong kind such as "3" for a number, gives the
// parameter error. An empty object and null do decode, to defaults, and are then refused by the
// checks on the values, where baseDir comes before machId.
TEST_F(OwnExports, InitAppCfgAnswers) {
  EXPECT_EQ(InitAppCfgBody("not json", "t"), "init_app_cfg_param_error");
  EXPECT_EQ(InitAppCfgBody(R"({"baseDir":"/tmp","appEnvType":"3"})", "t"), "init_app_cfg_param_error");
  EXPECT_EQ(InitAppCfgBody("", "t"), "init_app_cfg_param_error");
  EXPECT_EQ(InitAppCfgBody("{}", "t"), "baseDir empty");
  EXPECT_EQ(InitAppCfgBody("null", "t"), "baseDir empty");
  EXPECT_EQ(InitAppCfgBody(nlohmann::json{{"baseDir", base.string()}}.dump(), "t"), "machId empty");
}

TEST_F(OwnExports, LifeCycleAndNetworkValues) {
  // A value may come as a bare whole number or as an object, and one text serves both calls
  // because it names both members. An object without the member, and null, count as 0; fractions,
  // quoted numbers and arrays are refused.
  struct Case {
    const char* text;
    int32_t value;  // -99: refused
  } cases[] = {{"2", 2},          {R"({"lfc":2,"status":2})", 2}, {"{}", 0}, {"null", 0}, {"", -99},
               {" ", -99},        {"abc", -99},                  {"2.5", -99}, {R"({"lfc":"2","status":"2"})", -99},
               {"[1]", -99},      {"\"2\"", -99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto lfc = parseAppLifeCycleLfc(c.text);
    auto status = parseAppNetStatus(c.text);
    if (c.value == -99) {
      EXPECT_FALSE(lfc.has_value());
      EXPECT_FALSE(status.has_value());
      EXPECT_EQ(SetAppLifeCycleSyncBody(c.text, "t"), kParamError);
      EXPECT_EQ(SetAppNetStatusSyncBody(c.text, "t"), kParamError);
    } else {
      // The fallback of -1 is not an expected value, so an unexpected refusal shows up as a plain
      // mismatch.
      EXPECT_EQ(lfc.value_or(-1), c.value);
      EXPECT_EQ(status.value_or(-1), c.value);
      EXPECT_EQ(SetAppLifeCycleSyncBody(c.text, "t"), "");
      EXPECT_EQ(SetAppNetStatusSyncBody(c.text, "t"), "");
    }
  }
  // The parser tells empty input apart from other failures, although the exported body gives the
  // same answer for both.
  EXPECT_EQ(errs::Text(parseAppLifeCycleLfc("").error()), "empty param");
  EXPECT_EQ(SetAppLifeCycleSyncBody(R"({"lfc":1})", "t"), "");
}

TEST_F(OwnExports, LanguageAnswers) {
  EXPECT_EQ(SetLanguageTypeBody("", "t"), kParamError);
  EXPECT_EQ(SetLanguageTypeBody("zh", "t"), kParamError);
  EXPECT_EQ(SetLanguageTypeBody(R"({"language":5})", "t"), kParamError);
  EXPECT_EQ(SetLanguageTypeBody(R"({"language":""})", "t"), kLanguageEmpty);
  EXPECT_EQ(SetLanguageTypeBody("{}", "t"), kLanguageEmpty);
  // Blank is not the same as empty here: it passes the first check and is refused later, so the
  // message matches but strCode is empty.
  EXPECT_EQ(SetLanguageTypeBody(R"({"language":"  "})", "t"), Envelope("language empty"));
  EXPECT_EQ(SetLanguageTypeBody(R"({"language":" zh_CN "})", "t"), "");
  // The answer is JSON text, so the quotes belong to it. The language is saved trimmed but
  // otherwise as given, while the package below names it zh-CN.
  EXPECT_EQ(GetLanguageTypeBody("", "t"), R"("zh_CN")");

  auto pkg = nlohmann::json::parse(GetLanguagePackageSyncBody("", "t"));
  EXPECT_EQ(pkg["language"], "zh-CN");
  EXPECT_TRUE(pkg["data"].is_object());
}

TEST_F(OwnExports, NotificationSwitchAnswers) {
  EXPECT_EQ(SetSysNtfOpenBody("", "t"), kParamError);
  EXPECT_EQ(SetSysNtfOpenBody(R"({"open":"yes"})", "t"), kParamError);
  EXPECT_EQ(SetSysNtfOpenBody(R"({"value":""})", "t"), Envelope("sys_ntf_open must be on or off"));
  EXPECT_EQ(SetSysNtfOpenBody(R"({"value":" maybe "})", "t"), Envelope("sys_ntf_open must be on or off"));
  // When both members are present, open decides: false wins over "on", and the switch reads back
  // as "off".
  EXPECT_EQ(SetSysNtfOpenBody(R"({"open":false,"value":"on"})", "t"), "");
  EXPECT_EQ(GetSysNtfOpenBody("", "t"), R"("off")");
  // The text form is trimmed and its case ignored before it is compared with on and off.
  EXPECT_EQ(SetSysNtfOpenBody(R"({"value":" On "})", "t"), "");
  EXPECT_EQ(GetSysNtfOpenBody("", "t"), R"("on")");
  EXPECT_EQ(SetSysNtfOpenBody(R"({"open":true})", "t"), "");
}

TEST_F(OwnExports, RecordersCheckTheKindOfEachMember) {
  struct Case {
    // The recorders share one signature, so a table of function pointers can drive them. The click
    // event wants num as a number while the plain event wants it as text, so the same value is
    // right for one and refused by the other. Their refusals are bare text, not an envelope.
    std::string (*body)(const std::string&, const std::string&);
    const char* params;
    const char* answer;
  } cases[] = {
      {&RecordClickEventBody, R"({"num":3,"eventKey":"k","ext":"e"})", ""},
      {&RecordClickEventBody, R"({"num":"3","eventKey":"k"})", "parameter error"},
      {&RecordClickEventBody, "", "parameter error"},
      {&RecordEventBody, R"({"num":"3","sum":"1","dur":"2","eventId":"i","eventKey":"k"})", ""},
      {&RecordEventBody, R"({"num":3})", "parameter error"},
      {&RecordExtEventBody, R"({"eventKey":"k","ext":"e"})", ""},
      {&RecordExtEventBody, R"({"ext":{}})", "parameter error"},
      {&RecordExtEventBody, "oops", "parameter error"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.body(c.params, "t"), c.answer) << c.params;
}

TEST_F(OwnExports, InitSdkAnswersTheActiveCore) {
  auto r = nlohmann::json::parse(InitSdkBody(R"({"loadType":0})", "t"));
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["corePtr"].get<std::string>().starts_with("0x"));
  EXPECT_EQ(r["multiOpenBlocked"], false);
  EXPECT_FALSE(r.contains("message"));
}

TEST_F(OwnExports, LogTakesWhatDecodes) {
  biz::Flush();  // lines of earlier calls stay out of the hook
  auto hook = std::make_shared<vylog::MemoryHook>();
  // Sends the log to the hook at the lowest level, so that no line is filtered out before it is
  // checked.
  vylog::Init(vylog::Level::Trace, "test", nullptr, {hook});
  EXPECT_EQ(LogBody("not json", "op-arg"), "");
  EXPECT_EQ(LogBody("null", "op-arg"), "");
  EXPECT_EQ(LogBody(R"({"level":2,"module":"","msg":"%d done","tId":"op-own"})", "op-arg"), "");
  EXPECT_EQ(LogBody(R"({"level":"x","msg":"kept"})", "op-arg"), "");
  // Lines may still be queued after the calls return, so they are flushed before the entries are
  // read.
  biz::Flush();
  auto entries = hook->Entries();
  // The default log is restored before the assertion below, which would leave the test early and
  // keep the hook installed.
  vylog::ResetToDefault();
  // Each of the four calls leaves a line. Undecodable text and null give an empty message with
  // default members, and a level of the wrong kind does not cost the message next to it.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].level, vylog::Level::Error);  // level 0
  EXPECT_EQ(entries[0].Message, "");
  EXPECT_EQ(entries[0].fields.at("tid"), "op-arg");
  // The percent sign comes through untouched, so the message is not used as a format. An empty
  // module becomes "app", and the task id inside the parameters wins over the argument.
  EXPECT_EQ(entries[2].Message, "%d done");
  EXPECT_EQ(entries[2].fields.at("mod"), "app");
  EXPECT_EQ(entries[2].fields.at("tid"), "op-own");
  EXPECT_EQ(entries[3].Message, "kept");
}

}  // namespace
}  // namespace pc::api_static
