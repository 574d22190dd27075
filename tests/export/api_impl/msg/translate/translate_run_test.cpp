// One translation run on a real instance against the development node: the checks before any
// request, the withdrawal of the translate languages on the platform's refusal, and the language
// choices over a catalog.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "devnode_fixture.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/msg/translate/translate_calls.h"
#include "export/api_impl/msg/translate/translate_langs.h"
#include "export/api_impl/msg/translate/translate_run.h"
#include "export/api_impl/msg/translate/translate_seams.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "pkg/i18n/i18n.h"
#include "platform_caller.h"
#include "tools/devnode/dev_node.h"
#include "tools/devnode/translate_routes.h"

namespace pc::api_impl::msg_translate {
namespace {

using devnode::TranslateAnswer;
using joined_space::Json;

// Each test builds its world in one order: MakeCore stores the joined spaces and creates the core,
// SignIn gives it a token, the routes may be scripted, then Run sends one text. SignIn and Run
// dereference core_, so MakeCore has to come first.
class TranslateRunTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    std::string err;
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs against
    // a node that did not start.
    ASSERT_TRUE(node_.Start(&err)) << err;
    routes_ = std::make_unique<devnode::TranslateRoutes>(node_.platform().routes());
    devnode_fixture::UseNodeForPlatformCalls(node_.pki());
    // The library's wiring installs the calls at load, and with them the request's and the
    // answer's bodies withheld from the log; this program links the package alone.
    Install();
  }

  // The platform caller outlives the fixture, so it is cleared before the node stops; a later call
  // would otherwise still be aimed at this node.
  void TearDown() override {
    platform_session::SetPlatformCaller(nullptr);
    node_.Stop();
    CoreEnvTest::TearDown();
  }

  // A core of the slot (n1, acc1) showing `space`, with the slot's stored joined spaces.
  void MakeCore(const std::string& space, const Json& main, const Json& list) {
    // The record is stored under the same node and account that the configuration below selects;
    // with another pair the run would not find these languages.
    joined_space::saveJoinedSpaceSnapshot("n1", "acc1", Json{{"main", main}, {"list", list}});
    auto cfg = std::make_shared<core::CoreCfg>();
    cfg->selectNodeId = "n1";
    cfg->selectAccountId = "acc1";
    cfg->selectSpaceId = space;
    core_ = core::NewCore(cfg);
    core_->Inst()->setEndpoints(node_.platform().url(), "", "");
  }

  // The same token pair goes into the slot and into the node, since the node has to recognise what
  // the core sends. The account id is written under the instance's exclusive lock.
  void SignIn() {
    pc::testing::SaveSignIn("n1", "acc1", true, "atk-1", "rtk-1");
    node_.auth().SetTokens("atk-1", "rtk-1");
    std::unique_lock lk(core_->Inst()->mu);
    core_->Inst()->accountID = "acc1";
  }

  static Json Langs(std::initializer_list<std::pair<const char*, const char*>> items) {
    // Starting from an array makes an empty list come out as [] and not as null. The order of the
    // items is kept, and the language choice depends on it when it falls back to the first entry.
    Json out = Json::array();
    for (const auto& [code, name] : items) out.push_back(Json{{"code", code}, {"name", name}});
    return out;
  }

  // No language code is passed, so the target comes from the catalog of the space: with only "de"
  // stored there, destLang becomes "de".
  vymodel::TranslateItem Run(const std::string& text, const std::string& space) {
    return runTranslateText(*core_, "t-run", kSceneSend, text, "", "", space);
  }

  // The count runs over the whole test and is not reset between runs, so an unchanged number after
  // a second Run means that nothing was sent.
  size_t Requests() { return node_.platform().log().CountPath(devnode::kTranslateRoutePath); }

  devnode::DevNode node_;
  std::unique_ptr<devnode::TranslateRoutes> routes_;
  core::CorePtr core_;
};

