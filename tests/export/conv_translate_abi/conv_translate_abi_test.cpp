// A conversation's translation settings, the automatic translation of texts received from others,
// and the host's MsgTranslate, through the library's exports against the development node: what
// the row and the node receive, which events the host sees in which order, and how many
// translations run at once.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "conv_ops_host.h"
#include "tools/devnode/conversation_routes.h"
#include "tools/devnode/translate_routes.h"

namespace pc::hostsim {
namespace {

using devnode::ConversationRoutes;
using devnode::TranslateAnswer;

// One signed-in host and one development node serve the whole suite, and the fixture's own state
// is static too. The event list, request log, gate, delay, peak counter and language catalog can
// therefore carry over between tests. For that reason tests use their own peer and message ids,
// compare counts with a value taken beforehand, and undo what they change on the node.
class ConvTranslateThroughTheLibrary : public ConvOpsHost<ConvTranslateThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-rtr";

 protected:
  static void SetUpTestSuite() {
    SignedInSuite<ConvTranslateThroughTheLibrary>::SetUpTestSuite();
    // The base setup creates the host. When that failed there is no node to add routes to, so
    // `routes` stays null, and the delete in the teardown then does nothing.
    if (!host || !host->setupError().empty()) return;
    routes = new devnode::TranslateRoutes(host->node().platform().routes());
    routes->SetTranslator(&Translate);
    ASSERT_EQ(Catalog(Langs({{"de", "Deutsch"}, {"en-US", "English"}, {"ja", "Japanese"}})), "");
  }
  static void TearDownTestSuite() {
    SignedInSuite<ConvTranslateThroughTheLibrary>::TearDownTestSuite();  // stops the node before its routes go
    delete routes;
    routes = nullptr;
  }

  // The node's translator: "T:" and the text, in the language asked for, after the current delay
  // and once the gate is open; notes how many requests it holds at once.
  static TranslateAnswer Translate(const json& body) {
    // The counter includes this request, and `most` keeps the highest value seen. A failed
    // exchange reloads `seen`, so the loop ends once this value is stored or another thread has
    // stored one at least as high: with `most` at 2, a third request raises it to 3, and a later
    // second one leaves it alone.
    const int now = ++open;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    {
      // Bounded, so a test that forgets to open the gate still ends.
      std::unique_lock lock(gateMu);
      gateCv.wait_for(lock, std::chrono::seconds(60), [] { return !gateClosed; });
    }
    // The count drops after the gate, so a request waiting there still counts as open.
    // AMessageTranslatedAutomaticallyIsNotTranslatedAgainMeanwhile relies on this when it waits
    // for `open` to reach 1.
    --open;
    return TranslateAnswer::Data("T:" + body.value("text", ""), "en", body.value("destLang", ""));
  }

  static json Langs(std::initializer_list<std::pair<const char*, const char*>> items) {
    json out = json::array();
    for (const auto& [code, name] : items) out.push_back({{"code", code}, {"name", name}});
    return out;
  }
  // The languages of the space "main", fetched by the host.
  static std::string Catalog(const json& langs) {
    // The reply is scripted first and then fetched through the library, so the new languages count
    // from the moment this returns. An empty array stands for a space without translation
    // languages. The result is an empty string on success and the library's answer otherwise,
    // which lets callers compare with "" and see the cause on failure.
    const json data{{"main", {{"name", "Home"}, {"spaceMember", {{"translateLangs", langs}}}}}, {"list", json::array()}};
    host->node().platform().routes().Script("POST", "/platform/node/joinedSpaceList",
                                            {.body = json{{"code", 0}, {"data", data}}.dump()});
    auto r = host->lib().CallAsync("NodeJoinedSpaceList", "{}", host->Ctx("t-joined").c_str());
    return r.envelopes.size() == 1 && r.only().code() == 0 ? "" : "NodeJoinedSpaceList: " + r.returned;
  }

