/*
 * Feeds revoke commands, messages whose content names the message to revoke, to the conversation
 * engine and checks the stored row, the preview and the listener payload that result. The tests
 * store a message, build a command with Command and mostly hand it to applyRevokeCommand through
 * Apply; the last one enters through doRevokeMsg, to see which notices take the same road. A
 * command that finds no target, or one that may not be revoked, still returns a null error, so the
 * outcomes are told apart by stored status, log records and listener calls. Status 2 means
 * untouched here, 6 and 7 mean revoked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "inbound_fixture.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::conversation_msg::testing {
namespace {

class RevokeCommandTest : public InboundFixture {
 protected:
  // A revoke command of the single chat with u2 carrying `detail` (as an element when `wrapped`).
  static protocol::sdkws::MsgData Command(const nlohmann::json& detail, bool wrapped = false) {
    protocol::sdkws::MsgData m;
    m.SessionType = 100;
    m.SendID = "u2";
    m.RecvID = "u1";
    m.MsgKind = 1;
    m.ContentType = 2101;
    // The wrapped form is encoded twice: `detail` holds the JSON text of the fields as a string,
    // not as a nested object.
    m.Content = wrapped ? nlohmann::json{{"detail", detail.dump()}}.dump() : detail.dump();
    return m;
  }
  errs::Error Apply(const protocol::sdkws::MsgData& m) { return engine->applyRevokeCommand(Ctx(), 100, "u2", m); }
  // Gives a null JSON value when the listener heard nothing; indexing that by key yields null
  // again, so the comparisons fail instead of throwing.
  nlohmann::json LastRevoked() {
    auto calls = msgListener->Of("OnNewRecvMessageRevoked");
    return calls.empty() ? nlohmann::json() : nlohmann::json::parse(calls.back());
  }
};

TEST_F(RevokeCommandTest, BothContentFormsRevokeTheStoredMessage) {
  for (bool wrapped : {false, true}) {
    const std::string id = wrapped ? "c-elem" : "c-bare";
    StoreMsg(100, "u2", Msg(id, wrapped ? 2 : 1));
    ASSERT_EQ(Apply(Command({{"clientMsgID", id}, {"revokerID", "u2"}, {"revokeTime", 5000}}, wrapped)), nullptr);
    auto row = StoredMsg(100, "u2", id);
    EXPECT_EQ(row->Status, 6) << id;
    EXPECT_EQ(nlohmann::json::parse(row->LocalEx)["revokeTime"], 5000) << id;
  }
}

TEST_F(RevokeCommandTest, StatusByRevoker) {
  struct Case {
    nlohmann::json detail;
    int32_t status;
  };
  // Status 6 when the sender or nobody is named as revoker, otherwise 7. Blanks around the id do
  // not count, and an empty revokerID gives way to revokerUserID, so the third case is judged by
  // "u9".
  std::vector<Case> cases = {
      {{{"revokerID", " u2 "}}, 6},                       // the sender
      {nlohmann::json::object(), 6},                      // nobody named
      {{{"revokerID", ""}, {"revokerUserID", "u9"}}, 7},  // the second key, someone else
      {{{"revokerID", "admin"}}, 7},
  };
  int64_t seq = 1;
  for (auto& c : cases) {
    const std::string id = "c" + std::to_string(seq);
    auto stored = Msg(id, seq);
    stored.LocalEx = "not json";
    StoreMsg(100, "u2", stored);
    // Each case gets a message of its own, c1 to c4, so the id can only be filled in here.
    c.detail["clientMsgID"] = id;
    ASSERT_EQ(Apply(Command(c.detail)), nullptr);
    auto row = StoredMsg(100, "u2", id);
    EXPECT_EQ(row->Status, c.status) << c.detail.dump();
    EXPECT_EQ(row->LocalEx, "{}") << "no time: an unreadable extension becomes an empty object";
    ++seq;
  }
}

TEST_F(RevokeCommandTest, LocatingAndNotLocalYet) {
  StoreMsg(100, "u2", Msg("c7", 7));
  // Nothing that names the message, however much else is said.
  ASSERT_EQ(Apply(Command({{"revokerID", "u2"}, {"revokeTime", 9}, {"ex", "x"}})), nullptr);
  EXPECT_EQ(Records("revoke command missing locate fields").size(), 1u);
  // Only the server id: read, but never found by it.
  ASSERT_EQ(Apply(Command({{"serverMsgId", "srv-7"}})), nullptr);
  EXPECT_EQ(Records("revoke command original not local yet").size(), 1u);
  EXPECT_EQ(StoredMsg(100, "u2", "c7")->Status, 2);
  // An unknown client id falls back to the sequence.
  ASSERT_EQ(Apply(Command({{"clientMsgID", "other"}, {"tSeq", 7}, {"revokerID", "u5"}})), nullptr);
  // Sequence 7 leads to c7 although the client id matches nothing, and u5 is not its sender, hence
  // 7 and not 6.
  EXPECT_EQ(StoredMsg(100, "u2", "c7")->Status, 7);
}

TEST_F(RevokeCommandTest, CommandsAndSystemRevokesAreNeverRevoked) {
  // Two kinds of stored message are exempt: one with MsgKind 1, as Command builds them, and 2101
  // content with MsgFrom 200. Both commands below name their target correctly, so only the
  // exemption can keep the status at 2.
  auto command = Msg("cmd", 1);
  command.MsgKind = 1;
  auto sysRevoke = Msg("sys", 2);
  sysRevoke.ContentType = 2101;
  sysRevoke.MsgFrom = 200;
  StoreMsg(100, "u2", command);
  StoreMsg(100, "u2", sysRevoke);
  for (const char* id : {"cmd", "sys"}) {
    ASSERT_EQ(Apply(Command({{"clientMsgID", id}})), nullptr);
    EXPECT_EQ(StoredMsg(100, "u2", id)->Status, 2) << id;
  }
  EXPECT_TRUE(msgListener->Calls().empty());
}

TEST_F(RevokeCommandTest, PayloadFallsBackToTheStoredMessageAndThePreviewShowsTheRevoke) {
  auto stored = Msg("c3", 3);
  stored.SenderNickname = "Peer";
  stored.ServerMsgID = "srv-3";
  stored.Ex = "stored-ex";
  StoreMsg(100, "u2", stored);
  StoreConvWithPreview(100, "u2", stored);
  // The command leaves out the sequence, the server id and everything about the sender, which the
  // payload then takes from the stored message. `ex` is given by both, and the command's value
  // wins.
  ASSERT_EQ(Apply(Command({{"clientMsgID", "c3"},
                           {"revokerID", "u7"},
                           {"revokerNickname", "Admin"},
                           {"revokeTime", 4000},
                           {"revokerRole", 60},
                           {"ex", "detail-ex"}})),
            nullptr);
  auto p = LastRevoked();
  EXPECT_EQ(p["spaceId"], "s1");
  EXPECT_EQ(p["revokerID"], "u7");
  EXPECT_EQ(p["revokerRole"], 60);
  EXPECT_EQ(p["revokerNickname"], "Admin");
  EXPECT_EQ(p["clientMsgID"], "c3");
  EXPECT_EQ(p["tSeq"], 3) << "taken from the stored message";
  EXPECT_EQ(p["uiSeq"], 3);
  EXPECT_EQ(p["sourceMessageSendID"], "u2");
  EXPECT_EQ(p["sourceMessageSenderNickname"], "Peer");
  EXPECT_EQ(p["sourceMessageSendTime"], stored.SendTime);
  EXPECT_EQ(p["serverMsgId"], "srv-3");
  EXPECT_EQ(p["ex"], "detail-ex");
  EXPECT_EQ(p["sessionType"], 100);
  EXPECT_EQ(p["convType"], 100);
  EXPECT_EQ(p["convId"], "u2");

  auto preview = PreviewIn(Stored(100, "u2"));
  EXPECT_EQ(preview.ClientMsgID, "c3");
  // u7 revoked a message of u2, so the preview carries 7 just like a row revoked by someone else.
  EXPECT_EQ(preview.Status, 7);
  EXPECT_EQ(nlohmann::json::parse(preview.LocalEx)["revokeTime"], 4000);
  EXPECT_EQ(Count("OnConversationChanged"), 1u);
}

TEST_F(RevokeCommandTest, RevokeNoticesReachTheCommandRoadOnlyAsCommands) {
  StoreMsg(100, "u2", Msg("c1", 1));
  StoreMsg(100, "u2", Msg("c2", 2));
  // A revoke notice of a user is not a command: the user road reads tips from a notification
  // element, and this content holds none.
  auto user = Command({{"clientMsgID", "c1"}});
  // Kind 0 takes away the mark of a command, which leaves MsgFrom to choose the road.
  user.MsgKind = 0;
  user.MsgFrom = 100;
  EXPECT_NE(engine->doRevokeMsg(Ctx(), user), nullptr);
  EXPECT_EQ(StoredMsg(100, "u2", "c1")->Status, 2);
  // From the system it is a command.
  auto system = Command({{"clientMsgID", "c2"}});
  system.MsgKind = 0;
  system.MsgFrom = 200;
  EXPECT_EQ(engine->doRevokeMsg(Ctx(), system), nullptr);
  // The command names no revoker, which counts as the sender's own revoke.
  EXPECT_EQ(StoredMsg(100, "u2", "c2")->Status, 6);
  // No conversation key: dropped with a warning.
  auto keyless = system;
  keyless.SessionType = 0;
  EXPECT_EQ(engine->doRevokeMsg(Ctx(), keyless), nullptr);
  EXPECT_EQ(Records("revoke conv key missing").size(), 1u);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
