/*
 * Drives the node's long connection with a real client and checks the answers to its requests. A
 * test first scripts the node through wss_, then sends frames with WsTestClient, and compares what
 * comes back with what the node recorded in its log. Scripts must be set before the request they
 * are meant for. The log is filled on the node's side, so some tests wait for an entry before they
 * read it.
 */
#include "internal/interaction/ws_frame.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/msg/msg.h"
#include "tools/gzip/gzip.h"
#include "wss_fixture.h"

namespace pc::devnode_test {
namespace {

using devnode::AnswerStep;
using devnode::ConnEnd;
using devnode::WssEvent;
using interaction::GeneralWsReq;

// OperationID is built from the key before the key is moved into MsgIncr; the other way round it
// would be built from a moved-from string.
GeneralWsReq Request(int64_t id, std::string key, std::string data = {}) {
  GeneralWsReq r;
  r.ReqIdentifier = id;
  r.SendID = "u1";
  r.OperationID = "op-" + key;
  r.MsgIncr = std::move(key);
  r.SpaceId = "main";
  r.Data = std::move(data);
  return r;
}

TEST_F(WssTest, MarkReadExampleDecodesFieldForField) {
  WsTestClient c(pki_);
  Open(c);
  GeneralWsReq sent{1003, "", "u1", "op1", "u1_9", "main", "{}"};
  ASSERT_TRUE(c.Send(sent));
  auto resp = c.ReadResponse();
  ASSERT_TRUE(resp);
  // The answer holds the key before the operation id, the request the other way round, so the two
  // lists cannot be copied from one another.
  EXPECT_EQ(*resp, (interaction::GeneralWsResp{1003, 0, "", "u1_9", "op1", "main", R"({"ok":true})"}));

  auto frames = wss_->log().Frames();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_TRUE(frames[0].req);
  EXPECT_EQ(*frames[0].req, sent);
  EXPECT_EQ(frames[0].conn, wss_->OpenConnections().back());
  auto in = wss_->log().Events(WssEvent::FrameIn);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].req_id, 1003);
}

TEST_F(WssTest, AnswerWithAnotherTypeNumberIsReadByTheClientCodec) {
  // Number 63 is refused and 77 taken, so the return value has to be checked before relying on the
  // new number.
  EXPECT_FALSE(wss_->answers().SetTypeNumber(63));
  ASSERT_TRUE(wss_->answers().SetTypeNumber(77));
  WsTestClient c(pki_);
  Open(c);
  ASSERT_TRUE(c.Send(Request(interaction::ReqIdSetBackground, "u1_1", "\x08\x01")));
  auto m = c.Read();
  ASSERT_EQ(m.kind, WsMessage::Kind::Binary);
  // The stream opens with the type description of number 77: signed minus 77 is FF 99.
  auto stream = gzip::Gunzip(m.bytes, {.limit = 1 << 20});
  ASSERT_TRUE(stream);
  // With the sign kept in the lowest bit, minus 77 becomes 76 * 2 + 1 = 153, hex 99. Only the
  // first four bytes are searched, since the pair could turn up by chance further on.
  EXPECT_NE(stream->substr(0, 4).find("\xff\x99"), std::string::npos);
  auto resp = interaction::DecodeResponseFrame(m.bytes);
  ASSERT_TRUE(resp) << errs::Text(resp.error());
  EXPECT_EQ(resp->ReqIdentifier, interaction::ReqIdSetBackground);
  EXPECT_EQ(resp->MsgIncr, "u1_1");
  EXPECT_TRUE(resp->Data.empty());
}