TEST_F(TranslateRunTest, ChecksBeforeTheRequestFailInsideTheItem) {
  MakeCore("main", Json{{"spaceMember", {{"translateLangs", Langs({{"de", "Deutsch"}})}}}}, Json::array());
  // No token in the slot.
  auto item = Run("hello world", "main");
  EXPECT_EQ(item.status, kTranslateFailed);
  EXPECT_EQ(item.errMsg, "not logged in");
  // The language is chosen before the token is checked, so even a failed item carries its target
  // and the original text.
  EXPECT_EQ(item.destLang, "de");
  EXPECT_EQ(item.text, "hello world");
  EXPECT_EQ(Requests(), 0u);

  SignIn();
  // A space of blanks counts as no space, also when a token is there.
  item = Run("hello world", "  ");
  EXPECT_EQ(item.status, kTranslateFailed);
  EXPECT_EQ(item.errMsg, "spaceId required");
  EXPECT_EQ(Requests(), 0u);

  // With both, the same text goes out.
  item = Run("hello world", "main");
  EXPECT_EQ(item.status, kTranslateDone) << item.errMsg;
  EXPECT_EQ(Requests(), 1u);
}

TEST_F(TranslateRunTest, ARefusalInAnotherSpaceWithdrawsItsLanguagesInTheStoredRecordAlone) {
  // Three catalogs with different languages: "de" in the refused space, "fr" in another and "ja"
  // in main. A withdrawal that hits the wrong record shows up in the comparisons below.
  const Json list = Json::array({
      Json{{"spaceId", "s-tr"}, {"name", "Tr"}, {"spaceMember", {{"nickname", "me"}, {"translateLangs", Langs({{"de", "Deutsch"}})}}}},
      Json{{"spaceId", "s-other"}, {"spaceMember", {{"translateLangs", Langs({{"fr", "Francais"}})}}}},
  });
  MakeCore("s-tr", Json{{"spaceMember", {{"translateLangs", Langs({{"ja", "Japanese"}})}}}}, list);
  SignIn();
  {
    // The languages are also held in memory by space id. They are filled in by hand so that the
    // test can see the refusal erase one key and leave the other.
    std::unique_lock lock(core_->Inst()->mu);
    core_->Inst()->spaceTranslateLangs["s-tr"] = {{"de", "Deutsch"}};
    core_->Inst()->spaceTranslateLangs["s-other"] = {{"fr", "Francais"}};
  }
  // A scripted answer serves a single request. Code 1806 is the refusal that withdraws the
  // languages; 1805 in a later test does not.
  routes_->Script(TranslateAnswer::Refusal(1806, "translation not allowed"));
  auto item = Run("hello world", "s-tr");
  EXPECT_EQ(item.status, kTranslateFailed);
  EXPECT_EQ(item.errMsg, "translation not allowed");

  const auto snap = joined_space::loadJoinedSpaceSnapshot("n1", "acc1");
  // The withdrawal leaves an empty array under the key and keeps the other fields of the member
  // and of the space.
  EXPECT_EQ(snap.list[0]["spaceMember"]["translateLangs"], Json::array());
  EXPECT_EQ(snap.list[0]["spaceMember"]["nickname"], "me");
  EXPECT_EQ(snap.list[0]["name"], "Tr");
  EXPECT_EQ(snap.list[1], list[1]);
  EXPECT_EQ(snap.main["spaceMember"]["translateLangs"], Langs({{"ja", "Japanese"}}));
  {
    std::shared_lock lock(core_->Inst()->mu);
    // In memory the whole entry goes, where the stored record keeps an empty list.
    EXPECT_FALSE(core_->Inst()->spaceTranslateLangs.contains("s-tr"));
    EXPECT_TRUE(core_->Inst()->spaceTranslateLangs.contains("s-other"));
  }

  // The next run finds no languages and sends nothing.
  item = Run("hello again", "s-tr");
  EXPECT_EQ(item.errMsg, "no translate permission");
  EXPECT_EQ(Requests(), 1u);
}

