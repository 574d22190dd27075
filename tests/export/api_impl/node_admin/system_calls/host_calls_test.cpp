// The screen calls' failure frame and their refusal without an instance, and the stored language
// package: its overlay, its refresh from the remote configuration and the call interface's answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "engine_fake.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/startup/language_package.h"
#include "export/api_impl/node_admin/config_getters/config_store.h"
#include "export/api_impl/node_admin/system_calls/install.h"
#include "export/api_impl/node_admin/system_calls/screen_calls.h"
#include "pkg/i18n/i18n.h"
#include "pkg/screenshot/errors.h"

namespace pc::api_impl::system_calls {
namespace {

using nlohmann::json;

// The screen errors with a code of their own are recognised even when wrapped, as the display row
// shows. Others, including the empty image, become 50160 with their own text after the prefix. An
// error that already carries a code keeps its code, name and message.
TEST(SystemScreenFrames, ErrorsBecomeTheirHostCodes) {
  struct Case {
    errs::Error err;
    json frame;
  } cases[] = {
      {screenshot::ErrUnsupportedPlatform(),
       {{"code", 50161}, {"message", "Screenshot not supported"}, {"strCode", "err_shot_unavail"}}},
      {screenshot::ErrPermissionDenied(),
       {{"code", 50162}, {"message", "Screenshot permission denied"}, {"strCode", "err_shot_perm"}}},
      {errs::WrapMsg(screenshot::ErrDisplayNotFound(), "while choosing"),
       {{"code", 50163}, {"message", "Display not found"}, {"strCode", "err_shot_no_disp"}}},
      {screenshot::ErrEmptyImage(),
       {{"code", 50160}, {"message", "Screenshot failed: screenshot: empty image"}, {"strCode", "err_shot_fail"}}},
      {errs::New("disk full"), {{"code", 50160}, {"message", "Screenshot failed: disk full"}, {"strCode", "err_shot_fail"}}},
      {errcode::NewRaw(4711, "SOME_CODE", "kept"), {{"code", 4711}, {"message", "kept"}, {"strCode", "SOME_CODE"}}},
      {errcode::New(errcode::kCoreNotReady),
       {{"code", 50103}, {"message", errcode::New(errcode::kCoreNotReady)->Msg}, {"strCode", "err_core_not_ready"}}},
  };
  i18n::SetCurrentLanguage("en-US");
  for (const auto& c : cases) {
    const std::string text = screenFailureFrame(c.err);
    // Parsed objects compare equal in any member order, so the order is looked at separately on
    // the raw text.
    EXPECT_EQ(json::parse(text), c.frame) << text;
    EXPECT_TRUE(text.starts_with(R"({"code":)")) << text;  // code, message, strCode in that order
  }
  // Only the prefix is translated; the text of the error itself is passed on as it is.
  i18n::SetCurrentLanguage("zh-CN");
  EXPECT_EQ(json::parse(screenFailureFrame(errs::New("x")))["message"], "截图失败: x");
  i18n::SetCurrentLanguage("en-US");
}

TEST(SystemScreenFrames, WithoutAnInstanceEveryScreenCallAnswersNotReady) {
  InstallSystemCalls();
  // Built without a configuration, so it has no instance and each call stops at that guard before
  // touching a screen.
  core::Core bare(nullptr);
  for (const std::string& frame : {bare.SystemGetDisplayInfosSync("{}", "t"), bare.SystemCaptureDisplaySync("{}", "t"),
                                   bare.SystemCheckScreenCapturePermissionSync("{}", "t")}) {
    const json f = json::parse(frame);
    EXPECT_EQ(f["code"], 50103) << frame;
    EXPECT_EQ(f["strCode"], "err_core_not_ready") << frame;
    // The refusal is a failure frame alone, with no data member beside the code.
    EXPECT_FALSE(f.contains("data")) << frame;
  }
}

// Works on the stored package and on the overlay in use at the same time, since storing a package
// is meant to change both.
class LanguagePackageTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    InstallSystemCalls();
    i18n::SetCurrentLanguage("en-US");
    core_ = core::NewCore(std::make_shared<core::CoreCfg>());
  }
  void TearDown() override {
    // The overlay belongs to the process, not to the store, so without this its texts would leak
    // into later tests.
    i18n::ApplyOverlay({});
    CoreEnvTest::TearDown();
  }
  // Gives an empty text both when nothing is stored and when the read fails.
  static std::string Stored() {
    auto bytes = kv::GetBytes(kv::kScopeLanguagePkg, "package");
    return bytes ? *bytes : std::string();
  }
  core::CorePtr core_;
};