  // `params` is a copy, so the caller's object stays as it was. A key present in both takes its
  // value from `more`.
  static json With(json params, const json& more) {
    params.update(more);
    return params;
  }
  static json Config(const std::string& peer) {
    const Envelope e = Call("ConvGetTranslateConfig", Key(100, peer));
    EXPECT_EQ(e.code(), 0) << e.text;
    return Data(e);
  }
  static void SwitchRecv(const std::string& peer, bool on, const std::string& myLang = "de") {
    const Envelope e = Call("ConvSetRecvTranslateSwitch", With(Key(100, peer), {{"isEnable", on}, {"myLang", myLang}}));
    // A failing ASSERT leaves this helper but not the test that called it, so the test runs on
    // with the switch unset and its later waits fail too.
    ASSERT_EQ(e.code(), 0) << e.text;
  }
  static json ExtProp(const std::string& peer) {
    const auto row = Stored(100, peer);
    // A missing row gives null, and text that is not JSON gives a discarded value instead of an
    // exception.
    return row ? json::parse(row->extProp, nullptr, false) : json();
  }

  // One message from `peer` (or from `sender`) with the given text content.
  static devnode::MsgPlan Text(const std::string& peer, const std::string& msgId, json content,
                               const std::string& sender = "") {
    devnode::MsgPlan m;
    m.convId = peer;
    m.recvID = kAccount;
    // Without `sender` the plan's own default sender stands. Passing kAccount turns the text into
    // one of the account's own, which is how the "self" skip is provoked.
    if (!sender.empty()) m.sendID = sender;
    m.clientMsgID = msgId;
    m.content = jsonx::Raw{content.dump()};
    return m;
  }
  static void Push(std::vector<devnode::MsgPlan> msgs) {
    static int pushes = 0;
    devnode::PushPlan p;
    p.spaceId = "main";
    // The counter gives each push its own operation id. All messages handed in travel in one push,
    // which matters to the tests about batches.
    p.operationID = "op-rtr-" + std::to_string(++pushes);
    p.msgs = std::move(msgs);
    ASSERT_TRUE(host->node().wss().Push(p));
  }

  // The received and changed events of one message, in delivery order: "received", or the
  // changed message's item status (0 without an item).
  static std::vector<std::string> Road(const std::string& msgId) {
    // The list is rebuilt from all events on every call, so it can be polled in a wait. A pushed
    // text that gets translated reads "received", "1", "2": arrived, running, done. Tests wait for
    // a minimum length and then compare the whole list, so a repeated or misplaced event shows up.
    std::vector<std::string> out;
    for (const auto& e : host->events().Envelopes()) {
      const std::string name = e.message();
      if (name != "OnMessageReceived" && name != "OnMessageChanged") continue;
      const json m = Data(e);
      if (!m.is_object() || m.value("msgId", "") != msgId) continue;
      if (name == "OnMessageReceived") {
        out.push_back("received");
      } else {
        out.push_back(std::to_string(m.contains("translateItem") ? m["translateItem"].value("status", 0) : 0));
      }
    }
    return out;
  }
  static json LastChanged(const std::string& msgId) {
    // The result is null while the message has no changed event, so callers first wait on Road
    // before they index into it.
    json last;
    for (const auto& e : host->Events("OnMessageChanged")) {
      const json m = Data(e);
      if (m.is_object() && m.value("msgId", "") == msgId) last = m;
    }
    return last;
  }
  // This is the total since the node's log began, not the count of one test. Tests take it before
  // their action and check the difference.
  static size_t Requests() { return host->node().platform().log().CountPath(devnode::kTranslateRoutePath); }
  // The message ids of the log lines holding `part` before their "msgId=" (each line is kept in
  // more than one log file).
  static std::set<std::string> LoggedIds(const std::string& part) {
    const std::string log = host->LogText();
    std::set<std::string> ids;
    // After a match the search runs on to the next "msgId=", skips its 6 characters and reads up
    // to a quote, line break or space: "skip reason=self msgId=m-own" followed by a line break
    // gives "m-own". An id whose end is not written yet is left out and found by a later poll. The
    // set folds the copies from several log files into one.
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
      const size_t id = log.find("msgId=", at);
      const size_t end = log.find_first_of("\"\n ", id);
      if (id != std::string::npos && end != std::string::npos) ids.insert(log.substr(id + 6, end - id - 6));
    }
    return ids;
  }
  static bool Logged(const std::string& part, const std::string& msgId) { return LoggedIds(part).count(msgId) == 1; }

