// Revoke and delete notices on the real engine and store, by who they name: a notice acts only for
// an actor entitled to what it changes, and a refused one changes nothing, tells the host nothing,
// is logged and is still no failure for the dispatcher.
#include <gtest/gtest.h>

#include "removal_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

// Both listeners keep what they got for the whole test, so the tests take a count before each
// notice and compare the difference afterwards.
class NoticeActorTest : public RemovalFixture {
 protected:
  ccontext::ContextPtr NoticeCall() { return Ctx("op-notice", kSpace); }
  // The number of entries of `op` the two listeners got.
  size_t HostEvents(const std::string& op) const { return Count(op) + msgListener->Of(op).size(); }
  // Counts entries of every operation, so a refused notice that raised some unexpected event is
  // caught as well.
  size_t AllHostEvents() const { return listener->Calls().size() + msgListener->Calls().size(); }
};

// Runs one revoke notice per row of the table through doRevokeMsg and checks the stored status,
// the host events and the log together.
TEST_F(NoticeActorTest, ARevokeNoticeIsAppliedOnlyForAnEntitledRevoker) {
  Store(Row(100, "u2"));
  StoreMsg(100, "u2", Msg("s-peers", 1, "u2"));
  StoreMsg(100, "u2", Msg("s-mine", 2, "u1"));
  StoreMsg(100, "u2", Msg("s-admin", 3, "u1"));
  StoreGroup("g1", "u9", {"u8"});
  // One message for each g1 case, sequences 11 to 15, all sent by u3, so a revoke in one case
  // cannot change what the next one finds.
  for (int64_t seq = 11; seq <= 15; ++seq) StoreMsg(101, "g1", GroupMsg("g-" + std::to_string(seq), seq, "u3", "g1"));
  Store(Row(101, "g-bare"));  // a group row without a relation
  StoreMsg(101, "g-bare", GroupMsg("b-21", 21, "u3", "g-bare"));
  Store(Row(200, "memos"));
  auto memo = Msg("m-31", 31, "u1");
  memo.SessionType = 200;
  StoreMsg(200, "memos", memo);

  struct Case {
    const char* what;
    int32_t type;
    std::string convId;
    std::string noticeSender;  // who the notice comes from
    std::string revoker;       // who the tips name
    int64_t seq;
    std::string msgId;
    bool adminTips;
    int32_t status;  // the stored status afterwards: 2 unchanged, 6 or 7 revoked
  };
  // Status 6 is expected where the revoker is the message's own sender, 7 where somebody else is
  // entitled: u3 revoking g-11 gives 6, the owner u9 revoking g-12 gives 7. The administrator is
  // named as " u8 " with blanks and still has to match the stored "u8". Administrative tips
  // entitle even u4, who is refused for g-14 without them.
  const std::vector<Case> cases = {
      {"single chat: the peer revokes its own message", 100, "u2", "u2", "u2", 1, "s-peers", false, 6},
      {"single chat: the peer revokes my message", 100, "u2", "u2", "u2", 2, "s-mine", false, 2},
      {"single chat: administrative tips", 100, "u2", "u2", "u2", 3, "s-admin", true, 7},
      {"group: the sender", 101, "g1", "u3", "u3", 11, "g-11", false, 6},
      {"group: the owner", 101, "g1", "u9", "u9", 12, "g-12", false, 7},
      {"group: an administrator", 101, "g1", "u8", " u8 ", 13, "g-13", false, 7},
      {"group: a plain member", 101, "g1", "u4", "u4", 14, "g-14", false, 2},
      {"group: administrative tips from a plain member", 101, "g1", "u4", "u4", 15, "g-15", true, 7},
      {"group row without a relation", 101, "g-bare", "u4", "u4", 21, "b-21", false, 7},
      {"memos: not the sender", 200, "memos", "u1", "u5", 31, "m-31", false, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew in each round, because the listeners and the log still hold the entries of the
    // earlier cases.
    const size_t eventsBefore = AllHostEvents();
    const size_t revokedBefore = HostEvents("OnNewRecvMessageRevoked");
    const size_t changedBefore = HostEvents("OnConversationChanged");
    const size_t refusedBefore = Records("revoke notice refused: revoker not entitled").size();
    const nlohmann::json tips = {{"revokerUserID", c.revoker}, {"clientMsgID", c.msgId}, {"revokeTime", 9000},
                                 {"sesstionType", c.type},     {"tSeq", c.seq},         {"isAdminRevoke", c.adminTips}};
    auto notice = RevokeNotice(c.type, c.convId, c.noticeSender, tips);
    // Applied and refused notices both return no error, so the outcome has to be read from the
    // store, the listeners and the log.
    EXPECT_EQ(engine->doRevokeMsg(NoticeCall(), Wire(notice)), nullptr);

    EXPECT_EQ(StoredMsg(c.type, c.convId, c.msgId)->Status, c.status);
    const bool applied = c.status != 2;
    // An applied revoke gives exactly one revoke event and one conversation change over both
    // listeners together; a refused one leaves both counts where they were.
    EXPECT_EQ(HostEvents("OnNewRecvMessageRevoked"), revokedBefore + (applied ? 1 : 0));
    EXPECT_EQ(HostEvents("OnConversationChanged"), changedBefore + (applied ? 1 : 0));
    if (!applied) {
      EXPECT_EQ(AllHostEvents(), eventsBefore) << "the host hears nothing of a refused notice";
    }
    const auto refused = Records("revoke notice refused: revoker not entitled");
    // Has to stop the test on a mismatch, since refused.back() below needs at least one record.
    ASSERT_EQ(refused.size(), refusedBefore + (applied ? 0 : 1));
    if (!applied) {
      EXPECT_EQ(refused.back().level, vylog::Level::Warn);
      // The log names the conversation by its opaque identifier, not by the plain one.
      EXPECT_EQ(refused.back().fields.at("conversationID"), engine->opaqueConvID(c.type, c.convId));
      EXPECT_EQ(refused.back().fields.at("seq"), c.seq);
      EXPECT_EQ(refused.back().fields.at("revoker"), c.revoker);
    }
  }
  // The memos case is the last one applied, so the newest revoke event must name u5, the revoker
  // from the tips, and not u1, who sent the notice.
  EXPECT_EQ(nlohmann::json::parse(msgListener->Of("OnNewRecvMessageRevoked").back())["revokerID"], "u5");
  const auto bare = Records("revoke notice applied without group relation");
  // Of all the cases just the g-bare one may leave this record: there u4 is let through because
  // the row has no relation to check against, while g1 has one and refuses the same u4 for g-14.
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].fields.at("conversationID"), engine->opaqueConvID(101, "g-bare"));
}