TEST_F(LanguagePackageTest, StoringAppliesTheOverlayAndAnEmptyOneReplacesIt) {
  // Read before any package is stored, so it is the built-in text that must come back once the
  // overlay is empty.
  const std::string original = i18n::T("err_args");
  struct Case {
    const char* name;
    json package;
    // The rows run in order on one store, each package replacing the one before. A key without a
    // text reads as itself, so {"n", "n"} means the number 3 was not taken as a text, and
    // "new_key" in the last row means the second row's text is gone. When `data` is not an object,
    // the texts are taken from the top level.
    std::map<std::string, std::string> texts;  // key -> text expected afterwards
  } cases[] = {
      {"texts in data",
       {{"language", "en-US"}, {"packageVersion", "7"}, {"data", {{"err_args", "Bad input"}, {"n", 3}, {"language", "x"}}}},
       {{"err_args", "Bad input"}, {"n", "n"}, {"language", "language"}}},
      {"texts at the top",
       {{"language", "en-US"}, {"err_args", "Wrong input"}, {"new_key", "New"}, {"data", "not an object"}},
       {{"err_args", "Wrong input"}, {"new_key", "New"}, {"packageVersion", "packageVersion"}}},
      {"an empty overlay", {{"language", "en-US"}, {"packageVersion", "8"}}, {{"err_args", original}, {"new_key", "new_key"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(startup::PutLanguagePackageSync(c.package.dump()), nullptr);
    EXPECT_EQ(Stored(), c.package.dump());  // stored whole, as given
    for (const auto& [key, text] : c.texts) EXPECT_EQ(i18n::T(key), text) << key;
    // The call interface answers exactly the export's text, overlay included.
    const std::string answer = core_->GetLanguagePackageSync("", "t");
    EXPECT_EQ(answer, startup::LanguagePackageJSON());
    // The last package carries no texts, so the answer must show the original one again.
    EXPECT_EQ(json::parse(answer)["data"]["err_args"], c.texts.contains("err_args") ? c.texts.at("err_args") : original);
  }
}

TEST_F(LanguagePackageTest, NothingIsStoredFromAnEmptyOrBrokenText) {
  const json kept{{"data", {{"err_args", "Kept"}}}};
  ASSERT_EQ(startup::PutLanguagePackageSync(kept.dump()), nullptr);
  // An empty text is accepted without an error but does nothing, while broken JSON and JSON that
  // is not an object are reported. In each case both the stored package and the overlay stay as
  // they were.
  EXPECT_EQ(startup::PutLanguagePackageSync(""), nullptr);
  EXPECT_NE(startup::PutLanguagePackageSync("{broken"), nullptr);
  EXPECT_NE(startup::PutLanguagePackageSync("[1,2]"), nullptr);
  EXPECT_EQ(Stored(), kept.dump());
  EXPECT_EQ(i18n::T("err_args"), "Kept");
}

TEST_F(LanguagePackageTest, TheWatermarkRefreshTakesTheRemotePackage) {
  auto inst = core_->Inst();
  // Nothing remote: nothing changes.
  conv_watermark::refreshLanguagePackageFromRemote(*inst);
  EXPECT_EQ(Stored(), "");
  const json remote{{"language", "en-US"}, {"data", {{"err_args", "From the node"}}}};
  // Puts the package where the remote configuration keeps it, under the key built from "core" and
  // "languagePackage"; the refresh reads it from there.
  ASSERT_EQ(kv::PutBytes(kv::kScopeRemoteCfg, config_getters::remoteCfgKey("core", "languagePackage"), remote.dump()),
            nullptr);
  conv_watermark::refreshLanguagePackageFromRemote(*inst);
  // The refresh stores the remote text unchanged and applies it at once, so the new wording is in
  // use without a restart.
  EXPECT_EQ(Stored(), remote.dump());
  EXPECT_EQ(i18n::T("err_args"), "From the node");
  // A remote text that does not decode leaves the stored package as it was.
  ASSERT_EQ(kv::PutBytes(kv::kScopeRemoteCfg, config_getters::remoteCfgKey("core", "languagePackage"), "{nope"),
            nullptr);
  conv_watermark::refreshLanguagePackageFromRemote(*inst);
  EXPECT_EQ(Stored(), remote.dump());
}

}  // namespace
}  // namespace pc::api_impl::system_calls
