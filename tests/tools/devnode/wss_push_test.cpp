/*
 * Checks what an upgraded client receives when the node pushes messages, sends malformed frames,
 * exchanges pings or ends the connection. A test opens a client through the fixture, tells the
 * listener what to send, then reads from the client and decodes with the same frame and protobuf
 * code the core uses. The node's event log supplies the other half: waiting on it puts steps in
 * order across the two sides, and its entries show how a connection ended.
 */
#include "internal/interaction/gzip_compressor.h"
#include "internal/interaction/ws_frame.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "wss_fixture.h"

namespace pc::devnode_test {
namespace {

using devnode::ConnEnd;
using devnode::Malformed;
using devnode::MsgPlan;
using devnode::PushPlan;
using devnode::WssEvent;

// Unmarshal returns an error, so a false result means success. The check is non-fatal because a
// function that returns a value cannot use ASSERT; after a failure the caller goes on with
// whatever was decoded.
protocol::sdkws::PushMessages PushOf(const interaction::GeneralWsResp& r) {
  protocol::sdkws::PushMessages p;
  EXPECT_FALSE(protocol::Unmarshal(r.Data, p));
  return p;
}

// Gives 0 when the error carries no code, so an uncoded error cannot match a nonzero expected
// code.
int64_t CodeOf(const errs::Error& err) {
  auto c = errs::As<errs::CodeError>(err);
  return c ? c->Code() : 0;
}

TEST_F(WssTest, PushIsBuiltFromItsDescription) {
  WsTestClient c(pki_);
  Open(c);
  MsgPlan a;
  a.convId = "u2";
  a.recvID = "u1";
  a.content.text = R"({"text":"hello"})";
  a.atUserIDList = {"u1"};
  a.options = {{"unreadCount", false}};
  // The plans are copies, so each field set on b alone (sequence, id, send time) shows an explicit
  // value winning over the one the node would fill in.
  MsgPlan b = a;
  b.seq = 10;
  b.clientMsgID = "given";
  b.sendTime = 1'700'000'000'500;
  // Copied from a and not from b, so it has neither a sequence nor an id and must be given both by
  // the node.
  MsgPlan after = a;
  MsgPlan note;
  note.convId = "notification";
  note.convType = 201;
  note.contentType = 1501;
  note.notification = true;
  note.msgFrom = 200;
  note.content.text = R"({"detail":"{}"})";
  // One push with two conversations: the three chat messages must come out under "u2" and the note
  // in the separate notification map. The sequences become 1, 10 and 11: the first is assigned,
  // the second is given, and the third follows from it.
  PushPlan push{.spaceId = "sp-9", .operationID = "push-op", .msgs = {a, b, after, note}};
  ASSERT_TRUE(wss_->Push(push));

  auto r = c.ReadResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ReqIdentifier, interaction::ReqIdPushMsg);
  EXPECT_EQ(r->SpaceId, "sp-9");
  EXPECT_EQ(r->OperationID, "push-op");
  auto p = PushOf(*r);
  ASSERT_EQ(p.Msgs.size(), 1u);
  const auto& msgs = *p.Msgs["u2"].Msgs;
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].TSeq, 1);
  EXPECT_EQ(msgs[1].TSeq, 10);
  EXPECT_EQ(msgs[2].TSeq, 11) << "the counter continues past a given sequence";
  // The plan names no sender; the conversation id takes that place in a one-to-one message.
  EXPECT_EQ(msgs[0].SendID, "u2");
  EXPECT_EQ(msgs[0].RecvID, "u1");
  EXPECT_EQ(msgs[0].SessionType, 100);
  EXPECT_EQ(msgs[0].SpaceId, "sp-9");
  EXPECT_EQ(*msgs[0].Content, R"({"text":"hello"})");
  EXPECT_EQ(msgs[0].Crypt, 0);
  EXPECT_EQ(msgs[0].Options, (std::map<std::string, bool>{{"unreadCount", false}}));
  EXPECT_EQ(*msgs[0].AtUserIDList, std::vector<std::string>{"u1"});
  EXPECT_FALSE(msgs[0].ClientMsgID.empty());
  // Both messages come from equal plans, so differing ids show that one is generated for each
  // message and not for each plan.
  EXPECT_NE(msgs[0].ClientMsgID, msgs[2].ClientMsgID);
  EXPECT_EQ(msgs[1].ClientMsgID, "given");
  EXPECT_EQ(msgs[1].SendTime, 1'700'000'000'500);
  ASSERT_EQ(p.NotificationMsgs.size(), 1u);
  const auto& notes = *p.NotificationMsgs["notification"].Msgs;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].ContentType, 1501);
  EXPECT_EQ(notes[0].MsgFrom, 200);
  // Filed in the node's log as well, so later pulls return them.
  EXPECT_EQ(wss_->messages().Messages(devnode::MakeConvKey("sp-9", 100, "u2")).size(), 3u);
}