  static inline devnode::TranslateRoutes* routes = nullptr;
  static inline std::atomic<int> open{0};
  static inline std::atomic<int> most{0};
  static inline std::atomic<int> delayMs{0};
  // Requests wait at the gate while it is closed: a test holds one in flight for as long as it needs.
  static void CloseGate(bool closed) {
    {
      // The flag changes under the mutex so that a request cannot test it, miss the notification
      // and then go to sleep. All held requests are woken, since one opening must release every
      // one of them.
      std::lock_guard lock(gateMu);
      gateClosed = closed;
    }
    gateCv.notify_all();
  }
  static inline std::mutex gateMu;
  static inline std::condition_variable gateCv;
  static inline bool gateClosed = false;
};

TEST_F(ConvTranslateThroughTheLibrary, ThePanelShowsTheStoredSettingsAndTheSpacesLanguages) {
  StoredChat("peer-cfg");
  const json fresh = Config("peer-cfg");
  EXPECT_EQ(fresh["nodeId"], "n1");
  EXPECT_EQ(fresh["hiddenTrans"], true);
  EXPECT_EQ(fresh["sendTransSwitch"], false);
  EXPECT_EQ(fresh["recvTransSwitch"], false);
  EXPECT_EQ(fresh["recvSwitchActionType"], 0);
  EXPECT_FALSE(fresh.contains("sendMsgLang"));
  // No receive language was set for this chat, yet one is shown, while the send language is absent
  // until it is chosen.
  EXPECT_EQ(fresh["recvMsgLang"], (json{{"key", "en-US"}, {"desc", "English"}})) << "the default receive language";
  EXPECT_EQ(fresh["translateManage"], true);
  EXPECT_EQ(fresh["translateLangs"], (json{"de", "en-US", "ja"}));
  EXPECT_EQ(fresh["transLang"][0], (json{{"key", "de"}, {"desc", "Deutsch"}, {"label", "German"}}));

  // Switched off as "Hidden": kept as sent, read back as action type 1.
  ASSERT_EQ(Call("ConvSetRecvTranslateSwitch",
                 With(Key(100, "peer-cfg"), {{"isEnable", false}, {"actTypeStr", "Hidden"}})).code(), 0);
  EXPECT_EQ(ExtProp("peer-cfg")["transCloseType"], "Hidden");
  EXPECT_EQ(Config("peer-cfg")["recvSwitchActionType"], 1);

  // Another writer's key in the row survives a change; the change lands flat and in "transCfg".
  ASSERT_TRUE(WriteStoredConversationExtProp(*host, 100, "peer-cfg",
                                             json{{"groupRelation", R"({"owner":"o1"})"},
                                                  {"transCloseType", "Hidden"}}.dump()));
  const Envelope on = Call("ConvSetSendTranslateSwitch", With(Key(100, "peer-cfg"), {{"isEnable", true}, {"myLang", "ja"}}));
  ASSERT_EQ(on.code(), 0) << on.text;
  const json ext = ExtProp("peer-cfg");
  EXPECT_EQ(ext["groupRelation"], R"({"owner":"o1"})");
  EXPECT_EQ(ext["sendTransSwitch"], "true");
  EXPECT_EQ(ext["sendTransMyLang"], "ja");
  // "transCfg" is a string that holds JSON, so it is parsed a second time. The same switch is the
  // text "true" in the flat key and a boolean in here. The close type comes along although the row
  // written above had it as a flat key alone, so a change starts from the settings already in the
  // row.
  EXPECT_EQ(json::parse(ext.value("transCfg", "null")),
            (json{{"sendTransSwitch", true}, {"sendTransMyLang", "ja"}, {"transCloseType", "Hidden"}}));
  const json shown = Config("peer-cfg");
  EXPECT_EQ(shown["sendMsgLang"], (json{{"key", "ja"}, {"desc", "Japanese"}}));
  // The stored close type is still "Hidden", but the send switch is now on, and that is enough to
  // show the panel again.
  EXPECT_EQ(shown["hiddenTrans"], false);

  // The platform gets the patch as the call built it.
  const auto bodies = PlatformBodies(ConversationRoutes::kExtConfigSetPath, "peer-cfg");
  ASSERT_FALSE(bodies.empty());
  // The patch holds just the two values this call changed: neither the close type nor the other
  // writer's "groupRelation" is sent along.
  EXPECT_EQ(bodies.back(), (json{{"spaceId", "main"}, {"convId", "peer-cfg"}, {"convType", 100},
                                 {"params", {{"sendTransSwitch", true}, {"sendTransMyLang", "ja"}}}}));

  // Only exact "true" and "1" switch on, even inside "transCfg".
  ASSERT_TRUE(WriteStoredConversationExtProp(*host, 100, "peer-cfg",
                                             json{{"transCfg", R"({"recvTransSwitch":"TRUE"})"}}.dump()));
  EXPECT_EQ(Config("peer-cfg")["recvTransSwitch"], false);
}

