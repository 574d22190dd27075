// A host sees the read state of messages (which take part in read receipts, how far their readers
// got, whether the user read them), reports what the user read, asks who read a group message, and
// hears when a mark rises.
#include <mutex>

#include "msg_ops_host.h"

namespace pc::hostsim::msg_ops_abi {
namespace {

constexpr const char* kReadListPath = "/platform/space/msg/group_read_list";

// These tests follow the peerRead mark from its sources (a message's ex, the group read list, a
// command from the account's other device) to the stored message and the receipt event. In the
// group list test 1 means nobody has read it, 2 some and 3 everyone. The scripted read list lives
// in function-local statics behind one mutex: a test queues an envelope, makes the call, and then
// looks at the body the node received.
class ReadReceiptsThroughTheLibrary : public MsgOpsHost<ReadReceiptsThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-read";

 protected:
  // The node's group read list: each request gets the next scripted envelope.
  static void ServeReadList() {
    // The lock covers recording the body and taking the answer as one step, so the test cannot
    // change the queue in between.
    host->node().platform().routes().Handle("POST", kReadListPath, [](const devnode::NodeRequest& r) {
      std::lock_guard lock(readListMu());
      // Recorded before the answer goes out, so once the call has returned its body is already the
      // last in the list.
      readListBodies().push_back(json::parse(r.body, nullptr, false));
      // With nothing queued the request still succeeds, with an empty data object.
      json answer = readListAnswers().empty() ? json{{"code", 0}, {"data", json::object()}} : readListAnswers().front();
      // Each envelope serves one request, in the order they were queued.
      if (!readListAnswers().empty()) readListAnswers().erase(readListAnswers().begin());
      return devnode::NodeResponse::Json(200, answer.dump());
    });
  }
  // Call it before the request it is meant for. An envelope that is not fetched stays queued and
  // would answer a later request instead.
  static void ScriptReadList(json envelope) {
    std::lock_guard lock(readListMu());
    readListAnswers().push_back(std::move(envelope));
  }
  // Returns a copy made under the lock, so the caller can read it while requests go on arriving.
  static std::vector<json> ReadListBodies() {
    std::lock_guard lock(readListMu());
    return readListBodies();
  }
  static std::mutex& readListMu() {
    static std::mutex mu;
    return mu;
  }
  // The reference is not protected by itself: hold readListMu while using it. The same goes for
  // the bodies below. Nothing clears either list, so what one test leaves is still there for the
  // next in the same process.
  static std::vector<json>& readListAnswers() {
    static std::vector<json> v;
    return v;
  }
  static std::vector<json>& readListBodies() {
    static std::vector<json> v;
    return v;
  }
};

TEST_F(ReadReceiptsThroughTheLibrary, ReadFieldsFollowTheGroupControlsTheOwnerAndTheStoredMark) {
  SetNodeGroup(*host, "g-plain", "owner-1", {});
  // Both controls are on, and the forced close wins: the message loses its read fields.
  SetNodeGroup(*host, "g-closed", "owner-1", {}, {{"forceCloseReadStatus", true}, {"showReadStatus", true}});
  // The controls also come as strings: "0" is off here, and " TRUE " with padding and capitals is
  // on in the next group.
  SetNodeGroup(*host, "g-shown-off", "owner-1", {}, {{"showReadStatus", "0"}});
  SetNodeGroup(*host, "g-shown-on", "owner-1", {}, {{"showReadStatus", " TRUE "}, {"forceCloseReadStatus", "false"}});
  for (const char* g : {"g-plain", "g-closed", "g-shown-off", "g-shown-on"}) {
    Push(GroupText(g, std::string("own-") + g, kAccount));
    Push(GroupText(g, std::string("peer-") + g, "owner-1"));
  }
  auto marked = Single("p-fields", "own-marked", true);
  // The mark travels in the message's ex as JSON text; the own message without it shows 1.
  marked.ex = R"({"peerRead":2})";
  Push(marked);
  Push(Single("p-fields", "own-plain", true));
  Push(Single("p-fields", "peer-plain", false));

  const json none;
  // A group that hides read states drops needReadReceipt and peerRead but keeps selfRead. Own
  // messages have selfRead 2 and received ones 1, and received ones carry no peerRead at all.
  const struct {
    int32_t type;
    const char* conv;
    const char* id;
    json need, peerRead, selfRead;
  } cases[] = {
      {101, "g-plain", "own-g-plain", true, 1, 2},
      {101, "g-plain", "peer-g-plain", true, none, 1},
      {101, "g-closed", "own-g-closed", none, none, 2},
      {101, "g-shown-off", "own-g-shown-off", none, none, 2},
      {101, "g-shown-on", "own-g-shown-on", true, 1, 2},
      {100, "p-fields", "own-marked", true, 2, 2},
      {100, "p-fields", "own-plain", true, 1, 2},
      {100, "p-fields", "peer-plain", true, none, 1},
  };
  // Turns an absent key into null, so comparing with `none` checks that the field is not sent,
  // which a default value would hide.
  const auto at = [](const json& m, const char* key) { return m.contains(key) ? m[key] : json(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The group's controls reach the store with its detail, shortly after its first message.
    json m;
    // m keeps the last reading, so after a timeout the checks below still run and print what was
    // found.
    SignedInHost::WaitUntil([&] {
      m = GetLocal(c.type, c.conv, c.id);
      return at(m, "needReadReceipt") == c.need;
    }, std::chrono::seconds(10));
    EXPECT_EQ(at(m, "needReadReceipt"), c.need) << m.dump();
    EXPECT_EQ(at(m, "peerRead"), c.peerRead) << m.dump();
    EXPECT_EQ(at(m, "selfRead"), c.selfRead) << m.dump();
  }

  // A message just sent is read by the user and not yet by the peer.
  send_abi::Detail(*host, 100, "p-sent");
  SendText("p-sent", "sent-1", "hello");
  auto sent = send_abi::WaitChanged(*host, "sent-1", 2);
  ASSERT_TRUE(sent);
  EXPECT_EQ(at(*sent, "needReadReceipt"), true);
  EXPECT_EQ(at(*sent, "selfRead"), 2);
  EXPECT_EQ(at(*sent, "peerRead"), 1);
  auto stored = send_abi::Stored(*host, 100, "sent-1");
  ASSERT_TRUE(stored);
  // The user's own read state is kept in the row's localEx as well as in the event.
  EXPECT_EQ(json::parse(stored->localEx).value("selfRead", 0), 2) << stored->localEx;
}

TEST_F(ReadReceiptsThroughTheLibrary, TheSingleChatWatermarkLiftsOlderOwnMessagesUntilSignOut) {
  // Own messages 3, 4, 5, 7 and 9; the peer has read 7.
  NodeChat("p-wm", 9, [](int64_t s) { return s == 3 || s == 4 || s == 5 || s == 7 || s == 9; },
           [](int64_t s) { return s == 7 ? R"({"peerRead":3})" : ""; });
  // The five newest are 5 to 9. Message 5 carries no mark but shows 3 because 7 after it is read;
  // 9 lies above the watermark and stays 1; 6 and 8 are the peer's and have no mark, read as 0.
  auto newest = OlderPage("p-wm", 0, 5);
  EXPECT_EQ(newest, (std::map<int64_t, int>{{5, 3}, {6, 0}, {7, 3}, {8, 0}, {9, 1}}));
  // Asks for two messages below 5. Message 7 is not on this page, so the 3 for both can only come
  // from the watermark the first page left; the order of the two calls matters.
  auto older = OlderPage("p-wm", 5, 2);
  EXPECT_EQ(older, (std::map<int64_t, int>{{3, 3}, {4, 3}})) << "from the remembered mark";

  ASSERT_EQ(host->SignOut(), "");
  ASSERT_EQ(host->SignIn(kAccount), "");
  // The same request as before the sign-out, so the drop from 3 to 1 is due to the forgotten
  // watermark alone.
  EXPECT_EQ(OlderPage("p-wm", 5, 2), (std::map<int64_t, int>{{3, 1}, {4, 1}})) << "nothing remembered";
}

TEST_F(ReadReceiptsThroughTheLibrary, ReceiptsGoOutOncePerConversationAndNeverForOwnMessages) {
  Push(Single("p-r1", "r1-a", false));
  Push(Single("p-r1", "r1-b", false));
  Push(Single("p-r2", "r2-a", false));
  // Unread received messages the host describes as its own (by the flag, by the sender): were they
  // not skipped, the engine would report them read.
  Push(Single("p-r0", "r0-a", false));
  Push(Single("p-r0", "r0-b", false));
  const auto msg = [](const std::string& id, const std::string& conv, const std::string& sender, bool self) {
    return json{{"msgId", id}, {"convId", conv}, {"convType", 100}, {"sender", sender}, {"isSelf", self}};
  };
  // Only the difference counts, since reports may already be in the log.
  const size_t before = Frames(interaction::ReqIdMarkRead);
  // Four ways to be skipped: the own flag, the account as sender even behind a space, a blank id
  // and a null. With nothing left the call is still ok.
  auto own = Call("MsgSendReadReceipts", {{"spaceId", "main"}, {"convType", 0},
                                          {"msgs", {msg("r0-a", "p-r0", "p-r0", true), msg("r0-b", "p-r0", std::string(" ") + kAccount, false),
                                                    msg(" ", "p-r0", "p-r0", false), nullptr}}});
  EXPECT_EQ(own.code, 0) << own.text;
  EXPECT_EQ(own.data, json({{"ok", true}}));
  EXPECT_EQ(Frames(interaction::ReqIdMarkRead), before) << "no report for the user's own messages";

  // Trimmed and grouped, the items give p-r1 with two messages and p-r2 with one; the blank
  // conversation is dropped. That is two reports for three messages, though p-r1's are not next to
  // each other.
  auto two = Call("MsgSendReadReceipts", {{"spaceId", "main"}, {"convType", 0},
                                          {"msgs", {msg("r1-a", "p-r1", "p-r1", false), msg("r2-a", " p-r2 ", "p-r2", false),
                                                    msg("r1-b", "p-r1", "p-r1", false), msg("x", " ", "p-r3", false)}}});
  EXPECT_EQ(two.code, 0) << two.text;
  EXPECT_EQ(Frames(interaction::ReqIdMarkRead) - before, 2u) << "one report per conversation";
  auto stored = send_abi::Stored(*host, 100, "r1-b");
  ASSERT_TRUE(stored);

  // The blank space is refused even though there is nothing to report.
  auto blank = Call("MsgSendReadReceipts", {{"spaceId", " "}, {"msgs", json::array()}});
  EXPECT_EQ(blank.code, 50110) << blank.text;
}

TEST_F(ReadReceiptsThroughTheLibrary, AGroupReadListLeavesTheUserOutAndRaisesTheMark) {
  // The route has to be served before the first question, or the scripted answers have nowhere to
  // come from.
  ServeReadList();
  SetNodeGroup(*host, "g-rl", "owner-1", {});
  Push(GroupText("g-rl", "gm-1", kAccount));
  Push(GroupText("g-rl", "gm-2", kAccount));
  // The leading space checks that ids are trimmed before the user is picked out of a list.
  const json self = {{"accountId", std::string(" ") + kAccount}};
  const json a = {{"accountId", "a"}, {"status", 1}};
  const json b = {{"accountId", "b"}, {"status", 1}};
  const json c = {{"accountId", "c"}, {"status", 0}};
  const auto ask = [](const std::string& id) {
    // The request says node "x" while the event below says "n1", so the event does not repeat the
    // request's node id.
    return Call("MsgGroupReadList", {{"spaceId", "main"}, {"nodeId", "x"}, {"convId", " g-rl "}, {"convType", 101},
                                     {"msgId", id}});
  };

  ScriptReadList({{"code", 0}, {"data", {{"readList", {self}}, {"unreadList", json::array()}, {"total", 9}}}});
  auto onlyMe = ask("gm-1");
  ASSERT_EQ(onlyMe.code, 0) << onlyMe.text;
  // The user is gone from readList, but total stays 9: the service's number is passed on and not
  // recounted.
  EXPECT_EQ(onlyMe.data, json({{"readList", json::array()}, {"unreadList", json::array()}, {"total", 9}}));
  auto body = ReadListBodies().back();
  EXPECT_EQ(body.value("groupId", ""), "g-rl");
  EXPECT_EQ(body.value("msgId", ""), "gm-1");
  // The caller gives no sequence; the library adds it from the stored message.
  EXPECT_GT(body.value("seq", int64_t{0}), 0) << body.dump();
  auto first = WaitReceipt("gm-1", 1);
  ASSERT_TRUE(first) << "a mark of nobody is still a mark";
  EXPECT_EQ(*first, json({{"msgId", "gm-1"}, {"peerRead", 1}, {"nodeId", "n1"}, {"spaceId", "main"},
                          {"convId", "g-rl"}, {"convType", 101}}));

  // The second form of the list has one array with a status per reader. Without the user, a and b
  // have read and c has not, so the mark becomes 2.
  ScriptReadList({{"code", 0}, {"data", {{"groupMsgReaderVOList", {a, b, c, self}}}}});
  auto some = ask("gm-1");
  ASSERT_EQ(some.code, 0) << some.text;
  EXPECT_EQ(some.data, json({{"groupMsgReaderVOList", {a, b, c}}}));
  EXPECT_TRUE(WaitReceipt("gm-1", 2));

  // With c gone from the list everyone left has read it, which lifts the mark to 3.
  ScriptReadList({{"code", 0}, {"data", {{"groupMsgReaderVOList", {a, b}}}}});
  ASSERT_EQ(ask("gm-1").code, 0);
  EXPECT_TRUE(WaitReceipt("gm-1", 3));
  EXPECT_EQ(GetLocal(101, "g-rl", "gm-1").value("peerRead", 0), 3);

  // A mark never falls: a later list where somebody has not read it leaves 3 and raises no event.
  ScriptReadList({{"code", 0}, {"data", {{"groupMsgReaderVOList", {a, c}}}}});
  ASSERT_EQ(ask("gm-1").code, 0);
  EXPECT_EQ(GetLocal(101, "g-rl", "gm-1").value("peerRead", 0), 3);

  // Data that is not an object, and an envelope without data just below, are refused as 50110
  // although the service's own code is 0.
  ScriptReadList({{"code", 0}, {"data", json::array({1, 2})}});
  EXPECT_EQ(ask("gm-2").code, 50110);
  ScriptReadList({{"code", 0}});
  EXPECT_EQ(ask("gm-2").code, 50110);
  ScriptReadList({{"code", 40321}, {"strCode", "NO_GROUP"}, {"message", "no such group"}});
  auto refused = ask("gm-2");
  // The service's own error code reaches the host unchanged.
  EXPECT_EQ(refused.code, 40321) << refused.text;
  EXPECT_EQ(Call("MsgGroupReadList", {{"spaceId", "main"}, {"convId", " "}, {"convType", 101}, {"msgId", "gm-2"}}).code,
            50110);
  // The failed questions about gm-2 must leave no event behind.
  for (const auto& item : Receipts()) EXPECT_NE(item.value("msgId", ""), "gm-2") << item.dump();
  size_t threes = 0;
  for (const auto& item : Receipts()) threes += item.value("msgId", "") == "gm-1" && item.value("peerRead", 0) == 3;
  // Two questions were asked from the moment the mark reached 3, and only the one that raised it
  // may have told the host.
  EXPECT_EQ(threes, 1u);
}

TEST_F(ReadReceiptsThroughTheLibrary, OwnCommandsFromOtherDevicesRaiseMarksAndTellTheHost) {
  // The command names this message, so it must be stored, as the account's own, before the command
  // arrives.
  Push(Single("p-sc", "sc-1", true));
  // Builds a message from the account to itself. The message to mark is named only in the payload;
  // conversation and type of the carrier are those of the command channel.
  const auto command = [](const std::string& op, int n) {
    devnode::MsgPlan m;
    m.convId = "self_cmd_sync";
    m.convType = 999;
    m.sendID = kAccount;
    m.recvID = kAccount;
    m.clientMsgID = "cmd-" + std::to_string(n);
    m.contentType = 110;
    const json payload = {{"spaceId", "main"}, {"convId", "p-sc"}, {"convType", 100}, {"msgId", "sc-1"},
                          {"operateType", op}};
    const json data = {{"customId", "self_cmd_sync"}, {"customData", payload}};
    // The data is JSON text inside JSON, so it is dumped twice: once as the string value and once
    // as the whole content.
    m.content = jsonx::Raw{json{{"data", data.dump()}}.dump()};
    devnode::PushPlan p;
    p.operationID = "op-cmd-" + std::to_string(n);
    p.msgs = {m};
    return p;
  };
  // Pushed straight at the node, because the base's Push would wait for a stored row, and this
  // test waits for the event instead.
  ASSERT_TRUE(host->node().wss().Push(command("partRead", 1)));
  auto part = WaitReceipt("sc-1", 2);
  ASSERT_TRUE(part);
  // The payload names no node, yet the event carries "n1" with the conversation and message from
  // the command.
  EXPECT_EQ(*part, json({{"msgId", "sc-1"}, {"peerRead", 2}, {"nodeId", "n1"}, {"spaceId", "main"},
                         {"convId", "p-sc"}, {"convType", 100}}));
  ASSERT_TRUE(host->node().wss().Push(command("allRead", 2)));
  ASSERT_TRUE(WaitReceipt("sc-1", 3));
  // Read after the event has come, since the push returns before the library is known to have
  // handled it; the mark must be in the store as well.
  EXPECT_EQ(GetLocal(100, "p-sc", "sc-1").value("peerRead", 0), 3);
}

}  // namespace
}  // namespace pc::hostsim::msg_ops_abi