// The content must differ on the wire and return to the original text when decrypted with the
// share it was encrypted with.
TEST_F(WssTest, PushedContentIsEncryptedAsAPeerSendsIt) {
  WsTestClient c(pki_);
  Open(c);
  for (std::string share : {"share-1", ""}) {
    MsgPlan m;
    m.convId = "u2";
    m.content.text = R"({"text":"quiet"})";
    m.encrypt = true;
    m.hashShare = share;
    ASSERT_TRUE(wss_->Push({.msgs = {m}}));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r);
    // Takes a copy because decryption rewrites the message in place; the checks before and after
    // it read the same object.
    auto msg = (*PushOf(*r).Msgs["u2"].Msgs)[0];
    EXPECT_EQ(msg.Crypt, 1);
    EXPECT_NE(*msg.Content, R"({"text":"quiet"})");
    // A returned error is truthy, so ASSERT_FALSE demands success. It is fatal because the
    // comparison below means nothing without decrypted content.
    ASSERT_FALSE(msgcrypt::DecryptMsgData(&msg, share)) << "share '" << share << "'";
    EXPECT_EQ(*msg.Content, R"({"text":"quiet"})");
  }
}

// All cases run over one connection, so a bad frame must neither end it nor disturb the next one.
// Every case falls into one of three groups: a text message, a frame the codec rejects with a
// given code, or a frame that decodes to the listed fields.
TEST_F(WssTest, MalformedFramesReachTheClientAsBuilt) {
  WsTestClient c(pki_);
  Open(c);
  const std::string raw = devnode::kRawNoticeBytes;
  struct Case {
    Malformed kind;
    // For frames that decode: identifier, space, ErrMsg, Data (nullopt: not compared).
    int64_t id = 0;
    std::string space;
    std::string err_msg;
    std::optional<std::string> data;
    // For frames that do not: the client codec's error code; for a text message: -1.
    int64_t fails_with = 0;
  } cases[] = {
      {Malformed::PushWithoutSpace, 2001, "", "", std::nullopt},
      {Malformed::PushUndecodable, 2001, "main", "", std::nullopt},
      {Malformed::Kicked, 2002, "", " kicked by another device ", ""},
      {Malformed::Logout, 2003, "", "", ""},
      {Malformed::PlatformNotifyRaw, 2006, "", "", raw},
      {Malformed::PlatformNotifyEmpty, 2006, "", "", ""},
      {Malformed::WatermarkRaw, 2007, "", "", raw},
      {Malformed::WatermarkEmpty, 2007, "", "", ""},
      {Malformed::UnknownId, 2005, "main", "", ""},
      {Malformed::TextFrame, 0, "", "", std::nullopt, -1},
      {Malformed::NotGzip, 0, "", "", std::nullopt, 10201},
      {Malformed::GzipGarbage, 0, "", "", std::nullopt, 10202},
      {Malformed::InflateBomb, 0, "", "", std::nullopt, 10201},
  };
  for (const auto& cs : cases) {
    const auto name = static_cast<int>(cs.kind);
    ASSERT_TRUE(wss_->SendMalformed(cs.kind)) << name;
    auto m = c.Read();
    // The text case is settled by the message kind alone; its bytes are never given to the codec.
    if (cs.fails_with == -1) {
      EXPECT_EQ(m.kind, WsMessage::Kind::Text) << name;
      continue;
    }
    ASSERT_EQ(m.kind, WsMessage::Kind::Binary) << name;
    auto r = interaction::DecodeResponseFrame(m.bytes);
    // Zero means the frame should decode, so any other value here is the exact error code expected
    // from the codec.
    if (cs.fails_with) {
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(CodeOf(r.error()), cs.fails_with) << name;
      continue;
    }
    ASSERT_TRUE(r) << name << " " << errs::Text(r.error());
    EXPECT_EQ(r->ReqIdentifier, cs.id) << name;
    EXPECT_EQ(r->SpaceId, cs.space) << name;
    EXPECT_EQ(r->ErrMsg, cs.err_msg) << name;
    if (cs.data) {
      EXPECT_EQ(r->Data, *cs.data) << name;
    }
  }
  // This kind passes the loop above because its envelope is valid. The damage sits one layer
  // deeper, in the push payload, so only the second decoding step fails.
  auto undecodable = devnode::MalformedMessage(Malformed::PushUndecodable, 64);
  protocol::sdkws::PushMessages p;
  EXPECT_TRUE(protocol::Unmarshal(interaction::DecodeResponseFrame(undecodable.bytes)->Data, p));
  auto bomb = devnode::MalformedMessage(Malformed::InflateBomb, 64);
  // The limit is 1,048,576 bytes. The size is that of the frame before inflating, so the rejection
  // above cannot be put down to a large transfer.
  EXPECT_LT(bomb.bytes.size(), 1u << 20) << "small on the wire";
}

