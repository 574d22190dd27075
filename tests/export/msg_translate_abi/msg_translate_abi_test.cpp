// A host translates the text it is about to send, and asks which language a conversation's text
// would be translated into, through the library's exports against the development node: what the
// node receives, how its answers come back, and the languages of the shown space.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"
#include "tools/devnode/translate_routes.h"

namespace pc::hostsim {
namespace {

using devnode::TranslateAnswer;
using nlohmann::json;

// Drives the translation exports from end to end. Each test fixes what the development node will
// answer, calls an export through the shared host, then checks both the returned item and the
// request log. Set-up must start the host, attach the translate routes, sign in and fetch the
// joined spaces in that order, because the languages in that fetch decide what may be translated.
// Host, routes and fetched languages are static state that outlives a single test body.
constexpr const char* kTranslateAccount = "acc-tr";
constexpr const char* kSpace = "s-tr";

class MsgTranslateThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HostOptions options;
    options.seededSpaceAccountId = kTranslateAccount;
    options.seededSpaceId = kSpace;  // the account's sign-in shows the test space
    host = new SignedInHost(options);
    // An early return leaves the failure to SetUp, which reads setupError and fails every test
    // with its text.
    if (!host->Start().empty()) return;
    routes = new devnode::TranslateRoutes(host->node().platform().routes());
    if (!host->SignIn(kTranslateAccount).empty()) return;
    // The starting languages the tests count on: "de" and "en-US" are offered, "fr" is not.
    ASSERT_EQ(Joined(Langs({{"de", "Deutsch"}, {"en-US", "English"}})), "");
  }
  static void TearDownTestSuite() {
    // Signs out only after a set-up without error; a failed start has no session to end.
    if (host && host->setupError().empty()) {
      EXPECT_EQ(host->SignOut(), "");
    }
    delete host;  // stops the node before its routes go
    host = nullptr;
    delete routes;
    routes = nullptr;
  }