TEST_F(ConvTranslateThroughTheLibrary, APlatformRefusalIsAnsweredWhileTheRowKeepsTheChange) {
  StoredChat("peer-refused");
  host->node().conversations().Fail(ConversationRoutes::kExtConfigSetPath, 1234, "ext refused");
  const Envelope e = Call("ConvSetRecvTranslateLangSelect", With(Key(100, "peer-refused"), {{"myLang", "ja"}}));
  // The failure is lifted right after the one call it is meant for, before any check can end the
  // test, because the node is shared with the tests that follow.
  host->node().conversations().Fail(ConversationRoutes::kExtConfigSetPath, 0);
  EXPECT_NE(e.code(), 0) << e.text;
  // The call answered an error, yet the new language is read back: the platform's refusal does not
  // roll the row back.
  EXPECT_EQ(Config("peer-refused")["recvMsgLang"], (json{{"key", "ja"}, {"desc", "Japanese"}}));

  // Refused before any write: no conversation, no space.
  EXPECT_EQ(Call("ConvSetSendTranslateSwitch", With(Key(100, " "), {{"isEnable", true}})).code(), 50120);
  EXPECT_EQ(Call("ConvGetTranslateConfig", Key(100, "peer-refused", "")).code(), 50110);
  EXPECT_EQ(Call("ConvGetTranslateConfig", json{{"convType", "x"}, {"spaceId", "main"}}).code(), 50110);
}

TEST_F(ConvTranslateThroughTheLibrary, APeersTextIsTranslatedAfterItArrivesAndReadsBackFromTheStore) {
  StoredChat("peer-on");
  SwitchRecv("peer-on", true, "de");
  Push({Text("peer-on", "m-on-1", {{"text", "good morning"}})});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Road("m-on-1").size() >= 3; })) << json(Road("m-on-1"));
  EXPECT_EQ(Road("m-on-1"), (std::vector<std::string>{"received", "1", "2"}));
  const json done = LastChanged("m-on-1");
  EXPECT_EQ(done["isTranslate"], true);
  EXPECT_EQ(done["translateItem"]["text"], "T:good morning");
  EXPECT_EQ(done["translateItem"]["originText"], "good morning");
  EXPECT_EQ(done["translateItem"]["destLang"], "de");

  // The stored message carries the kept item when it is read again.
  auto r = host->lib().CallAsync("MsgGetOrderOldMsgList",
                                 json{{"nodeId", "n1"}, {"spaceId", "main"}, {"convId", "peer-on"}, {"convType", 100},
                                      {"lastSeq", 0}, {"count", 20}}.dump().c_str(),
                                 host->Ctx("t-history").c_str());
  ASSERT_EQ(r.only().code(), 0) << r.returned;
  json stored;
  for (const auto& m : Data(r.only()).value("msgs", json::array())) {
    if (m.value("msgId", "") == "m-on-1") stored = m;
  }
  ASSERT_TRUE(stored.is_object()) << r.only().text;
  EXPECT_EQ(stored["isTranslate"], true);
  // The whole item is compared, so the store has to return exactly what the last event carried,
  // not merely the same text.
  EXPECT_EQ(stored["translateItem"], done["translateItem"]);
}

