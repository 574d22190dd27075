/*
 * Feeds pages of pulled messages to the engine and checks what ends up in the local message
 * tables. Each test first stores the conversation, messages or states it starts from, then sends
 * pages through Pull, and last reads rows back by sequence or by client id. The starting rows have
 * to be in place before the pull, because the outcome of a page depends on what the store already
 * holds. Log records are counted as well, since a refused message leaves no row to look at.
 */
#include <gtest/gtest.h>

#include <regex>

#include "inbound_fixture.h"
#include "self_cmd_wire.h"

namespace pc::conversation_msg::testing {
namespace {

class HistoryPullTest : public InboundFixture {
 protected:
  // Wraps the messages as a pull result for one conversation. With working left null there is no
  // list in memory to adjust; otherwise the engine edits the caller's list directly.
  void Pull(const std::string& conversationID, std::vector<protocol::sdkws::MsgData> msgs,
            std::vector<LocalChatLog>* working = nullptr) {
    std::map<std::string, protocol::sdkws::PullMsgs> pulled;
    pulled[conversationID].Msgs = std::move(msgs);
    engine->pullMessageIntoTable(Ctx(), pulled, working);
  }
  // A failed read marks the test as failed but still returns an empty list, so the caller's own
  // assertions run too.
  std::vector<LocalChatLog> BySeq(int32_t type, const std::string& id, std::vector<int64_t> seqs) {
    auto rows = store->GetMessagesBySeqs(nullptr, type, id, seqs);
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<LocalChatLog>{};
  }
};

TEST_F(HistoryPullTest, PageIsStoredWithPlaceholdersUpdatesAndSenderNames) {
  auto conv = Row(100, "u2");
  conv.ShowName = "Peer";
  Store(conv);
  auto known = Msg("local-5", 5);
  // Set on the stored row alone, so finding it after the pull shows that the row was updated and
  // not replaced.
  known.LocalEx = R"({"mine":true})";
  StoreMsg(100, "u2", known);
  std::vector<LocalChatLog> working = {known, Msg("other", 9)};

  // With no client id there is nothing to name the placeholder after, so the expected id carries
  // the sequence, 4, and 32 hex digits.
  auto deletedNoId = Wire("", 4, "u2", "u2", 4);
  Pull(engine->opaqueConvID(100, "u2"),
       {Wire("n1", 1), Wire("n1", 1), Wire("n1", 2), Wire("d1", 3, "u2", "u2", 4), deletedNoId, Wire("srv-5", 5)},
       &working);

  auto byId = [&](const std::string& pattern) {
    std::vector<LocalChatLog> out;
    // regex_match needs the whole id to match, so the pattern n1 doesn't pick up placeholders that
    // merely contain n1.
    for (auto& r : BySeq(100, "u2", {1, 2, 3, 4, 5})) {
      if (std::regex_match(r.ClientMsgID, std::regex(pattern))) out.push_back(r);
    }
    return out;
  };
  const std::string sfx = "_[a-zA-Z0-9]{8}";
  auto fresh = byId("n1");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].SenderNickname, "Peer");
  EXPECT_EQ(fresh[0].Status, 2);
  for (const auto& p : {R"(\[SEQ_DUP\]n1)" + sfx, R"(\[CLIENT_DUP\]n1)" + sfx, R"(\[DELETED\]d1)" + sfx,
                        R"(\[SEQ_GAP_\+4\][0-9a-f]{32})" + sfx}) {
    auto rows = byId(p);
    ASSERT_EQ(rows.size(), 1u) << p;
    EXPECT_EQ(rows[0].Status, 4) << p;
  }
  // Known by its sequence: updated in place, keeping its id and local extension.
  auto updated = StoredMsg(100, "u2", "local-5");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->LocalEx, R"({"mine":true})");
  EXPECT_FALSE(StoredMsg(100, "u2", "srv-5"));
  ASSERT_EQ(working.size(), 1u) << "updated rows leave the working list";
  EXPECT_EQ(working[0].ClientMsgID, "other");
  // One record for each of the four placeholder rows matched above.
  EXPECT_EQ(Records("exceptionMsg show: ").size(), 4u);
}

TEST_F(HistoryPullTest, PageStaysInItsConversation) {
  Store(Row(100, "u2"));
  Pull(engine->opaqueConvID(100, "u2"), {Wire("mine", 1), Wire("foreign", 2, "u3", "u3")});
  EXPECT_TRUE(StoredMsg(100, "u2", "mine"));
  EXPECT_FALSE(StoredMsg(100, "u2", "foreign"));
  EXPECT_FALSE(StoredMsg(100, "u3", "foreign"));
  EXPECT_EQ(Records("pull msg outside its conversation").size(), 1u);

  // A page with nothing of its own conversation stores nothing.
  Pull(engine->opaqueConvID(100, "u4"), {Wire("f2", 3, "u3", "u3")});
  EXPECT_FALSE(StoredMsg(100, "u3", "f2"));
  EXPECT_EQ(Records("pull msg conv key missing").size(), 1u);
}

TEST_F(HistoryPullTest, OverlayOnStoredPagesAndFoldsOnCommandPages) {
  Store(Row(100, "u2"));
  // The state is stored before its message arrives, so the pull itself has to apply it to the new
  // row.
  StoreState(100, "u2", "gone", "delete");
  Pull(engine->opaqueConvID(100, "u2"), {Wire("gone", 1), Wire("kept", 2)});
  EXPECT_EQ(StoredMsg(100, "u2", "gone")->Status, 4);
  EXPECT_EQ(StoredMsg(100, "u2", "kept")->Status, 2);

  // A command page stores its commands and folds every one, also a command filed under another
  // conversation, which is not stored.
  auto stray = SelfCmd(3, "kept", "allRead");
  // Makes the command look like an ordinary single-chat message from u2, which places it outside
  // the pulled conversation.
  stray.SessionType = 100;
  stray.SendID = "u2";
  Pull(engine->selfCmdConversationID(), {SelfCmd(1, "kept", "delete"), stray});
  EXPECT_TRUE(StoredMsg(999, "self_cmd_sync", "cmd-1"));
  EXPECT_FALSE(StoredMsg(100, "u2", "cmd-3"));
  auto kept = StoredMsg(100, "u2", "kept");
  EXPECT_EQ(kept->Status, 4);
  // The stray command carries number 3, so this value shows that it was folded although it has no
  // row.
  EXPECT_EQ(kept->LocalEx, R"({"peerRead":3})");
}

}  // namespace
}  // namespace pc::conversation_msg::testing
