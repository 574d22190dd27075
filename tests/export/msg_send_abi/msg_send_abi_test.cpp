// A host sends texts and receives pushed messages through the library's exports, signed in
// against the development node: the call answered with the message id at once, the delivery
// reported once as a changed message, the refusals, and pushed messages reaching the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "internal/interaction/ws_envelope.h"
#include "send_host.h"
#include "signed_in_suite.h"
#include "tools/devnode/server_messages.h"
#include "tools/jsonx/jsonx.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;
using namespace send_abi;

// Sends messages through the library's exports and compares three views of each one: the answer to
// the call, the changed-message events the host receives, and what the development node filed. A
// send that is accepted answers at once with its id, and its outcome follows as an event, status 2
// for sent or 3 for failed, so tests wait for that event before they look at the node. The suite
// shares one signed-in host, which is why the tests use their own peers and message ids and leave
// the connection up at the end. To show that something was reported once, a test sends a later
// message and counts after that one's report.
constexpr const char* kSendAccount = "acc-send";

class MsgSendThroughTheLibrary : public SignedInSuite<MsgSendThroughTheLibrary> {
 public:
  // Public because the base class template is outside code to this class and could not name a
  // protected member.
  static constexpr const char* kAccount = kSendAccount;

 protected:
  static json Text(const std::string& msgId, const std::string& convId, const std::string& text, int32_t convType = 100) {
    json m{{"nodeId", "n1"},  {"convId", convId},  {"convType", convType},
           {"spaceId", "main"}, {"elemType", 1}, {"textElem", {{"text", text}}}};
    // An empty id is left out of the JSON altogether, which is how a test asks the library to make
    // one.
    if (!msgId.empty()) m["msgId"] = msgId;
    return m;
  }

  // Waits for a received message that the caller's test accepts; nullopt means none came in time.
  static std::optional<json> WaitReceived(const std::function<bool(const json&)>& match) {
    auto e = host->WaitForEventWhere("OnMessageReceived", [&](const Envelope& env) {
      auto j = json::parse(env.data(), nullptr, false);
      // Data that is not an object is passed over before match sees it, since value() throws on
      // anything else.
      return j.is_object() && match(j);
    });
    if (!e) return std::nullopt;
    return json::parse(e->data());
  }

  // The message the node filed for a conversation, by client id.
  static std::optional<protocol::sdkws::MsgData> Filed(int32_t convType, const std::string& convId,
                                                       const std::string& msgId) {
    // The key includes space and conversation type, so a message filed under another space or type
    // is not found. The memo and unknown-type tests depend on that.
    for (auto& m : host->node().wss().messages().Messages(devnode::MakeConvKey("main", convType, convId))) {
      if (m.ClientMsgID == msgId) return m;
    }
    return std::nullopt;
  }
};

TEST_F(MsgSendThroughTheLibrary, ATextIsAnsweredAtOnceAndReportedSentOnce) {
  Detail(*host, 100, "peer-1");
  const Envelope answer = Send(*host, Text("m-sent", "peer-1", "hello there"));
  ASSERT_EQ(answer.code(), 0) << answer.text;
  // Whole-object equality: the answer holds the id and nothing more.
  EXPECT_EQ(json::parse(answer.data()), json({{"msgId", "m-sent"}}));

  // Changed(...).front() needs at least one report, so the wait has to succeed first.
  ASSERT_TRUE(WaitChanged(*host, "m-sent", 2));
  const json sent = Changed(*host, "m-sent").front();
  EXPECT_EQ(sent["textElem"]["text"], "hello there");
  EXPECT_EQ(sent["convId"], "peer-1");
  EXPECT_EQ(sent["convType"], 100);
  EXPECT_EQ(sent["spaceId"], "main");
  EXPECT_EQ(sent["sender"], kSendAccount);
  EXPECT_EQ(sent["isSelf"], true);
  EXPECT_EQ(sent["nodeId"], "n1");
  auto filed = Filed(100, "peer-1", "m-sent");
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->SessionType, 100);
  EXPECT_EQ(filed->RecvID, "peer-1");

  // A later message's report comes after every report of the first on the same queue: the first
  // was reported exactly once.
  ASSERT_EQ(Send(*host, Text("m-later", "peer-1", "and again")).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-later", 2));
  EXPECT_EQ(Changed(*host, "m-sent").size(), 1u);
}

