/*
 * Checks how read marks are worked out and reported, and also the copy made when a message is
 * collected and the flag that limits a clean to this device. For a group message the user's own
 * entries are removed first, then readers are counted, then the counts become one mark. For a
 * single chat the marks come from the stored record, and a remembered sequence per conversation
 * lifts older messages to read. The tests need no running engine: they pass a null instance or
 * build a bare CoreInstance, and where one is shared between steps its remembered state carries
 * over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/msg/ops/group_read_list.h"
#include "export/api_impl/msg/ops/msg_ops.h"
#include "export/api_impl/msg/peer_read/c2c_watermark.h"
#include "export/api_impl/msg/peer_read/read_fields.h"
#include "export/api_impl/msg/peer_read/read_receipt_event.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_ops::read_state_testing {
namespace {

using nlohmann::json;

// Gives 0 when there is no error, so one comparison covers both outcome and code.
int32_t CodeOf(const errs::Error& err) { return err ? errcode::CallbackError(err).code : 0; }

TEST(GroupReadListOfOneMessage, OwnEntriesLeaveAndTheMarkFollowsWhatRemains) {
  // The blanks around the account id are deliberate: the entry is recognised as the user's own
  // only if it is trimmed before being compared with "me".
  const json self = {{"accountId", " me "}};
  const json a = {{"accountId", "a"}, {"status", 1}};
  const json b = {{"accountId", "b"}, {"status", 1}};
  const json c = {{"accountId", "c"}, {"status", 0}};
  // The mark is 1 when nobody has read, 2 when some have and 3 when no unread entry remains: 2
  // read and 1 unread give 2, while 2 and 0 give 3. Counts of 0 and 0 give 1, so the check for no
  // readers must come before the check for none unread. Other keys, such as "more", pass through
  // untouched.
  const struct {
    const char* name;
    json data;
    json kept;  // the answer after the own entries left
    int64_t read, unread;
    int16_t mark;
  } cases[] = {
      {"only the user read it", {{"readList", {self}}, {"unreadList", json::array()}, {"more", 5}},
       {{"readList", json::array()}, {"unreadList", json::array()}, {"more", 5}}, 0, 0, 1},
      {"readers 1, 1, 0", {{"groupMsgReaderVOList", {a, b, c, self}}}, {{"groupMsgReaderVOList", {a, b, c}}}, 2, 1, 2},
      {"readers 1, 1", {{"groupMsgReaderVOList", {a, self, b}}}, {{"groupMsgReaderVOList", {a, b}}}, 2, 0, 3},
      {"lists win over readers", {{"readList", {a}}, {"unreadList", {c}}, {"groupMsgReaderVOList", {a, b}}},
       {{"readList", {a}}, {"unreadList", {c}}, {"groupMsgReaderVOList", {a, b}}}, 1, 1, 2},
      {"unread list alone", {{"unreadList", {c, b}}}, {{"unreadList", {c, b}}}, 0, 2, 1},
      // Entries that are no objects go; a list key holding no list becomes null; null stays.
      {"odd entries", {{"readList", {1, "x", a}}, {"unreadList", "text"}, {"groupMsgReaderVOList", nullptr}},
       {{"readList", {a}}, {"unreadList", nullptr}, {"groupMsgReaderVOList", nullptr}}, 1, 0, 3},
      // A status that is missing, text or another number counts as unread.
      {"statuses", {{"groupMsgReaderVOList", {a, {{"accountId", "d"}}, {{"accountId", "e"}, {"status", "1"}},
                                              {{"accountId", "f"}, {"status", 2}}}}},
       {{"groupMsgReaderVOList", {a, {{"accountId", "d"}}, {{"accountId", "e"}, {"status", "1"}},
                                  {{"accountId", "f"}, {"status", 2}}}}}, 1, 3, 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The removal edits the JSON in place, so it works on a copy. Counting must come afterwards,
    // or the user would count as a reader of the message.
    json data = tc.data;
    omitAccountsFromGroupReadOut(data, "me");
    EXPECT_EQ(data, tc.kept);
    const GroupReadCounts counts = groupReadCounts(data);
    EXPECT_EQ(counts.read, tc.read);
    EXPECT_EQ(counts.unread, tc.unread);
    EXPECT_EQ(peerReadFromCounts(counts), tc.mark);
  }
  // Without a signed-in account nothing is removed.
  json untouched = {{"readList", {self}}};
  omitAccountsFromGroupReadOut(untouched, "  ");
  EXPECT_EQ(untouched, json({{"readList", {self}}}));
}

sdk_struct::MsgStruct Engine(std::string localEx, std::string ex = {}) {
  sdk_struct::MsgStruct m;
  m.LocalEx = std::move(localEx);
  m.Ex = std::move(ex);
  return m;
}

TEST(ReadFieldsOfAMappedMessage, ByConversationKindOwnerAndStoredMarks) {
  // For the user's own messages peerRead comes from LocalEx, then from Ex if LocalEx is empty or
  // unreadable, and is otherwise 1. Received messages get peerRead 0 whatever is stored. Element
  // types 10, 11 and 90 and conversation type 200 need no receipt, so a stored 3 is ignored there.
  // selfRead is 2 for own messages, and for received ones only once it is stored.
  const struct {
    const char* name;
    int32_t convType;
    int16_t elemType;
    bool isSelf;
    sdk_struct::MsgStruct msg;
    bool need;
    int16_t peerRead, selfRead;
  } cases[] = {
      {"own single chat, no mark", 100, 1, true, Engine(""), true, 1, 2},
      {"own single chat, stored mark", 100, 1, true, Engine(R"({"vyElemType":1,"peerRead":2})"), true, 2, 2},
      {"own, mark carried with it", 100, 1, true, Engine("", R"({"peerRead":3})"), true, 3, 2},
      {"own, local mark over carried", 100, 1, true, Engine(R"({"peerRead":2})", R"({"peerRead":3})"), true, 2, 2},
      {"own, unreadable local", 100, 1, true, Engine("{not json", R"({"peerRead":3})"), true, 3, 2},
      {"notification in a single chat", 100, 10, false, Engine(R"({"peerRead":3})"), false, 0, 1},
      {"own notification", 100, 10, true, Engine(R"({"peerRead":3})"), false, 0, 2},
      {"group announcement", 100, 11, true, Engine(""), false, 0, 2},
      {"kind 90", 100, 90, true, Engine(""), false, 0, 2},
      {"received, read by the user", 100, 1, false, Engine(R"({"selfRead":2,"peerRead":3})"), true, 0, 2},
      {"received, unread", 100, 1, false, Engine(""), true, 0, 1},
      {"memos", 200, 1, true, Engine(R"({"peerRead":3})"), false, 0, 2},
      {"group without a store", 101, 1, true, Engine(""), true, 1, 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    vymodel::Message out;
    out.convType = tc.convType;
    out.convId = "c1";
    out.elemType = tc.elemType;
    out.isSelf = tc.isSelf;
    out.peerRead = 3;  // whatever the mapping had is replaced
    // With a null instance there is no store to ask, so the marks can only come from the record
    // itself.
    peer_read::fillReadFields(nullptr, out, tc.msg);
    EXPECT_EQ(out.needReadReceipt, tc.need);
    EXPECT_EQ(out.peerRead, tc.peerRead);
    EXPECT_EQ(out.selfRead, tc.selfRead);
  }

  // The conversation type is passed as an argument and not set on the message. A fresh single-chat
  // message starts at peerRead 1, while type 200 takes no part in receipts and gets 0.
  vymodel::Message sent;
  sent.convId = "p1";
  sent.elemType = 1;
  peer_read::stampSendReadFields(nullptr, sent, 100);
  EXPECT_TRUE(sent.needReadReceipt);
  EXPECT_EQ(sent.peerRead, 1);
  EXPECT_EQ(sent.selfRead, 2);
  vymodel::Message memo;
  memo.elemType = 1;
  peer_read::stampSendReadFields(nullptr, memo, 200);
  EXPECT_FALSE(memo.needReadReceipt);
  EXPECT_EQ(memo.peerRead, 0);
  EXPECT_EQ(memo.selfRead, 2);
}

// Each pair is a sequence and a peerRead mark. The messages are the user's own and take part in
// receipts, the two conditions for being lifted.
std::vector<vymodel::Message> OwnPage(const std::vector<std::pair<int64_t, int16_t>>& seqMarks) {
  std::vector<vymodel::Message> out;
  for (const auto& [seq, mark] : seqMarks) {
    vymodel::Message m;
    m.tSeq = seq;
    m.isSelf = true;
    m.needReadReceipt = true;
    m.peerRead = mark;
    out.push_back(m);
  }
  return out;
}
std::vector<int16_t> Marks(const std::vector<vymodel::Message>& msgs) {
  std::vector<int16_t> out;
  for (const auto& m : msgs) out.push_back(m.peerRead);
  return out;
}

TEST(SingleChatPeerReadWatermark, LiftsOlderOwnMessagesAcrossPagesUntilSignOut) {
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000c301");
  // Sequence 7 is already marked 3, so the conversation's watermark becomes 7: message 5 rises
  // from 1 to 3, and 9 lies above it and stays at 1.
  auto page = OwnPage({{5, 1}, {7, 3}, {9, 1}});
  // Sequence 6 also lies below 7, so only isSelf being false keeps this copy at 0.
  page.push_back(page.front());
  page.back().isSelf = false;  // a received message keeps its fields
  page.back().tSeq = 6;
  page.back().peerRead = 0;
  peer_read::applyC2CPeerReadWatermark(inst.get(), "main", 100, "p1", page);
  EXPECT_EQ(Marks(page), (std::vector<int16_t>{3, 3, 1, 0}));

  // Nothing on this page is marked read, so 3 and 4 can only be lifted by the 7 the instance
  // remembers from the page before.
  auto older = OwnPage({{3, 1}, {4, 1}});
  older.push_back(OwnPage({{2, 1}}).front());
  older.back().needReadReceipt = false;  // not taking part: left alone
  peer_read::applyC2CPeerReadWatermark(inst.get(), "main", 100, "p1", older);
  EXPECT_EQ(Marks(older), (std::vector<int16_t>{3, 3, 1}));

  // Another conversation, another space and another type have marks of their own.
  for (const auto& [space, type, id] : std::vector<std::tuple<std::string, int32_t, std::string>>{
           {"main", 100, "p2"}, {"s2", 100, "p1"}, {"main", 101, "p1"}, {"", 100, "p1"}}) {
    // Sequence 3 is below 7, so it would be lifted if the mark were shared. An empty space is also
    // kept apart from "main".
    auto other = OwnPage({{3, 1}});
    peer_read::applyC2CPeerReadWatermark(inst.get(), space, type, id, other);
    EXPECT_EQ(Marks(other), (std::vector<int16_t>{1})) << space << "|" << type << ":" << id;
  }
  // A page with a lower read message never lowers the remembered mark.
  auto lower = OwnPage({{2, 3}, {6, 1}});
  // The highest read message here is 2. Message 6 still rises to 3, which shows that the mark
  // stayed at 7.
  peer_read::applyC2CPeerReadWatermark(inst.get(), "main", 100, "p1", lower);
  EXPECT_EQ(Marks(lower), (std::vector<int16_t>{3, 3}));

  // Clearing the account drops the remembered marks, so sequences 3 and 4, lifted earlier, now
  // stay at 1 and one account's marks do not carry over to the next.
  inst->clearAccountInfo();
  auto after = OwnPage({{3, 1}, {4, 1}});
  peer_read::applyC2CPeerReadWatermark(inst.get(), "main", 100, "p1", after);
  EXPECT_EQ(Marks(after), (std::vector<int16_t>{1, 1}));
}

TEST(ReadReceiptEventPayload, NamesTheMessageItsNodeAndTheTasksSpace) {
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000c302");
  auto cfg = std::make_shared<core::CoreCfg>();
  cfg->selectNodeId = " n1 ";
  inst->cfg = cfg;
  {
    // The payload call has no space parameter and takes the space from this binding, which must
    // therefore still be in scope when the payload is built. Parsing the result makes the
    // comparison independent of key order.
    ccontext::NotifySpaceBinding bound("s7");
    EXPECT_EQ(json::parse(peer_read::readReceiptPayload(*inst, 101, "g1", "m1", 2)),
              json({{"list", {{{"msgId", "m1"}, {"peerRead", 2}, {"nodeId", "n1"}, {"spaceId", "s7"},
                               {"convId", "g1"}, {"convType", 101}}}}}));
  }
}

TEST(CollectCopy, GoesToTheUsersMemosInMain) {
  vymodel::Message src;
  src.msgId = " src-1 ";
  src.nodeId = " n9 ";
  src.spaceId = "s2";
  src.convType = 101;
  src.convId = "g1";
  src.elemType = 1;
  src.textElem = vymodel::TextElem{};
  src.textElem->text = "keep this";

  // This core has no account id. A null source is still answered with kMsgGone, so the message is
  // checked before the sign-in.
  auto anonymous = std::make_shared<core::Core>(std::make_shared<core::CoreInstance>(nullptr, "0000c303"));
  EXPECT_EQ(CodeOf(buildCollectMessage(*anonymous, &src).error()), errcode::kNotLoggedIn);
  EXPECT_EQ(CodeOf(buildCollectMessage(*anonymous, nullptr).error()), errcode::kMsgGone);

  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000c304");
  // For this call an account id is enough to count as signed in; no engine is started.
  inst->accountID = "acc-1";
  auto c = std::make_shared<core::Core>(inst);
  auto memo = buildCollectMessage(*c, &src);
  ASSERT_TRUE(memo) << errs::Text(memo.error());
  // The copy goes to conversation type 200 under the user's own account id and in space "main",
  // not in the source's "s2". The node is kept, trimmed.
  EXPECT_EQ(memo->convType, 200);
  EXPECT_EQ(memo->convId, "acc-1");
  EXPECT_EQ(memo->spaceId, "main");
  EXPECT_EQ(memo->nodeId, "n9");
  EXPECT_TRUE(memo->isFwd);
  EXPECT_EQ(memo->fwdFromMsgId, "src-1");
  // The copy needs an id of its own so that it is not taken for the source, whose trimmed id lives
  // on in fwdFromMsgId.
  EXPECT_NE(memo->msgId, src.msgId);
  ASSERT_TRUE(memo->textElem);
  EXPECT_EQ(memo->textElem->text, "keep this");
}

TEST(CleanOfThisDeviceOnly, AsksWithOneOrTrueInAnyCase) {
  for (const char* local : {"1", "true", " TRUE ", "True", "\t1 "}) EXPECT_TRUE(isLocalOnlyClean(local)) << local;
  // The whole trimmed text has to match: "11" is not "1", and a blank inside the word, as in "t
  // rue", is not removed.
  for (const char* not_local : {"", "0", "false", "yes", "11", "t rue"}) EXPECT_FALSE(isLocalOnlyClean(not_local)) << not_local;
}

}  // namespace
}  // namespace pc::api_impl::msg_ops::read_state_testing