// Everything set through the host calls lives in the stored row: a new core after sign-out and
// sign-in shows the same panel, and a message translated before shows its kept item.
TEST_F(ConvTranslateThroughTheLibrary, SettingsAndTranslatedItemsSurviveSignOutAndSignIn) {
  StoredChat("peer-keep");
  StoredChat("peer-keep-hidden");
  SwitchRecv("peer-keep", true, "ja");
  ASSERT_EQ(Call("ConvSetSendTranslateSwitch", With(Key(100, "peer-keep"), {{"isEnable", true}, {"myLang", "de"}})).code(), 0);
  // Selecting a language replaces "de" from the call before and leaves the switch on. The checks
  // after the new sign-in look for "en-US" together with an enabled switch.
  ASSERT_EQ(Call("ConvSetSendTranslateLangSelect", With(Key(100, "peer-keep"), {{"myLang", "en-US"}})).code(), 0);
  ASSERT_EQ(Call("ConvSetRecvTranslateSwitch",
                 With(Key(100, "peer-keep-hidden"), {{"isEnable", false}, {"actTypeStr", "Hidden"}})).code(), 0);
  Push({Text("peer-keep", "m-keep", {{"text", "keep me"}})});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Road("m-keep").size() >= 3; })) << json(Road("m-keep"));
  // The item is taken before the sign-out, so the history read afterwards is compared with what
  // the host was shown in the first session.
  const json item = LastChanged("m-keep")["translateItem"];
  ASSERT_EQ(item.value("status", 0), 2) << item;

  ASSERT_EQ(host->SignOut(), "");
  ASSERT_EQ(host->SignIn(kAccount), "");

  const json kept = Config("peer-keep");
  EXPECT_EQ(kept["recvTransSwitch"], true);
  EXPECT_EQ(kept["recvMsgLang"], (json{{"key", "ja"}, {"desc", "Japanese"}}));
  EXPECT_EQ(kept["sendTransSwitch"], true);
  EXPECT_EQ(kept["sendMsgLang"], (json{{"key", "en-US"}, {"desc", "English"}}));
  EXPECT_EQ(kept["hiddenTrans"], false);
  const json hidden = Config("peer-keep-hidden");
  EXPECT_EQ(hidden["recvTransSwitch"], false);
  EXPECT_EQ(hidden["recvSwitchActionType"], 1);

  auto r = host->lib().CallAsync("MsgGetOrderOldMsgList",
                                 json{{"nodeId", "n1"}, {"spaceId", "main"}, {"convId", "peer-keep"}, {"convType", 100},
                                      {"lastSeq", 0}, {"count", 20}}.dump().c_str(),
                                 host->Ctx("t-history").c_str());
  ASSERT_EQ(r.only().code(), 0) << r.returned;
  json stored;
  for (const auto& m : Data(r.only()).value("msgs", json::array())) {
    if (m.value("msgId", "") == "m-keep") stored = m;
  }
  ASSERT_TRUE(stored.is_object()) << r.only().text;
  EXPECT_EQ(stored["translateItem"], item);
}

