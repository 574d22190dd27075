// Validators, summaries and JSON keys of the message operation records.
#include "protocol/msg/msg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/runtime/codec.h"
#include "../rule_test_support.h"
#include "protocol/runtime/registry.h"

namespace proto = pc::protocol;
namespace msg = pc::protocol::msg;
using proto::sdkws::MsgData;

namespace {

using namespace pc::protocol::testing;

// Fills sendID and content, the two fields whose lack the SendMsgReq cases below report. The other
// fields keep their defaults, and the "good message" case expects that to pass.
MsgData GoodMsg() {
  MsgData m;
  m.SendID = "u1";
  m.Content = std::string("hi");
  return m;
}

// The keys c0 to c(n-1) are distinct, so the map holds exactly n entries; Seqs(51) ends at c50.
// Repeated keys would collapse and move the count tests below off their bound.
std::map<std::string, int64_t> Seqs(int n) {
  std::map<std::string, int64_t> m;
  for (int i = 0; i < n; ++i) m["c" + std::to_string(i)] = i;
  return m;
}

TEST(MsgCheck, SingleIdentifierRequests) {
  ExpectChecks<msg::GetMaxAndMinSeqReq>({
      {"empty", {}, "userID is empty"},
      {"set", {.UserID = "u1"}, ""},
  });
  ExpectChecks<msg::UserClearAllMsgReq>({
      {"empty", {}, "userID is empty"},
      {"user without sync options, as the core sends it", {.UserID = "u1"}, ""},
  });
  ExpectChecks<msg::GetConversationMaxSeqReq>({
      {"empty", {}, "conversationID is empty"},
      {"set", {.ConversationID = "c1"}, ""},
  });
  ExpectChecks<msg::DelMsgsReq>({{"always passes", {}, ""}});
}

// The expected text names the first rule that fails: conversation, then seq, then user. The first
// case breaks all three rules and must still report the conversation. Seq must be at least 1, so 0
// and -1 fail with the same text.
TEST(MsgCheck, RevokeMsgReqRulesInOrder) {
  ExpectChecks<msg::RevokeMsgReq>({
      {"no conversation, seq 0", {.Seq = 0}, "conversationID is empty"},
      {"seq 0", {.ConversationID = "c", .Seq = 0, .UserID = "u"}, "seq is invalid"},
      {"seq -1", {.ConversationID = "c", .Seq = -1, .UserID = "u"}, "seq is invalid"},
      {"no user", {.ConversationID = "c", .Seq = 1}, "userID is empty"},
      {"all set", {.ConversationID = "c", .Seq = 1, .UserID = "u"}, ""},
  });
}

// The second case lacks both user and seqs, so its text fixes the order of those two rules. The
// seqs rule asks whether the list is set, not whether it has entries: [] from JSON sets it and
// passes, while null leaves it unset and fails.
TEST(MsgCheck, DeleteMsgsReqTestsUserBeforeSeqs) {
  ExpectChecks<msg::DeleteMsgsReq>({
      {"no conversation", {.Seqs = std::vector<int64_t>{1}, .UserID = "u"}, "conversationID is empty"},
      {"no user, seqs unset", {.ConversationID = "c"}, "userID is empty"},
      {"seqs unset", {.ConversationID = "c", .UserID = "u"}, "seqs is empty"},
      {"seqs [] from JSON", FromJson<msg::DeleteMsgsReq>(R"({"conversationID":"c","seqs":[],"userID":"u"})"), ""},
      {"seqs null in JSON", FromJson<msg::DeleteMsgsReq>(R"({"conversationID":"c","seqs":null,"userID":"u"})"),
       "seqs is empty"},
      {"one seq", {.ConversationID = "c", .Seqs = std::vector<int64_t>{7}, .UserID = "u"}, ""},
  });
}

TEST(MsgCheck, ClearConversationsMsgReqTestsListPresence) {
  // Field 2 (userID "u") only: the binary form carries no empty list.
  const std::string user_only_bin = std::string("\x12\x01u", 3);
  // A list with no entries passes if it came from JSON as [], but once in binary form it cannot be
  // told from an unset one, so the binary case must fail.
  ExpectChecks<msg::ClearConversationsMsgReq>({
      {"unset list, no user", {}, "conversationIDs is empty"},
      {"JSON null", FromJson<msg::ClearConversationsMsgReq>(R"({"conversationIDs":null,"userID":"u"})"),
       "conversationIDs is empty"},
      {"JSON key missing", FromJson<msg::ClearConversationsMsgReq>(R"({"userID":"u"})"), "conversationIDs is empty"},
      {"binary without entries", FromBinary<msg::ClearConversationsMsgReq>(user_only_bin), "conversationIDs is empty"},
      {"JSON []", FromJson<msg::ClearConversationsMsgReq>(R"({"conversationIDs":[],"userID":"u"})"), ""},
      {"[] but no user", FromJson<msg::ClearConversationsMsgReq>(R"({"conversationIDs":[]})"), "userID is empty"},
      {"one id, sync options ignored",
       {.ConversationIDs = std::vector<std::string>{"c1"},
        .UserID = "u",
        .DeleteSyncOpt = msg::DeleteSyncOpt{.IsSyncSelf = true, .IsSyncOther = true}},
       ""},
  });
}

TEST(MsgCheck, SendMsgReqAppliesTheMessageRules) {
  MsgData no_sender = GoodMsg();
  no_sender.SendID.clear();
  // A message (sendID "u1") under field 1 or 2 does not fill msgData, which is field 3.
  const std::string inner = "\x0a\x02u1";
  // The first byte is a tag, field number times 8 plus wire type 2: 0x0a, 0x12 and 0x1a stand for
  // fields 1, 2 and 3. The 0x04 after it is the length of the inner message. Under field 3 the
  // sender "u1" is read, so the check moves on and stops at the content.
  ExpectChecks<msg::SendMsgReq>({
      {"absent", {}, "MsgData is empty"},
      {"under field 1", FromBinary<msg::SendMsgReq>("\x0a\x04" + inner), "MsgData is empty"},
      {"under field 2", FromBinary<msg::SendMsgReq>("\x12\x04" + inner), "MsgData is empty"},
      {"under field 3, no content", FromBinary<msg::SendMsgReq>("\x1a\x04" + inner), "content is empty"},
      {"no sender", {.MsgData = no_sender}, "sendID is empty"},
      {"good message", {.MsgData = GoodMsg()}, ""},
  });
}

TEST(MsgCheck, FailureIsAPlainErrorWithoutCode) {
  auto err = msg::RevokeMsgReq{}.Check();
  ASSERT_NE(err, nullptr);
  // A null result here means that the error holds no code, so callers get the text and nothing to
  // map to a number.
  EXPECT_EQ(pc::errs::AsCodeError(err), nullptr);
  // An absent record is checked as its unset value.
  EXPECT_EQ(pc::errs::Text(msg::RevokeMsgReq::Check(nullptr)), "conversationID is empty");
}

TEST(MsgFormat, SeqsInfoRespCountsEntries) {
  // 50 entries is the last size logged in full; from 51 on the log text gives the count instead.
  EXPECT_EQ(Logged(msg::SeqsInfoResp{.MaxSeqs = Seqs(50)}), "itself");
  EXPECT_EQ(Logged(msg::SeqsInfoResp{.MaxSeqs = Seqs(51)}), "len is 51");
}

TEST(MsgFormat, GetConversationMaxSeqRespPrintsTheValue) {
  // The same bound of 50 applies to MaxSeq as a number, since this record has no list. The figure
  // after "len is" is therefore the sequence itself, 1000 in the last line.
  EXPECT_EQ(Logged(msg::GetConversationMaxSeqResp{.MaxSeq = 50}), "itself");
  EXPECT_EQ(Logged(msg::GetConversationMaxSeqResp{.MaxSeq = 51}), "len is 51");
  EXPECT_EQ(Logged(msg::GetConversationMaxSeqResp{.MaxSeq = 1000}), "len is 1000");
}

TEST(MsgJson, CapitalisedKeysAsDeclared) {
  EXPECT_EQ(Json(msg::GetMaxAndMinSeqReq{.UserID = "u1"}), R"({"UserID":"u1"})");
  EXPECT_EQ(Json(msg::GetMaxAndMinSeqResp{.MaxSeq = 9, .MinSeq = 1}), R"({"MaxSeq":9,"MinSeq":1})");
  EXPECT_EQ(Json(msg::DeleteSyncOpt{.IsSyncSelf = true}), R"({"IsSyncSelf":true,"IsSyncOther":false})");
  // An unset embedded record is written as null rather than left out, just as the false flag in
  // the line above keeps its key.
  EXPECT_EQ(Json(msg::UserClearAllMsgReq{.UserID = "u1"}), R"({"userID":"u1","deleteSyncOpt":null})");
  EXPECT_EQ(FromJson<msg::GetMaxAndMinSeqResp>(R"({"MaxSeq":9,"MinSeq":1})").MinSeq, 1);
}

TEST(MsgWire, EmptyRecordsAndTheSendAnswer) {
  // The fallback "x" keeps a failed Marshal apart from a successful one that yields no bytes.
  EXPECT_EQ(proto::Marshal(msg::UserClearAllMsgResp{}).value_or("x"), "");
  EXPECT_EQ(Json(msg::UserClearAllMsgResp{}), "{}");

  msg::SendMsgResp sent{.ServerMsgID = "s1", .ClientMsgID = "c1", .SendTime = 1700000000000, .Modify = GoodMsg()};
  auto bin = proto::Marshal(sent);
  ASSERT_TRUE(bin.has_value());
  auto back = FromBinary<msg::SendMsgResp>(*bin);
  EXPECT_EQ(back, sent);
  EXPECT_EQ(back.GetModify()->GetSendID(), "u1");
  // Bytes that carry field 1 alone must leave Modify unset, not set to an empty message.
  EXPECT_FALSE(FromBinary<msg::SendMsgResp>("\x0a\x02s1").Modify.has_value());
}

TEST(MsgSchema, RegisteredWithAllRecordsInOrder) {
  const proto::FileMeta* f = proto::FindFile("msg/msg.proto");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->package, "ombrix.msg");
  EXPECT_EQ(f->messages.size(), 47u);
  // The list holds functions that return a descriptor, hence the call before the arrow.
  EXPECT_EQ(f->messages.front()()->full_name, "ombrix.msg.MsgDataToMQ");
  EXPECT_EQ(f->messages.back()()->full_name, "ombrix.msg.GetLastMessageResp");
  EXPECT_NE(proto::FindMessage("ombrix.msg.batchSendMessageReq"), nullptr);
  // The path is the zero-based position in the file, so the last of 47 records has 46. Adding or
  // moving a record in the schema changes these figures.
  EXPECT_EQ(msg::GetLastMessageResp::Descriptor().path, std::vector<int>{46});
}

}  // namespace