// Each scripted answer of a mark-read, then a background report as a marker: what the client reads
// up to the marker's answer shows what the script did.
TEST_F(WssTest, ScriptedAnswerModesReachTheClient) {
  struct Seen {
    int64_t id;
    int64_t code;
    std::string key;
    bool operator==(const Seen&) const = default;
  };
  // The delayed answer comes after the marker, because the node goes on answering later requests
  // during the 150 ms.
  const Seen ok{1003, 0, "u1_k"}, marker{2004, 0, "u1_m"};
  struct Case {
    const char* name;
    AnswerStep step;
    std::vector<Seen> want;
  } cases[] = {
      {"at once", AnswerStep::Now(), {ok, marker}},
      {"error", AnswerStep::Error(1504, "no"), {{1003, 1504, "u1_k"}, marker}},
      {"duplicate", AnswerStep::Duplicate(), {ok, ok, marker}},
      {"unknown key", AnswerStep::UnknownKey("u1_gone"), {{1003, 0, "u1_gone"}, marker}},
      {"never", AnswerStep::Never(), {marker}},
      {"after a delay", AnswerStep::After(std::chrono::milliseconds(150)), {marker, ok}},
  };
  // All cases share one connection, so an answer too many in one case is read at the start of the
  // next and fails there.
  WsTestClient c(pki_);
  Open(c);
  for (const auto& cs : cases) {
    wss_->answers().Script(interaction::ReqIdMarkRead, {cs.step});
    ASSERT_TRUE(c.Send(Request(interaction::ReqIdMarkRead, "u1_k", "{}")));
    ASSERT_TRUE(c.Send(Request(interaction::ReqIdSetBackground, "u1_m")));
    std::vector<Seen> got;
    // Reads exactly as many answers as are wanted. Waiting for one more would cost the full time
    // limit in each case.
    while (got.size() < cs.want.size()) {
      auto r = c.ReadResponse();
      ASSERT_TRUE(r) << cs.name;
      got.push_back({r->ReqIdentifier, r->ErrCode, r->MsgIncr});
      if (r->ErrCode) {
        EXPECT_EQ(r->ErrMsg, "no");
      }
      if (r->ReqIdentifier == 1003) {
        // Holds for the unknown key as well: that script changes the key, while the operation id
        // is still the one from the request.
        EXPECT_EQ(r->OperationID, "op-u1_k") << cs.name;
      }
    }
    EXPECT_EQ(got, cs.want) << cs.name;
  }
  // The delayed answer left no earlier than its delay after the request arrived.
  auto in = wss_->log().Events(WssEvent::FrameIn);
  auto out = wss_->log().Events(WssEvent::FrameOut);
  // The cases give 2 + 2 + 3 + 2 + 1 + 2 = 12 answers. The events are fetched again after the
  // wait, because the first copy may lack the last ones.
  ASSERT_TRUE(wss_->log().WaitForEvents(WssEvent::FrameOut, 12));
  out = wss_->log().Events(WssEvent::FrameOut);
  // The delayed case is the last in the table, so searching from the end finds its request and its
  // answer.
  auto last_in = std::find_if(in.rbegin(), in.rend(), [](const auto& e) { return e.req_id == 1003; });
  auto last_out = std::find_if(out.rbegin(), out.rend(), [](const auto& e) { return e.req_id == 1003; });
  ASSERT_NE(last_in, in.rend());
  ASSERT_NE(last_out, out.rend());
  EXPECT_GE(last_out->at - last_in->at, std::chrono::milliseconds(150));
}

TEST_F(WssTest, DropAtRequestEndsTheConnectionWithoutAnswerOrClose) {
  WsTestClient c(pki_);
  Open(c);
  // The number is taken while the connection is open; afterwards it is the way to find this
  // connection's end in the log.
  const uint64_t conn = wss_->OpenConnections().back();
  wss_->answers().DropAtRequest(2);
  ASSERT_TRUE(c.Send(Request(interaction::ReqIdMarkRead, "u1_1", "{}")));
  ASSERT_TRUE(c.ReadResponse());
  ASSERT_TRUE(c.Send(Request(interaction::ReqIdMarkRead, "u1_2", "{}")));
  auto m = c.Read();
  // Failed and not Closed: the client saw the transport end without a close frame.
  EXPECT_EQ(m.kind, WsMessage::Kind::Failed) << m.error;
  auto end = wss_->log().WaitForEnd(conn);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->how, ConnEnd::How::Dropped);
  // The request that caused the drop is recorded too, although it got no answer.
  EXPECT_EQ(wss_->log().Frames().size(), 2u);
}