TEST_F(ConvTranslateThroughTheLibrary, WhatIsNotTranslatedRaisesNothingAndSaysWhy) {
  StoredChat("peer-skip");
  StoredChat("peer-off");
  SwitchRecv("peer-skip", true, "de");
  const size_t before = Requests();
  // One message for each reason to skip: the account's own text, a text its sender already had
  // translated into "de", a text of nothing but ignorable parts, and a chat whose switch was never
  // turned on. In "[Beer] @Bob !" the emoji takes positions 0 to 5 and the space 6, so the mention
  // starts at 7 and is 4 long.
  Push({Text("peer-skip", "m-own", {{"text", "my own words"}}, kAccount),
        Text("peer-skip", "m-same", {{"text", "schon übersetzt"}, {"trans", true}, {"destLang", "de"}}),
        Text("peer-skip", "m-emoji",
             {{"text", "[Beer] @Bob !"},
              {"atAccountInfoList", R"([{"nickName":"Bob","accountId":"acc-bob","start":7,"length":4}])"}}),
        Text("peer-off", "m-off", {{"text", "[Beer] 42!"}})});
  // A later text of the same conversation is translated: the ones before it were decided by then.
  Push({Text("peer-skip", "m-marker", {{"text", "translate me"}})});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Road("m-marker").size() >= 3; }));
  for (const char* id : {"m-own", "m-same", "m-emoji", "m-off"}) {
    EXPECT_EQ(Road(id), (std::vector<std::string>{"received"})) << id;
  }
  EXPECT_EQ(Requests() - before, 1u);
  // Log lines are written behind the events: wait for each.
  const auto logs = [](const std::string& part, const std::string& msgId) {
    return SignedInHost::WaitUntil([&] { return Logged(part, msgId); });
  };
  EXPECT_TRUE(logs("skip reason=self", "m-own"));
  EXPECT_TRUE(logs("skip reason=same_lang", "m-same"));
  EXPECT_TRUE(logs("skip reason=all_ignore", "m-emoji"));
  EXPECT_TRUE(logs("skip reason=switch recvTransSwitch=false recvLang=", "m-off"))
      << "the switch is read before the text's patterns";

  // Without languages in the space nothing is translated, and no language can be selected.
  ASSERT_EQ(Catalog(json::array()), "");
  Push({Text("peer-skip", "m-nolangs", {{"text", "no languages"}})});
  const Envelope select = Call("ConvSetRecvTranslateLangSelect", Key(100, "peer-skip"));
  // The skip has to be in the log before the languages come back, or the message could be decided
  // against the restored catalog. The answers are collected first and checked after the restore.
  const bool skipped = SignedInHost::WaitUntil([] { return Logged("reason=no_translate_langs", "m-nolangs"); });
  const json bare = Config("peer-skip");
  ASSERT_EQ(Catalog(Langs({{"de", "Deutsch"}, {"en-US", "English"}, {"ja", "Japanese"}})), "");
  EXPECT_TRUE(skipped);
  EXPECT_EQ(select.code(), 50110) << select.text;
  EXPECT_EQ(bare["translateManage"], false);
  EXPECT_EQ(bare["transLang"], json::array());
  EXPECT_EQ(Road("m-nolangs"), (std::vector<std::string>{"received"}));
}