TEST_F(WssTest, FrameOverOneMebibyteArrivesWhole) {
  WsTestClient c(pki_);
  Open(c);
  ASSERT_TRUE(wss_->SendMalformed(Malformed::OverOneMiB));
  auto m = c.Read();
  ASSERT_EQ(m.kind, WsMessage::Kind::Binary);
  // Measured on the received bytes before decoding, so it is the frame itself that exceeds
  // 1,048,576 bytes and not just its inflated content.
  EXPECT_GT(m.bytes.size(), 1u << 20);
  auto r = interaction::DecodeResponseFrame(m.bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ReqIdentifier, interaction::ReqIdSyncWatermark);
}

TEST_F(WssTest, BurstSpreadsSinglePushesOverTheGivenTime) {
  WsTestClient c(pki_);
  Open(c);
  MsgPlan m;
  m.convId = "g1";
  m.convType = 101;
  // Taken before the burst starts, so the time measured below can only be longer than the sending
  // itself and the lower bound holds on a slow machine.
  const auto before = std::chrono::steady_clock::now();
  // Five pushes over 200 ms are 40 ms apart, at about 0, 40, 80, 120 and 160 ms; the check at the
  // end relies on that last figure.
  ASSERT_TRUE(wss_->Burst({.msgs = {m}}, 5, std::chrono::milliseconds(200)));
  std::set<std::string> ids;
  // Each push holds a single message, and the one plan used five times gets sequences 1 to 5 and
  // five different ids.
  for (int64_t seq = 1; seq <= 5; ++seq) {
    auto r = c.ReadResponse();
    ASSERT_TRUE(r);
    auto msgs = *PushOf(*r).Msgs["g1"].Msgs;
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].TSeq, seq);
    // For this conversation type the conversation id is placed in the group field.
    EXPECT_EQ(msgs[0].GroupID, "g1");
    ids.insert(msgs[0].ClientMsgID);
  }
  EXPECT_EQ(ids.size(), 5u);
  ASSERT_TRUE(wss_->log().WaitForEvents(WssEvent::FrameOut, 5));
  auto out = wss_->log().Events(WssEvent::FrameOut);
  EXPECT_GE(out.back().at - before, std::chrono::milliseconds(160)) << "the last one is 4/5 of the way in";
}