// For main the refusal changes neither the stored main record nor a list item with that id. The
// second run therefore still finds "de", sends again and succeeds, which makes two requests.
TEST_F(TranslateRunTest, ARefusalInMainIsForgottenAtTheNextUse) {
  const Json main{{"spaceMember", {{"translateLangs", Langs({{"de", "Deutsch"}})}}}};
  // A list item that names "main" is no place for its languages either.
  const Json list = Json::array({Json{{"spaceId", "main"}, {"spaceMember", main["spaceMember"]}}});
  MakeCore("main", main, list);
  SignIn();
  routes_->Script(TranslateAnswer::Refusal(1806, "translation not allowed"));
  EXPECT_EQ(Run("hello world", "main").status, kTranslateFailed);
  const auto snap = joined_space::loadJoinedSpaceSnapshot("n1", "acc1");
  EXPECT_EQ(snap.main["spaceMember"], main["spaceMember"]);
  EXPECT_EQ(snap.list, list);

  const auto item = Run("hello world", "main");
  EXPECT_EQ(item.status, kTranslateDone) << item.errMsg;
  EXPECT_EQ(Requests(), 2u);
}

// Only the list item holds languages here, as main is an empty object. After code 1805 the list
// must be equal as a whole, and the next run must go through.
TEST_F(TranslateRunTest, OtherRefusalsKeepTheLanguages) {
  const Json list = Json::array({Json{{"spaceId", "s-tr"}, {"spaceMember", {{"translateLangs", Langs({{"de", ""}})}}}}});
  MakeCore("s-tr", Json::object(), list);
  SignIn();
  routes_->Script(TranslateAnswer::Refusal(1805, "busy"));
  EXPECT_EQ(Run("hello world", "s-tr").errMsg, "busy");
  EXPECT_EQ(joined_space::loadJoinedSpaceSnapshot("n1", "acc1").list, list);
  EXPECT_EQ(Run("hello world", "s-tr").status, kTranslateDone);
}

TEST_F(TranslateRunTest, TheUsersWordsReachNoLineAboveDebug) {
  MakeCore("main", Json{{"spaceMember", {{"translateLangs", Langs({{"de", "Deutsch"}})}}}}, Json::array());
  SignIn();
  // One answered run and one refused run, so that the log lines of both outcomes are searched.
  routes_->Script(TranslateAnswer::Data("geheime Worte", "en", "de"));
  EXPECT_EQ(Run("my secret words", "main").text, "geheime Worte");
  routes_->Script(TranslateAnswer::Refusal(1805, "busy"));
  EXPECT_EQ(Run("my secret words", "main").errMsg, "busy");

  // "my secret words" has 15 characters, and the line gives that length in place of the text.
  // Finding it also proves that the log was captured, without which the loop below could pass on
  // nothing.
  EXPECT_FALSE(EntriesWith("msg-tr- scene=send rewrite ph=0 textLen=15").empty());
  for (const auto& e : Entries()) {
    // Message and fields are searched together, because a word could leak through either one.
    const std::string line = e.Message + nlohmann::json(e.fields).dump();
    if (line.find("secret") == std::string::npos && line.find("geheime") == std::string::npos) continue;
    // Level numbers grow with verbosity, so Debug and anything more verbose pass.
    EXPECT_GE(static_cast<int>(e.level), static_cast<int>(vylog::Level::Debug)) << line;
  }
}