// A batch reads each conversation's switch once: two conversations of one push keep their own
// switches, and switches the host turns between two pushes hold from the second.
TEST_F(ConvTranslateThroughTheLibrary, EachBatchReadsTheSwitchOfEachOfItsConversations) {
  StoredChat("peer-batch-a");
  StoredChat("peer-batch-b");
  SwitchRecv("peer-batch-a", true, "de");
  SwitchRecv("peer-batch-b", false, "de");
  Push({Text("peer-batch-a", "m-ba-1", {{"text", "first from a"}}), Text("peer-batch-b", "m-bb-1", {{"text", "first from b"}})});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Road("m-ba-1").size() >= 3; })) << json(Road("m-ba-1"));
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Logged("skip reason=switch", "m-bb-1"); }));
  EXPECT_EQ(Road("m-bb-1"), (std::vector<std::string>{"received"}));

  // Both switches turn in opposite directions, so a value kept from the first push would show
  // either way: a's second text would be translated, or b's would be skipped.
  SwitchRecv("peer-batch-a", false, "de");
  SwitchRecv("peer-batch-b", true, "de");
  Push({Text("peer-batch-a", "m-ba-2", {{"text", "second from a"}}), Text("peer-batch-b", "m-bb-2", {{"text", "second from b"}})});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Road("m-bb-2").size() >= 3; })) << json(Road("m-bb-2"));
  EXPECT_EQ(LastChanged("m-bb-2")["translateItem"]["text"], "T:second from b");
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Logged("skip reason=switch", "m-ba-2"); }));
  EXPECT_EQ(Road("m-ba-2"), (std::vector<std::string>{"received"}));
}

TEST_F(ConvTranslateThroughTheLibrary, MsgTranslateAnswersBlankTextsAndMessagesInFlightWithoutARun) {
  const json blank{{"spaceId", "main"},
                   {"message", {{"msgId", "h-blank"}, {"nodeId", "n1"}, {"spaceId", "main"}, {"convId", "peer-h"},
                                {"convType", 100}, {"textElem", {{"text", "  "}}}}}};
  const size_t before = Requests();
  const Envelope b = Call("MsgTranslate", blank);
  ASSERT_EQ(b.code(), 0) << b.text;
  const json item = Data(b);
  EXPECT_EQ(item["status"], 2);
  EXPECT_FALSE(item.contains("text"));

  json noSpace = blank;
  noSpace["message"]["textElem"]["text"] = "hello";
  // The outer "spaceId" is still "main". The refusal shows that it does not stand in for an empty
  // one inside the message.
  noSpace["message"]["spaceId"] = "";
  noSpace["message"]["msgId"] = "h-nospace";
  EXPECT_EQ(Call("MsgTranslate", noSpace).code(), 50110);
  EXPECT_EQ(Requests(), before);

  // Two requests for one message at once: one run; the other answers the item the host passed.
  json slow = blank;
  slow["message"]["textElem"]["text"] = "hello";
  slow["message"]["msgId"] = "h-twice";
  slow["message"]["isSelf"] = true;  // the host may translate any message
  CloseGate(true);
  // The call does not return until the node answers, so it runs on its own thread while the gate
  // is closed. The second call waits until the node has logged the first request, otherwise either
  // of the two could become the one that runs.
  auto first = std::async(std::launch::async, [&] { return Call("MsgTranslate", slow); });
  const bool reached = SignedInHost::WaitUntil([&] { return Requests() == before + 1; });
  const Envelope second = Call("MsgTranslate", slow);
  // The gate opens before any ASSERT. The future's destructor waits for the call, so leaving the
  // test early with the gate closed would stall until the translator's time limit.
  CloseGate(false);
  const Envelope ran = first.get();
  ASSERT_TRUE(reached);
  EXPECT_EQ(second.code(), 0);
  // This message was passed without a "translateItem", so the item handed back is null.
  EXPECT_EQ(second.data(), "null");
  EXPECT_EQ(Data(ran)["text"], "T:hello");
  EXPECT_EQ(Requests(), before + 1);
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return Road("h-twice").size() >= 2; }));
  // The message was never pushed, so there is no "received" in front of the two states.
  EXPECT_EQ(Road("h-twice"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(ConvTranslateThroughTheLibrary, AMessageTranslatedAutomaticallyIsNotTranslatedAgainMeanwhile) {
  StoredChat("peer-race");
  SwitchRecv("peer-race", true, "de");
  const size_t sent = Requests();
  CloseGate(true);
  Push({Text("peer-race", "m-race", {{"text", "race me"}})});
  // `open` reaches 1 once the automatic request is held at the node. The host's call below
  // therefore arrives during that run and gets back the item it sent.
  const bool running = SignedInHost::WaitUntil([] { return open.load() == 1; });
  const json asked{{"spaceId", "main"},
                   {"message", {{"msgId", "m-race"}, {"nodeId", "n1"}, {"spaceId", "main"}, {"convId", "peer-race"},
                                {"convType", 100}, {"textElem", {{"text", "race me"}}},
                                {"translateItem", {{"status", 1}, {"originText", "race me"}}}}}};
  const Envelope e = Call("MsgTranslate", asked);
  CloseGate(false);
  ASSERT_TRUE(running);
  ASSERT_EQ(e.code(), 0) << e.text;
  EXPECT_EQ(Data(e), (json{{"status", 1}, {"originText", "race me"}})) << "the host's own item";
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return Logged("skip reason=doing", "m-race"); }));
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Road("m-race").size() >= 3; }));
  EXPECT_EQ(Road("m-race"), (std::vector<std::string>{"received", "1", "2"}));
  EXPECT_EQ(Requests(), sent + 1);
}