TEST_F(WssTest, PongsFollowTheSwitchAndPingsAreRecorded) {
  WsTestClient c(pki_);
  Open(c);
  // A data frame used as a fence. Frames on a connection arrive in order, so once the client has
  // read the marker it has also handled the control frames sent before it.
  interaction::GeneralWsResp marker{interaction::ReqIdSyncWatermark, 0, "", "", "", "", ""};

  ASSERT_TRUE(c.Ping("opid-1"));
  // Waits until the node has taken in the ping before sending the marker; otherwise the marker
  // could overtake the pong and the list would be read too early.
  ASSERT_TRUE(wss_->log().WaitForEvents(WssEvent::PingIn, 1));
  ASSERT_TRUE(wss_->SendEnvelope(marker));
  ASSERT_EQ(c.Read().kind, WsMessage::Kind::Binary);
  EXPECT_EQ(c.PongsSeen(), std::vector<std::string>{"opid-1"});

  // From here pings are still recorded but not answered, so the client's pong list must stay at
  // its single entry while the node's ping count goes to 2.
  wss_->SetAutoPong(false);
  ASSERT_TRUE(c.Ping("opid-2"));
  ASSERT_TRUE(wss_->log().WaitForEvents(WssEvent::PingIn, 2));
  ASSERT_TRUE(wss_->SendPing("node-ping"));
  ASSERT_TRUE(wss_->SendEnvelope(marker));
  ASSERT_EQ(c.Read().kind, WsMessage::Kind::Binary);
  EXPECT_EQ(c.PongsSeen(), std::vector<std::string>{"opid-1"}) << "no pong once switched off";
  EXPECT_EQ(c.PingsSeen(), std::vector<std::string>{"node-ping"});

  // The client's pong to the node's ping travels back on its own, so the log has to be awaited
  // before it is read.
  ASSERT_TRUE(wss_->log().WaitForEvents(WssEvent::PongIn, 1));
  auto pings = wss_->log().Events(WssEvent::PingIn);
  EXPECT_EQ(pings[0].detail, "opid-1");
  EXPECT_EQ(pings[1].detail, "opid-2");
  EXPECT_EQ(wss_->log().Events(WssEvent::PongIn)[0].detail, "node-ping");
  // Two pings came in and one pong went out: the one from before the switch.
  EXPECT_EQ(wss_->log().Events(WssEvent::PongOut).size(), 1u);
}

TEST_F(WssTest, CloseFrameAndDropAreToldApart) {
  struct Case {
    bool close;
    WsMessage::Kind client_sees;
    ConnEnd::How node_notes;
  } cases[] = {{true, WsMessage::Kind::Closed, ConnEnd::How::ServerClose},
               {false, WsMessage::Kind::Failed, ConnEnd::How::Dropped}};
  for (const auto& cs : cases) {
    WsTestClient c(pki_);
    Open(c);
    // The number is noted while the connection is open, because it is needed after the connection
    // has left the list.
    const uint64_t conn = wss_->OpenConnections().back();
    // Both calls end the connection from the node's side. Only the first sends a close frame, so
    // the client reports Closed with code 4001 in one case and Failed in the other.
    ASSERT_TRUE(cs.close ? wss_->SendClose(4001, "bye") : wss_->Drop());
    auto m = c.Read();
    EXPECT_EQ(m.kind, cs.client_sees) << m.error;
    if (cs.close) {
      EXPECT_EQ(m.close_code, 4001);
    }
    auto end = wss_->log().WaitForEnd(conn);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->how, cs.node_notes);
    // Addressing a connection that has ended must return false; waiting for its end first keeps
    // this from racing with the shutdown.
    EXPECT_FALSE(wss_->Push({.msgs = {MsgPlan{.convId = "u2"}}}, conn)) << "gone";
  }
}

TEST_F(WssTest, ClientCloseIsRecordedWithItsCode) {
  WsTestClient c(pki_);
  Open(c);
  const uint64_t conn = wss_->OpenConnections().back();
  ASSERT_TRUE(c.Close(1000));
  // The end is recorded by the node after the client's call, so waiting here makes the event count
  // and the empty list below reliable.
  auto end = wss_->log().WaitForEnd(conn);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->how, ConnEnd::How::ClientClose);
  EXPECT_EQ(end->close_code, 1000);
  EXPECT_EQ(wss_->log().Events(WssEvent::CloseIn).size(), 1u);
  EXPECT_TRUE(wss_->OpenConnections().empty());
}

}  // namespace
}  // namespace pc::devnode_test