TEST_F(TranslateRunTest, AConversationsStoredLanguagesGoThroughTheChoiceOfTheShownSpace) {
  MakeCore("main",
           Json{{"spaceMember", {{"translateLangs", Langs({{"de", "Deutsch"}, {"pt_BR", ""}, {"zh-CN", ""}})}}}},
           Json::array());
  i18n::SetCurrentLanguage("zh-CN");
  TranslateSeams seams;
  // Stands in for the conversation store: only "peer-set" of type 100 has languages, written with
  // blanks and in another spelling than the catalog's.
  seams.loadTranslateExtFromLocalConv = [](core::CoreInstance&, const ccontext::ContextPtr&, int32_t convType,
                                           const std::string& convId) {
    if (convType != 100 || convId != "peer-set") return nlohmann::json::object();
    return nlohmann::json{{"sendTransMyLang", " de "}, {"recvTransMyLang", "pt-br"}};
  };
  installTranslateSeams(seams);
  const core::Core* c = core_.get();
  // The stored " de " is trimmed and wins over the fallback "fr".
  EXPECT_EQ(sendTranslateLangFromConv(c, 100, "peer-set", "fr"), "de");
  // The stored "pt-br" comes back in the catalog's own spelling, "pt_BR".
  EXPECT_EQ(recvTranslateLangFromConv(c, 100, "peer-set", ""), "pt_BR");
  // Nothing stored: the fallback, else the choice alone.
  EXPECT_EQ(sendTranslateLangFromConv(c, 100, "peer-new", "pt_BR"), "pt_BR");
  // With nothing stored, sending takes the first entry, as this catalog has no English, while
  // receiving takes the current language, zh-CN.
  EXPECT_EQ(sendTranslateLangFromConv(c, 100, "peer-new", ""), "de");
  EXPECT_EQ(recvTranslateLangFromConv(c, 100, "peer-new", ""), "zh-CN");

  vymodel::ConvUniqueModel set{"n1", "main", 100, "peer-set"};
  EXPECT_EQ(resolveSendTranslateLangOnEnable(c, &set, "  "), "de");
  EXPECT_EQ(resolveSendTranslateLangOnEnable(c, &set, "pt_BR"), "pt_BR");
  // A blank request falls back to what the conversation stored; without a conversation, as in the
  // next line, the current language decides.
  EXPECT_EQ(resolveRecvTranslateLangOnEnable(c, &set, ""), "pt_BR");
  EXPECT_EQ(resolveRecvTranslateLangOnEnable(c, nullptr, ""), "zh-CN");
  EXPECT_EQ(translateLangName(c, "de"), "Deutsch");
  // An entry with an empty name is shown by its code.
  EXPECT_EQ(translateLangName(c, "pt_BR"), "pt_BR");
  // The seams are shared by the whole program, so they are emptied for the tests that follow.
  installTranslateSeams({});
}

TEST(TranslateLangChoice, CatalogChoices) {
  using L = std::vector<TranslateLang>;
  const L withEn{{"de", ""}, {"en-US", ""}, {"zh-CN", ""}};
  const L noEn{{"ja", ""}, {"de", ""}};
  // For sending, the request is trimmed but must match exactly: " de " gives "de", while "DE"
  // counts as absent. An absent or empty request takes the English entry, without one the first
  // entry ("ja"), and an empty catalog gives "".
  struct SendCase {
    L catalog;
    const char* requested;
    const char* want;
  } sends[] = {
      {withEn, " de ", "de"}, {withEn, "fr", "en-US"}, {withEn, "", "en-US"}, {withEn, "DE", "en-US"},
      {noEn, "fr", "ja"},     {L{}, "de", ""},
  };
  for (const auto& c : sends) EXPECT_EQ(pickSendLangIn(c.catalog, c.requested), c.want) << c.requested;

  const L recv{{"en-US", ""}, {"pt_BR", ""}, {"zh-CN", ""}};
  // For receiving, case and the separator do not matter, so " en_us " finds "en-US". Chinese
  // variants such as zh-TW share zh-CN; without that entry the result is "", not some other
  // language.
  struct MatchCase {
    const char* code;
    const char* want;
  } matches[] = {
      {"en-US", "en-US"}, {" en_us ", "en-US"}, {"PT-br", "pt_BR"}, {"zh-TW", "zh-CN"}, {"zh_HK", "zh-CN"},
      {"fr", ""},         {"", ""},
  };
  for (const auto& c : matches) EXPECT_EQ(matchCatalogTranslateLang(recv, c.code), c.want) << c.code;
  EXPECT_EQ(matchCatalogTranslateLang(L{{"en-US", ""}}, "zh-TW"), "");

  // The order of choice for receiving: the requested language, then the current one, then zh-CN
  // even when it is not first, then the first entry. "fr" with "ko" gives "zh-CN" here but "ja" in
  // a catalog without Chinese.
  EXPECT_EQ(pickRecvLangIn(recv, "pt-br", "en-US"), "pt_BR");
  EXPECT_EQ(pickRecvLangIn(recv, "fr", "en_US"), "en-US");
  EXPECT_EQ(pickRecvLangIn(recv, "fr", "ko"), "zh-CN");
  EXPECT_EQ(pickRecvLangIn(L{{"ja", ""}, {"de", ""}}, "fr", "ko"), "ja");
  EXPECT_EQ(pickRecvLangIn(L{}, "de", "de"), "");
}

}  // namespace
}  // namespace pc::api_impl::msg_translate