TEST_F(MsgSendThroughTheLibrary, AMessageWithoutIdIsSentUnderANewOneThatIsAnswered) {
  Detail(*host, 100, "peer-2");
  const Envelope answer = Send(*host, Text("", "peer-2", "no id of its own"));
  ASSERT_EQ(answer.code(), 0) << answer.text;
  const std::string msgId = json::parse(answer.data()).value("msgId", "");
  // 32 lowercase hex digits. The same id is then used for the event and for the node's copy, which
  // shows that the answered id is the one really sent.
  ASSERT_EQ(msgId.size(), 32u) << answer.data();
  EXPECT_EQ(msgId.find_first_not_of("0123456789abcdef"), std::string::npos) << msgId;
  ASSERT_TRUE(WaitChanged(*host, msgId, 2));
  EXPECT_TRUE(Filed(100, "peer-2", msgId));
}

TEST_F(MsgSendThroughTheLibrary, ASendTheNodeRefusesIsReportedFailedOnce) {
  Detail(*host, 100, "peer-3");
  devnode::AnswerStep refuse;
  refuse.errCode = 1004;
  refuse.errMsg = "refused by the node";
  // One scripted step covers one send: this message is refused, and the one after it passes on the
  // same connection.
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, {refuse});
  // The call still answers 0, because the node's refusal comes later and reaches the host only as
  // a report with status 3.
  ASSERT_EQ(Send(*host, Text("m-refused", "peer-3", "will not pass")).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-refused", 3));
  const json failed = Changed(*host, "m-refused").front();
  EXPECT_EQ(failed["textElem"]["text"], "will not pass");
  EXPECT_EQ(failed["isSelf"], true);
  EXPECT_EQ(failed["sender"], kSendAccount);

  ASSERT_EQ(Send(*host, Text("m-after-refusal", "peer-3", "passes")).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-after-refusal", 2));
  // Counted after the later message was reported, so a second report of the refusal would already
  // have arrived.
  ASSERT_EQ(Changed(*host, "m-refused").size(), 1u);
  EXPECT_EQ(Changed(*host, "m-refused").front()["status"], 3);
}

TEST_F(MsgSendThroughTheLibrary, WithTheConnectionDownTheFailureComesBeforeTheRefusal) {
  Detail(*host, 100, "peer-4");
  // Earlier tests on this host have left events behind, so the waits below ask for one more than
  // the count taken here.
  const size_t connecting = host->EventCount("OnConnectionConnecting");
  const size_t connected = host->EventCount("OnConnectionConnected");
  // The port is closed before the drop; the other way round the library could reconnect at once
  // and the send would go through.
  ASSERT_TRUE(host->node().wss().SetPortClosed(true));
  ASSERT_TRUE(host->node().wss().Drop());
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnecting", connecting + 1));

  const size_t sendsBefore = SendRequests(*host);
  const Envelope answer = Send(*host, Text("m-offline", "peer-4", "nobody hears"));
  EXPECT_EQ(answer.code(), 50103) << answer.text;
  EXPECT_EQ(answer.strCode(), "err_core_not_ready");
  // Delivered before the call returned its answer.
  const auto changed = Changed(*host, "m-offline");
  // Read without waiting, so a report that came only after the call returned would fail here.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["status"], 3);
  EXPECT_EQ(changed[0]["textElem"]["text"], "nobody hears");
  EXPECT_EQ(changed[0]["prompt"]["text"], "Service not ready");
  EXPECT_EQ(changed[0]["prompt"]["langKey"], "err_core_not_ready");
  // The number of send requests at the node is unchanged, so the message was not even tried.
  EXPECT_EQ(SendRequests(*host), sendsBefore);
  // The failed copy is kept, with its prompt, for the host to show and send again.
  const auto stored = Stored(*host, 100, "m-offline");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 3);
  // The prompt is kept as JSON text in localEx, separate from the status field.
  EXPECT_EQ(json::parse(stored->localEx)["prompt"]["langKey"], "err_core_not_ready");

  // Later tests share this host and need the connection, so the port is opened again and the
  // reconnect awaited.
  ASSERT_TRUE(host->node().wss().SetPortClosed(false));
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnected", connected + 1));
}