TEST_F(ConvTranslateThroughTheLibrary, AnOfflineBurstNeverHoldsMoreThanFourRequestsAndEveryMessageEnds) {
  StoredChat("peer-burst");
  SwitchRecv("peer-burst", true, "de");
  // The peak of earlier tests has to go, or it would be measured here. The delay makes requests
  // overlap: 200 texts at 20 ms take at least 1 second with four at a time and 4 seconds one by
  // one, both well within the 60 second wait.
  most = 0;
  delayMs = 20;
  constexpr int kTexts = 200;
  std::vector<devnode::MsgPlan> msgs;
  for (int i = 0; i < kTexts; ++i) msgs.push_back(Text("peer-burst", "b-" + std::to_string(i), {{"text", "burst " + std::to_string(i)}}));
  Push(std::move(msgs));
  // The burst's messages whose last changed event carries a finished item.
  const auto ended = [] {
    std::map<std::string, int> last;
    for (const auto& e : host->Events("OnMessageChanged")) {
      const json m = Data(e);
      if (!m.is_object() || m.value("convId", "") != "peer-burst" || !m.contains("translateItem")) continue;
      // Later events overwrite earlier ones, so a message counts as ended by its latest status and
      // not because it once passed through another.
      last[m.value("msgId", "")] = m["translateItem"].value("status", 0);
    }
    return std::count_if(last.begin(), last.end(), [](const auto& kv) { return kv.second == 2 || kv.second == 3; });
  };
  EXPECT_TRUE(SignedInHost::WaitUntil([&] { return ended() == kTexts; }, std::chrono::seconds(60))) << ended();
  delayMs = 0;
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 2) << "translations do run side by side";
}

TEST_F(ConvTranslateThroughTheLibrary, TextsIntoConversationsWithTheSwitchOffQueueNoTranslation) {
  StoredChat("peer-quiet");
  const size_t before = Requests();
  // The log also holds skips from other tests, so the wait below asks for 200 ids more than there
  // are now.
  const size_t skipped = LoggedIds("skip reason=switch").size();
  devnode::PushPlan each;
  each.spaceId = "main";
  // The message id is left empty for the burst. The wait counts distinct ids, so it can succeed
  // only if the 200 messages go out under different ones.
  each.msgs = {Text("peer-quiet", "", {{"text", "quiet words"}})};
  ASSERT_TRUE(host->node().wss().Burst(each, 200, std::chrono::milliseconds(200)));
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return LoggedIds("skip reason=switch").size() >= skipped + 200; }));
  // This is checked after all 200 skips are logged, so an empty result means the texts were turned
  // away before the queue and not that they had yet to be handled.
  EXPECT_TRUE(LoggedIds("scene=recv queued convId=peer-quiet").empty());
  EXPECT_EQ(Requests(), before);
}

}  // namespace
}  // namespace pc::hostsim