  // The message tests host again because it is also built when host is null, where reading
  // setupError would dereference a null pointer.
  void SetUp() override { ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // Keeps the given order, which matters to callers: without "en-US", the send language expected
  // below is the first one listed.
  static json Langs(std::initializer_list<std::pair<const char*, const char*>> items) {
    json out = json::array();
    for (const auto& [code, name] : items) out.push_back({{"code", code}, {"name", name}});
    return out;
  }

  // The node's joined spaces with the given languages for the test space, fetched by the host.
  static std::string Joined(const json& langs) {
    // The home space offers only "ja" and "s-none" has no translateLangs at all, so a language
    // taken from the wrong space would show up in the results.
    const json data{
        {"main", {{"name", "Home"}, {"spaceMember", {{"translateLangs", Langs({{"ja", "Japanese"}})}}}}},
        {"list", json::array({json{{"spaceId", kSpace},
                                   {"name", "Translators"},
                                   {"spaceMember", {{"nickname", "me"}, {"translateLangs", langs}}}},
                              json{{"spaceId", "s-none"}, {"spaceMember", json::object()}}})}};
    host->node().platform().routes().Script("POST", "/platform/node/joinedSpaceList",
                                            {.body = json{{"code", 0}, {"data", data}}.dump()});
    auto r = host->lib().CallAsync("NodeJoinedSpaceList", "{}", host->Ctx("t-joined").c_str());
    // An empty string means success. The size is tested first, so only() is not reached unless
    // exactly one envelope came back.
    return r.envelopes.size() == 1 && r.only().code() == 0 ? "" : "NodeJoinedSpaceList: " + r.returned;
  }

  // The range covers the "@" as well: "@Bob" in "abc@Bob" is start 3, length 4.
  static json Mention(const std::string& nick, const std::string& id, int start, int length) {
    return json::array({{{"nickName", nick}, {"accountId", id}, {"start", start}, {"length", length}}});
  }

  // A missing answer is recorded as a failure and yields an empty Envelope, so the caller goes on
  // instead of reading the front of an empty vector.
  static Envelope Call(const std::string& name, const json& params, const std::string& tId = "t-tr") {
    auto r = host->lib().CallAsync(name, params.dump().c_str(), host->Ctx(tId).c_str());
    EXPECT_EQ(r.envelopes.size(), 1u) << r.returned;
    return r.envelopes.empty() ? Envelope{} : r.envelopes.front();
  }

  // MsgTrSendText's item for a text of the test space.
  static json SendText(const std::string& text, const json& mentions = json(), const std::string& sendLang = "de",
                       const std::string& tId = "t-tr") {
    json p{{"nodeId", "n1"}, {"spaceId", kSpace}, {"convType", 100}, {"convId", "peer-1"}, {"text", text},
           {"sendLang", sendLang}};
    // The mention list travels as a string holding JSON, not as a nested array; no mentions is the
    // empty string.
    p["atAccountInfoList"] = mentions.is_null() ? "" : mentions.dump();
    const Envelope e = Call("MsgTrSendText", p, tId);
    // The call itself is expected to answer 0 even when translation fails; such a failure is told
    // by the item's status and errMsg.
    EXPECT_EQ(e.code(), 0) << e.text;
    return json::parse(e.data(), nullptr, false);
  }

  // Counts over the whole log, so tests compare with a count taken beforehand rather than with a
  // fixed number.
  static size_t Requests() { return host->node().platform().log().CountPath(devnode::kTranslateRoutePath); }
  // Keeps overwriting until the last matching entry of the snapshot; the result is null when there
  // was no translate request.
  static json LastRequestBody() {
    json last;
    for (const auto& r : host->node().platform().log().Snapshot()) {
      if (r.path == devnode::kTranslateRoutePath) last = json::parse(r.body, nullptr, false);
    }
    return last;
  }

  static SignedInHost* host;
  static devnode::TranslateRoutes* routes;
};
SignedInHost* MsgTranslateThroughTheLibrary::host = nullptr;
devnode::TranslateRoutes* MsgTranslateThroughTheLibrary::routes = nullptr;

TEST_F(MsgTranslateThroughTheLibrary, MentionsAndLinksTravelAsPlaceholdersAndComeBackInTheirNewPlaces) {
  // The answer swaps the two placeholders and changes the case of one, so restoring must go by
  // index and ignore case.
  routes->Script(TranslateAnswer::Data("Xyz [__PH_1__] und [__ph_0__]!", "en", "de"));
  const json item = SendText("abc@Bob see www.abc.com", Mention("Bob", "acc-bob", 3, 4), "de", "t-mention");

  // Offsets refer to the text with placeholders: each takes 10 characters, so the link starts at 3
  // + 10 + 5 (" see ") = 18. The call's tId is passed on too.
  EXPECT_EQ(LastRequestBody(), json::parse(R"({"spaceId":"s-tr","text":"abc[__ph_0__] see [__ph_1__]",
      "destLang":"de","tId":"t-mention",
      "ignoreList":[{"start":3,"length":10,"type":"at"},{"start":18,"length":10,"type":"url"}]})"));
  EXPECT_EQ(item["status"], 2) << item;
  EXPECT_EQ(item["text"], "Xyz www.abc.com und @Bob!");
  EXPECT_EQ(item["originText"], "abc@Bob see www.abc.com");
  // The mention's start is worked out again in the final text: "Xyz " is 4, the link 11 and " und
  // " 5, which gives 20.
  EXPECT_EQ(json::parse(item.value("atAccountInfoList", "null")), Mention("Bob", "acc-bob", 20, 4));
  EXPECT_EQ(item["srcLang"], "en");
  EXPECT_EQ(item["destLang"], "de");
  EXPECT_EQ(item["showLang"], "de");
  EXPECT_FALSE(item.contains("errMsg"));
}

// Status 2 goes with a usable text and status 3 with errMsg. A blank result counts as success only
// if the detected source language is already the target.
TEST_F(MsgTranslateThroughTheLibrary, TheNodesAnswersBecomeTheItem) {
  struct Case {
    const char* name;
    TranslateAnswer answer;
    const char* sendLang;
    json want;  // members the item must hold
  } cases[] = {
      {"blank result in the target language: the text as it was",
       TranslateAnswer::Data("  ", "de", ""), "de",
       {{"status", 2}, {"text", "hello world"}, {"srcLang", "de"}, {"destLang", "de"}}},
      {"blank result in another language", TranslateAnswer::Data("", "en", ""), "de",
       {{"status", 3}, {"errMsg", "translate result empty"}, {"destLang", "de"}}},
      {"the service names the language used", TranslateAnswer::Data("Hallo Welt", "en", "en-US"), "de",
       {{"status", 2}, {"text", "Hallo Welt"}, {"destLang", "en-US"}, {"showLang", "en-US"}}},
      {"a language the space lacks becomes en-US", TranslateAnswer::Data("Hello", "de", ""), "fr",
       {{"status", 2}, {"destLang", "en-US"}}},
      {"a refusal keeps its message", TranslateAnswer::Refusal(1805, "service busy"), "de",
       {{"status", 3}, {"errMsg", "service busy"}, {"text", "hello world"}}},
  };
  for (auto& c : cases) {
    const size_t before = Requests();
    routes->Script(c.answer);
    const json item = SendText("hello world", json(), c.sendLang);
    EXPECT_EQ(Requests(), before + 1) << c.name;
    // Compares just the members a case lists, so each row states only what it is about.
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(item[k], v) << c.name << ": " << item;
    // The fallback must happen before sending: the node has to be asked for "en-US", not for "fr"
    // with the item relabelled afterwards.
    if (std::string(c.sendLang) == "fr") {
      EXPECT_EQ(LastRequestBody()["destLang"], "en-US") << c.name;
    }
  }
}

// Once the mention and the link are set aside, only digits, punctuation and an emoji remain, so
// the text comes back as it was with status 2 and its mentions untouched.
TEST_F(MsgTranslateThroughTheLibrary, ATextWithNothingToTranslateIsAnsweredWithoutARequest) {
  const size_t before = Requests();
  const json mentions = Mention("Bob", "acc-bob", 0, 4);
  const json item = SendText("@Bob 42!! \xF0\x9F\x91\x8D www.abc.com", mentions);
  EXPECT_EQ(Requests(), before);
  EXPECT_EQ(item["status"], 2);
  EXPECT_EQ(item["text"], "@Bob 42!! \xF0\x9F\x91\x8D www.abc.com");
  EXPECT_EQ(json::parse(item.value("atAccountInfoList", "null")), mentions);
  EXPECT_EQ(item["destLang"], "de");
}

TEST_F(MsgTranslateThroughTheLibrary, RefusedArguments) {
  struct Case {
    const char* name;
    json params;
  } cases[] = {
      {"no space", {{"nodeId", "n1"}, {"convType", 100}, {"convId", "peer-1"}, {"text", "hi"}, {"sendLang", "de"}}},
      {"blank text", {{"nodeId", "n1"}, {"spaceId", kSpace}, {"convType", 100}, {"convId", "peer-1"}, {"text", "  "}}},
      {"neither conversation nor language",
       {{"nodeId", "n1"}, {"spaceId", kSpace}, {"convType", 100}, {"convId", ""}, {"text", "hi"}, {"sendLang", " "}}},
  };
  const size_t before = Requests();
  // In the last case sendLang is a single space, which counts as missing; with an empty convId
  // nothing is left to choose a language by.
  for (const auto& c : cases) EXPECT_EQ(Call("MsgTrSendText", c.params).code(), 50110) << c.name;
  EXPECT_EQ(Requests(), before);

  // A language without a conversation is enough.
  routes->Script(TranslateAnswer::Data("Hallo", "en", "de"));
  const Envelope ok = Call("MsgTrSendText", {{"nodeId", "n1"}, {"spaceId", kSpace}, {"convType", 0}, {"convId", ""},
                                              {"text", "hello"}, {"sendLang", "de"}});
  EXPECT_EQ(ok.code(), 0) << ok.text;

  // Each set breaks one requirement in turn: the space, the conversation id, and a conversation
  // type other than 0.
  for (const json& p : {json{{"nodeId", "n1"}, {"convType", 100}, {"convId", "peer-1"}},
                        json{{"nodeId", "n1"}, {"spaceId", kSpace}, {"convType", 100}, {"convId", ""}},
                        json{{"nodeId", "n1"}, {"spaceId", kSpace}, {"convType", 0}, {"convId", "peer-1"}}}) {
    EXPECT_EQ(Call("MsgTrGetSelfSendLang", p).code(), 50110) << p;
  }
}

// Starts from the set-up's languages and ends with none, while the next test needs them again, so
// each test has to run in a process of its own.
TEST_F(MsgTranslateThroughTheLibrary, TheSendLanguageOfAConversationComesFromTheShownSpace) {
  const json params{{"nodeId", "n1"}, {"spaceId", kSpace}, {"convType", 100}, {"convId", "peer-1"}};
  Envelope e = Call("MsgTrGetSelfSendLang", params);
  ASSERT_EQ(e.code(), 0) << e.text;
  // "en-US" is chosen although "de" is listed first; the later lists, which lack it, give their
  // first entry.
  EXPECT_EQ(json::parse(e.data()), json({{"sendLang", "en-US"}, {"showLang", "en-US"}, {"langName", "English"}}));

  ASSERT_EQ(Joined(Langs({{"fr", "Francais"}, {"de", ""}})), "");
  e = Call("MsgTrGetSelfSendLang", params);
  EXPECT_EQ(json::parse(e.data()), json({{"sendLang", "fr"}, {"showLang", "fr"}, {"langName", "Francais"}}));
  ASSERT_EQ(Joined(Langs({{"de", ""}})), "");
  e = Call("MsgTrGetSelfSendLang", params);
  // A language without a name is shown by its code.
  EXPECT_EQ(json::parse(e.data()), json({{"sendLang", "de"}, {"showLang", "de"}, {"langName", "de"}}));

  // Without languages: nothing to choose, and translation is refused without a request.
  ASSERT_EQ(Joined(json::array()), "");
  e = Call("MsgTrGetSelfSendLang", params);
  EXPECT_EQ(json::parse(e.data()), json({{"sendLang", ""}, {"showLang", ""}, {"langName", ""}}));
  const size_t before = Requests();
  const json item = SendText("hello world");
  EXPECT_EQ(Requests(), before);
  EXPECT_EQ(item["status"], 3);
  EXPECT_EQ(item["errMsg"], "no translate permission");
  EXPECT_EQ(item["text"], "hello world");
  // No language could be chosen, so the item names no target at all.
  EXPECT_FALSE(item.contains("destLang"));
}

TEST_F(MsgTranslateThroughTheLibrary, ThePlatformsRefusalWithdrawsTheLanguagesOfTheSpace) {
  routes->Script(TranslateAnswer::Refusal(1806, "translation not allowed here"));
  json item = SendText("hello world");
  EXPECT_EQ(item["status"], 3);
  EXPECT_EQ(item["errMsg"], "translation not allowed here");

  // Counted after the refused request, so an unchanged number proves that the second text was
  // turned down locally, as its different errMsg also shows.
  const size_t before = Requests();
  item = SendText("hello again");
  EXPECT_EQ(Requests(), before);
  EXPECT_EQ(item["errMsg"], "no translate permission");

  // The host's cache of joined spaces shows the space without languages, everything else kept.
  const json cache = json::parse(host->lib().CallSync("GetJoinedSpaceCache", "{}", host->Ctx("t-cache").c_str()));
  ASSERT_TRUE(cache["list"].is_array()) << cache;
  EXPECT_EQ(cache["list"][0]["spaceMember"]["translateLangs"], json::array());
  EXPECT_EQ(cache["list"][0]["spaceMember"]["nickname"], "me");
  EXPECT_EQ(cache["list"][0]["name"], "Translators");
  // The withdrawal is limited to the refused space; the home space keeps its own language.
  EXPECT_EQ(cache["main"]["spaceMember"]["translateLangs"], Langs({{"ja", "Japanese"}}));
}

TEST_F(MsgTranslateThroughTheLibrary, ConcurrentTranslationsKeepTheirOwnPlaceholders) {
  // The first text's answer is held back, so the second run starts and ends inside the first.
  routes->SetTranslator([](const json& body) {
    const std::string text = body.value("text", "");
    TranslateAnswer a = TranslateAnswer::Data("T: " + text, "en", body.value("destLang", ""));
    if (text.find("slow") != std::string::npos) a.delay = std::chrono::milliseconds(500);
    return a;
  });
  json slow, fast;
  const size_t before = Requests();
  std::thread first([&] { slow = SendText("slow @Ann reads a.com", Mention("Ann", "acc-ann", 5, 4), "de", "t-slow"); });
  // Waits until the slow request has reached the node before sending the fast one. A fatal
  // assertion here would return with the thread still joinable, which ends the process.
  EXPECT_TRUE(SignedInHost::WaitUntil([&] { return Requests() > before; }));
  fast = SendText("@Zed fast", Mention("Zed", "acc-zed", 0, 4), "de", "t-fast");
  // The thread writes slow through a reference, so it must be joined before slow is read.
  first.join();
  routes->SetTranslator(nullptr);

  EXPECT_EQ(fast["text"], "T: @Zed fast");
  // Both texts have a first placeholder of their own; mixed-up state would put Ann into Zed's
  // text. Zed moves from 0 to 3, Ann from 5 to 8.
  EXPECT_EQ(json::parse(fast.value("atAccountInfoList", "null")), Mention("Zed", "acc-zed", 3, 4));
  EXPECT_EQ(slow["text"], "T: slow @Ann reads a.com");
  EXPECT_EQ(json::parse(slow.value("atAccountInfoList", "null")), Mention("Ann", "acc-ann", 8, 4));
}

}  // namespace
}  // namespace pc::hostsim