// The node files a send and drops the connection before it answers: the answer can no longer come.
// The next send goes out on the new connection, and the first one ends as the node holds it once
// it has been asked: sent, reported once, never sent again.
TEST_F(MsgSendThroughTheLibrary, AnAnswerLostWithItsConnectionHoldsNoLaterSend) {
  Detail(*host, 100, "peer-9");
  auto& wss = host->node().wss();
  wss.answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::HandleThenDrop()});
  // Taken before the send, because the drop and the reconnect may be over by the time Send
  // returns.
  const size_t connected = host->EventCount("OnConnectionConnected");
  ASSERT_EQ(Send(*host, Text("m-lost", "peer-9", "answer lost")).code(), 0);
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnected", connected + 1));

  // Sent before anything waits for m-lost, so a send held up behind the unanswered one would show
  // as a timeout here.
  ASSERT_EQ(Send(*host, Text("m-next", "peer-9", "on the new connection")).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-next", 2));
  ASSERT_TRUE(WaitChanged(*host, "m-lost", 2));
  // A later message's report comes after any second report of the first.
  ASSERT_EQ(Send(*host, Text("m-after-lost", "peer-9", "and one more")).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-after-lost", 2));
  const auto reports = Changed(*host, "m-lost");
  ASSERT_EQ(reports.size(), 1u);
  // Status 2 and not 3: losing the answer is not a failed delivery, since the node had already
  // filed the message.
  EXPECT_EQ(reports[0]["status"], 2);
  EXPECT_TRUE(Filed(100, "peer-9", "m-lost"));
}

TEST_F(MsgSendThroughTheLibrary, MemosAreSentInMain) {
  json memo = Text("m-memo", "memos", "note to self", 200);
  // Asks for another space on purpose; both the report and the node's copy must say "main" all the
  // same.
  memo["spaceId"] = "space-elsewhere";
  ASSERT_EQ(Send(*host, memo).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-memo", 2));
  EXPECT_EQ(Changed(*host, "m-memo").front()["spaceId"], "main");
  auto filed = Filed(200, "memos", "m-memo");
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->SpaceId, "main");
  // A memo has no peer, so its receiver is the sender's own account.
  EXPECT_EQ(filed->RecvID, kSendAccount);
}

TEST_F(MsgSendThroughTheLibrary, AnUnknownConversationTypeIsSentAsASingleChat) {
  Detail(*host, 100, "peer-5");
  ASSERT_EQ(Send(*host, Text("m-type5", "peer-5", "typed oddly", 5)).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-type5", 2));
  // Looked up under type 100 although 5 was sent, so the type was replaced before the message
  // left.
  auto filed = Filed(100, "peer-5", "m-type5");
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->SessionType, 100);
}

TEST_F(MsgSendThroughTheLibrary, TheMentionListIsTrimmedAndEachAccountNamedOnce) {
  Detail(*host, 101, "group-6");
  json msg = Text("m-mention", "group-6", "hello you two", 101);
  // Splits into " a ", " b", "a" and two empty parts. Trimmed, with the empty ones and the second
  // "a" dropped, that leaves a, b in order of first appearance.
  msg["atUserList"] = " a , b,a,,";
  ASSERT_EQ(Send(*host, msg).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-mention", 2));
  auto filed = Filed(101, "group-6", "m-mention");
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->AtUserIDList, (std::vector<std::string>{"a", "b"}));
  // A group message is addressed by GroupID, where a single chat uses RecvID.
  EXPECT_EQ(filed->GroupID, "group-6");
}

TEST_F(MsgSendThroughTheLibrary, RefusalsBeforeAnythingIsStoredOrSent) {
  Detail(*host, 100, "peer-7");
  json noSpace = Text("m-no-space", "peer-7", "where to?");
  noSpace.erase("spaceId");
  json image = Text("m-image", "peer-7", "");
  // Element type 3 is an image, and nothing here says where its bytes are.
  image["elemType"] = 3;
  const std::string longest(4096, 'x');
  // 4097 characters, one more than a text may have.
  const std::string tooLong = longest + "y";
  json longOrigin = Text("m-long-origin", "peer-7", "short");
  // The message's own text is short; the origin text alone is over the limit, and that is enough
  // to change how it is sent.
  longOrigin["textElem"]["origin"] = {{"text", tooLong}};
  const struct {
    const char* name;
    json msg;
    int64_t code;
  } cases[] = {
      {"single chat without space", noSpace, 50110},
      {"image without any path or uploaded id", image, 50110},
  };
  const size_t sendsBefore = SendRequests(*host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Envelope answer = Send(*host, c.msg);
    EXPECT_EQ(answer.code(), c.code) << answer.text;
    // These refusals leave no changed-message event, unlike the send with the connection down,
    // which reports a failed copy first.
    EXPECT_TRUE(Changed(*host, c.msg.value("msgId", "")).empty());
  }
  EXPECT_EQ(SendRequests(*host), sendsBefore);

  // A text (or an origin text) above the limit is no refusal: it goes out as a file holding it,
  // uploaded to the node's object store first.
  for (const json& msg : {Text("m-too-long", "peer-7", tooLong), longOrigin}) {
    const std::string id = msg.value("msgId", "");
    SCOPED_TRACE(id);
    const Envelope answer = Send(*host, msg);
    ASSERT_EQ(answer.code(), 0) << answer.text;
    const auto body = WaitSentBody(*host, id, "peer-7");
    ASSERT_TRUE(body);
    // 105 is the file type, and the non-empty objectId below shows that the upload came before the
    // send.
    EXPECT_EQ(body->ContentType, 105);
    const std::string content = body->Content.value_or("");
    EXPECT_FALSE(json::parse(content, nullptr, false).value("objectId", "").empty()) << content;
    EXPECT_TRUE(WaitChanged(*host, id, 2));
  }

  // A text of exactly the limit (in characters, not bytes) is still text.
  std::string atLimit;
  // Each character takes two bytes, so the text has 4096 characters in 8192 bytes. A limit counted
  // in bytes would have turned it into a file.
  for (int i = 0; i < 4096; ++i) atLimit += "\xC3\xA9";  // U+00E9
  ASSERT_EQ(Send(*host, Text("m-at-limit", "peer-7", atLimit)).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-at-limit", 2));
  EXPECT_EQ(Changed(*host, "m-at-limit").front()["textElem"]["text"], atLimit);
}

TEST_F(MsgSendThroughTheLibrary, PushedMessagesReachTheHost) {
  Detail(*host, 100, "peer-8");
  // The show name given here is what must come back as groupName on the group's message.
  Detail(*host, 101, "group-8", "The Group");
  devnode::PushPlan push;
  push.spaceId = "main";
  push.operationID = "op-push";
  devnode::MsgPlan hidden{.convId = "peer-8", .clientMsgID = "p-hidden", .msgKind = 1};
  hidden.content = jsonx::Raw{R"({"text":"never shown"})"};
  devnode::MsgPlan single{.convId = "peer-8", .clientMsgID = "p-single"};
  single.content = jsonx::Raw{R"({"text":"pushed hello"})"};
  devnode::MsgPlan group{.convId = "group-8", .convType = 101, .sendID = "peer-8", .clientMsgID = "p-group"};
  group.content = jsonx::Raw{R"({"text":"hello group"})"};
  // The hidden message goes ahead of the visible one in the same push, so the host hears of
  // p-single after the library has had p-hidden before it.
  push.msgs = {hidden, single};
  ASSERT_TRUE(host->node().wss().Push(push));
  // The same plan is used again with its messages replaced, so space and operation id stay the
  // same.
  push.msgs = {group};
  ASSERT_TRUE(host->node().wss().Push(push));

  auto got = WaitReceived([](const json& j) { return j.value("msgId", "") == "p-single"; });
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["textElem"]["text"], "pushed hello");
  EXPECT_EQ((*got)["convId"], "peer-8");
  EXPECT_EQ((*got)["convType"], 100);
  EXPECT_EQ((*got)["sender"], "peer-8");
  EXPECT_EQ((*got)["isSelf"], false);
  EXPECT_EQ((*got)["nodeId"], "n1");
  // A single chat has no groupName key at all, not an empty one.
  EXPECT_FALSE(got->contains("groupName"));

  // The group's message carries the conversation's show name (its row made from the node's detail).
  auto inGroup = WaitReceived([](const json& j) { return j.value("msgId", "") == "p-group"; });
  ASSERT_TRUE(inGroup);
  EXPECT_EQ((*inGroup)["convId"], "group-8");
  EXPECT_EQ((*inGroup)["groupName"], "The Group");
  EXPECT_EQ((*inGroup)["isRemind"], true);

  // Checked after both visible messages have come through, and on the raw event text, so the
  // hidden id would be noticed in any field.
  for (const auto& e : host->Events("OnMessageReceived")) {
    EXPECT_EQ(e.data().find("p-hidden"), std::string::npos) << e.data();
  }
}

}  // namespace
}  // namespace pc::hostsim