TEST_F(WssTest, SendIsFiledWithSequenceAndAnswered) {
  wss_->messages().SetClock([] { return int64_t{1'700'000'000'000}; });
  // One step is used per request: the first send gets a plain answer, the second one with a
  // modification, as the loop below checks.
  wss_->answers().Script(interaction::ReqIdSendMsg, {AnswerStep::Now(), [] {
                                                       AnswerStep s;
                                                       s.modify.emplace();
                                                       s.modify->Ex = "changed";
                                                       return s;
                                                     }()});
  WsTestClient c(pki_);
  Open(c);
  protocol::sdkws::MsgData msg;
  msg.SendID = "u1";
  msg.RecvID = "u2";
  msg.SessionType = 100;
  msg.ContentType = 101;
  msg.Content = std::string(R"({"text":"hi"})");
  for (int i = 1; i <= 2; ++i) {
    msg.ClientMsgID = "c" + std::to_string(i);
    ASSERT_TRUE(c.Send(Request(interaction::ReqIdSendMsg, "u1_s" + std::to_string(i), *protocol::Marshal(msg))));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ErrCode, 0);
    protocol::msg::SendMsgResp resp;
    // Unmarshal returns an error, so false means success.
    ASSERT_FALSE(protocol::Unmarshal(r->Data, resp));
    EXPECT_FALSE(resp.ServerMsgID.empty());
    EXPECT_EQ(resp.ClientMsgID, msg.ClientMsgID);
    EXPECT_EQ(resp.SendTime, 1'700'000'000'000);
    EXPECT_EQ(resp.SpaceId, "main");
    EXPECT_EQ(resp.Modify.has_value(), i == 2);
    if (i == 2) {
      EXPECT_EQ(resp.Modify->Ex, "changed");
    }
  }
  // The key is made from the space, the session type and the receiver. Both sends share it, so
  // they are numbered 1 and 2 in one conversation.
  auto filed = wss_->messages().Messages(devnode::MakeConvKey("main", 100, "u2"));
  ASSERT_EQ(filed.size(), 2u);
  EXPECT_EQ(filed[0].TSeq, 1);
  EXPECT_EQ(filed[1].TSeq, 2);
  EXPECT_EQ(filed[1].ClientMsgID, "c2");
  EXPECT_EQ(filed[1].Status, 2);

  // A body that cannot be decoded still gets an answer, with an error code, and must not be filed:
  // the count stays at 2.
  ASSERT_TRUE(c.Send(Request(interaction::ReqIdSendMsg, "u1_bad", "\xff\xff")));
  auto bad = c.ReadResponse();
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->ErrCode, 0);
  EXPECT_EQ(wss_->messages().Messages(devnode::MakeConvKey("main", 100, "u2")).size(), 2u);
}

TEST_F(WssTest, RecordedSendBodyStaysEncryptedForTheTestToDecrypt) {
  WsTestClient c(pki_);
  Open(c);
  protocol::sdkws::MsgData msg;
  msg.SendID = "u1";
  msg.RecvID = "u2";
  msg.SessionType = 100;
  msg.ClientMsgID = "c-enc";
  msg.Content = std::string(R"({"text":"secret words"})");
  // Encrypts the message in place, so the bytes marshalled below no longer hold the readable text.
  ASSERT_FALSE(msgcrypt::EncryptMsgData(&msg, "share-1"));
  ASSERT_TRUE(c.Send(Request(interaction::ReqIdSendMsg, "u1_e", *protocol::Marshal(msg))));
  // Waits for the request in the log and not for its answer, as only the recorded frame matters
  // here.
  auto rec = wss_->log().WaitForFrame(interaction::ReqIdSendMsg);
  ASSERT_TRUE(rec);
  protocol::sdkws::MsgData got;
  ASSERT_FALSE(protocol::Unmarshal(rec->req->Data, got));
  // Checked before decrypting: the flag shows that the node recorded the body as it was sent. The
  // same key string then has to bring the text back.
  EXPECT_EQ(got.Crypt, 1);
  ASSERT_FALSE(msgcrypt::DecryptMsgData(&got, "share-1"));
  EXPECT_EQ(*got.Content, R"({"text":"secret words"})");
}

}  // namespace
}  // namespace pc::devnode_test