// Who the notice names decides here: u1 and nobody are accepted, u9 is refused. The sender of the
// message plays no part, as d-unnamed comes from u2 and is deleted all the same.
TEST_F(NoticeActorTest, ADeleteNoticeDeletesOnlyForTheSignedInUserOrNobodyNamed) {
  Store(Row(100, "u2"));
  StoreMsg(100, "u2", Msg("d-own", 1, "u1"));
  StoreMsg(100, "u2", Msg("d-unnamed", 2, "u2"));
  StoreMsg(100, "u2", Msg("d-other", 3, "u1"));

  struct Case {
    const char* what;
    nlohmann::json userID;  // null: left out of the notice
    int64_t seq;
    std::string msgId;
    int32_t status;  // 4 deleted, 2 unchanged
  };
  const std::vector<Case> cases = {
      {"the signed-in user", " u1 ", 1, "d-own", 4},
      {"no user named", nullptr, 2, "d-unnamed", 4},
      {"another user", "u9", 3, "d-other", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t eventsBefore = AllHostEvents();
    const size_t deletedBefore = HostEvents("OnMsgDeleted");
    const size_t refusedBefore = Records("delete msgs notice refused: another user's").size();
    auto notice = DeleteNotice(100, "u2", {c.seq});
    // DeleteNotice fills in u1 as the user, so its content is replaced by one whose user the case
    // chooses. The detail's conversationID "x" matches no stored row, yet the rows of u2 change:
    // the conversation is taken from the notice itself.
    nlohmann::json detail = {{"conversationID", "x"}, {"seqs", {c.seq}}};
    // A null case leaves the key out altogether instead of sending a JSON null.
    if (!c.userID.is_null()) detail["userID"] = c.userID;
    notice.content = NoticeContent(detail);
    EXPECT_EQ(engine->doDeleteMsgs(NoticeCall(), Wire(notice)), nullptr);

    EXPECT_EQ(StoredMsg(100, "u2", c.msgId)->Status, c.status);
    const bool applied = c.status == 4;
    EXPECT_EQ(HostEvents("OnMsgDeleted"), deletedBefore + (applied ? 1 : 0));
    if (!applied) {
      EXPECT_EQ(AllHostEvents(), eventsBefore) << "the host hears nothing of a refused notice";
    }
    EXPECT_EQ(Records("delete msgs notice refused: another user's").size(), refusedBefore + (applied ? 0 : 1));
  }
  const auto refused = Records("delete msgs notice refused: another user's");
  // One refusal over all three cases, the one that names u9.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, vylog::Level::Warn);
  EXPECT_EQ(refused[0].fields.at("userID"), "u9");
  // Applying a delete notice changes local rows and posts no delete request back to the node.
  EXPECT_TRUE(Posts(kDeleteRoute).empty());
}

}  // namespace
}  // namespace pc::conversation_msg::testing
