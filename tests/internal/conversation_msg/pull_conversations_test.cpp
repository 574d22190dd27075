/*
 * Checks how a page of conversations pulled from the server is merged into the local store.
 * Applying a page deletes the signed-in user's own single chat and conversations removed on the
 * server, writes the rest, reports the changed ones to the listener and returns the identities it
 * removed. Which columns a write may touch is decided by pullConversationUpsertCols, which
 * compares the pulled row with the stored one and is also tested directly. A preview from before
 * the user joined is blanked and rebuilt later through the event queue. The last test covers the
 * baseline saved for each space.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "compat/vymodel/ids.h"
#include "inbound_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

class PullConversationsTest : public InboundFixture {
 protected:
  // The show name is derived from the id, as in "Server u2", so a test can tell that a name came
  // from the page.
  static vymodel::ConvVO VO(int32_t type, std::string id, std::string space = kSpace) {
    vymodel::ConvVO vo;
    vo.spaceId = std::move(space);
    vo.convType = type;
    vo.convId = std::move(id);
    vo.showName = "Server " + vo.convId;
    return vo;
  }
  std::pair<std::vector<vymodel::ConvIdentity>, errs::Error> Apply(std::vector<vymodel::ConvVO> list) {
    return engine->ApplyPullConversations(Ctx(), list);
  }
  static std::vector<std::string> Keys(const std::vector<vymodel::ConvIdentity>& ids) {
    std::vector<std::string> out;
    for (const auto& i : ids) out.push_back(i.Key());
    return out;
  }
  // The conversation identifiers of every "changed" report, in order.
  std::vector<std::string> ChangedIds() {
    std::vector<std::string> out;
    for (const auto& [op, text] : listener->Calls()) {
      if (op != "OnConversationChanged") continue;
      // One report carries an array of rows, so the ids of all reports are joined into one flat
      // list.
      for (const auto& row : nlohmann::json::parse(text)) out.push_back(row["convId"].get<std::string>());
    }
    return out;
  }
  bool Exists(int32_t type, const std::string& id) {
    // The result must hold no error and the row in it must exist; a failed read therefore counts
    // as absent.
    auto r = store->ConversationIfExists(nullptr, id, type);
    return r && *r;
  }
};

TEST_F(PullConversationsTest, OwnSingleChatAndRemovedConversationsAreDeleted) {
  Store(Row(100, "u1"));  // a stored own single chat, not on the page
  Store(Row(101, "g-gone"));
  auto removedOnServer = VO(101, "g-gone");
  // Status 3 marks the conversation as removed on the server, so the stored row goes although the
  // page lists it.
  removedOnServer.status = 3;
  auto [removed, err] = Apply({VO(100, " u1 "), removedOnServer, VO(100, "u2"), VO(100, ""), VO(100, "u4", " ")});
  ASSERT_EQ(err, nullptr) << errs::Text(err);
  // Removals from the page come first, in page order and with the id as pulled, blanks included.
  // The stored own chat follows under its plain id, so the same chat shows up twice. The records
  // with an empty id or a blank space appear nowhere.
  EXPECT_EQ(Keys(removed), (std::vector<std::string>{"s1|100| u1 ", "s1|101|g-gone", "s1|100|u1"}));
  EXPECT_FALSE(Exists(100, "u1"));
  EXPECT_FALSE(Exists(101, "g-gone"));
  EXPECT_TRUE(Exists(100, "u2"));
  EXPECT_FALSE(Exists(100, "u4")) << "a record without a space is skipped";
  EXPECT_EQ(ChangedIds(), std::vector<std::string>{"u2"});
}

TEST_F(PullConversationsTest, EmptyPageStillPurgesAndReportsNothing) {
  Store(Row(100, "u1"));
  // The purge of the own single chat does not depend on the page having any records.
  auto [removed, err] = Apply({});
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(Keys(removed), std::vector<std::string>{"s1|100|u1"});
  EXPECT_FALSE(Exists(100, "u1"));
  EXPECT_TRUE(ChangedIds().empty());
}

// The stored row is ahead of the page in every counter and in its preview, so those stay local,
// while the show name still comes from the server.
TEST_F(PullConversationsTest, UpdateKeepsNewerLocalStateAndTheHashShare) {
  auto stored = Row(100, "u2");
  stored.MaxUiSeq = 8;
  stored.MaxTSeq = 80;
  stored.LastMessage = R"({"clientMsgID":"local-latest"})";
  stored.LastMsgId = "local-latest";
  stored.LastMsgSendTime = 9000;
  stored.HashShare = "local-hs";
  stored.LocalDraftText = "draft";
  Store(stored);
  auto pulled = VO(100, "u2");
  pulled.maxUiSeq = 5;
  pulled.maxTSeq = 50;
  pulled.lastMessage = R"({"clientMsgID":"server-latest"})";
  pulled.lastMsgId = "server-latest";
  pulled.lastMsgSendTime = 8000;
  pulled.hashShare = "server-hs";
  // Beyond both newest sequences, the pulled 5 and the local 8. The result is limited to the one
  // that is kept, so 12 becomes 8.
  pulled.readUiSeq = 12;
  auto fresh = VO(101, "g-new");
  // There is no stored row for g-new, so the server's share is taken; u2 already has one and keeps
  // it.
  fresh.hashShare = "server-hs";
  fresh.readUiSeq = 12;  // no latest message: kept as pulled
  ASSERT_EQ(Apply({pulled, fresh}).second, nullptr);

  auto row = Stored(100, "u2");
  EXPECT_EQ(row.MaxUiSeq, 8);
  EXPECT_EQ(row.MaxTSeq, 80);
  EXPECT_EQ(row.LastMsgId, "local-latest");
  EXPECT_EQ(row.LastMsgSendTime, 9000);
  EXPECT_EQ(row.ShowName, "Server u2");
  EXPECT_EQ(row.ReadUiSeq, 8) << "never beyond the newest message";
  EXPECT_EQ(row.HashShare, "local-hs");
  EXPECT_EQ(row.LocalDraftText, "draft");
  EXPECT_EQ(Stored(101, "g-new").HashShare, "server-hs");
  EXPECT_EQ(Stored(101, "g-new").ReadUiSeq, 12);
  auto changed = ChangedIds();
  // Sorted because the test does not depend on the order in which the two changes are reported.
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{"g-new", "u2"}));
}

TEST(PullConversationUpsertCols, ReadPositionAndPreviewRules) {
  LocalConversation pulled;
  pulled.ReadUiSeq = 12;
  pulled.MaxUiSeq = 10;
  pulled.LastMessage = "server";
  pulled.LastMsgSendTime = 100;
  auto cols = pullConversationUpsertCols(pulled, nullptr);
  EXPECT_EQ(cols.size(), 27u);
  // The read position is cut to the newest message: 12 read of 10 gives 10.
  EXPECT_EQ(cols["read_ui_seq"], 10);
  // The column is left out, not written empty, so that an update cannot wipe the stored value.
  EXPECT_FALSE(cols.contains("hash_share"));
  EXPECT_FALSE(cols.contains("local_ex"));

  pulled.MaxUiSeq = 0;
  // With no newest sequence there is nothing to limit by, so 12 passes unchanged.
  EXPECT_EQ(pullConversationUpsertCols(pulled, nullptr)["read_ui_seq"], 12);

  // The user joined at the latest message: the preview columns are blanked.
  pulled.MaxUiSeq = 10;
  pulled.JoinUiSeq = 10;
  cols = pullConversationUpsertCols(pulled, nullptr);
  EXPECT_EQ(cols["last_message"], "");
  EXPECT_EQ(cols["last_msg_send_time"], 0);

  // A stored row with an older preview takes the pulled one.
  pulled.JoinUiSeq = 0;
  LocalConversation stored;
  stored.MaxUiSeq = 10;
  stored.LastMsgSendTime = 50;
  // The stored preview is from time 50 and the pulled one from 100, so the newer one wins although
  // both rows have 10 as their newest sequence.
  EXPECT_EQ(pullConversationUpsertCols(pulled, &stored)["last_message"], "server");
}

// The command conversation is stored like the others but left out of the report to the host.
TEST_F(PullConversationsTest, CommandConversationIsNeverReported) {
  auto cmd = VO(999, "self_cmd_sync");
  ASSERT_EQ(Apply({cmd, VO(100, "u2")}).second, nullptr);
  EXPECT_TRUE(Exists(999, "self_cmd_sync"));
  EXPECT_EQ(ChangedIds(), std::vector<std::string>{"u2"});
}

TEST_F(PullConversationsTest, HiddenPreviewIsRebuiltFromStoredMessagesAfterTheLock) {
  StoreMsg(101, "g1", Msg("local", 3));
  auto joined = VO(101, "g1");
  joined.maxUiSeq = 3;
  // Joining at 3 with 3 as the newest sequence means that the pulled preview is from before the
  // user could see messages.
  joined.joinUiSeq = 3;
  joined.lastMessage = R"({"clientMsgID":"before-join"})";
  const size_t before = eventQueue->Size();
  ASSERT_EQ(Apply({joined}).second, nullptr);
  // The rebuilt preview is not in the store yet when the call returns; it travels in the queued
  // node checked below.
  EXPECT_EQ(Stored(101, "g1").LastMessage, "");
  ASSERT_EQ(eventQueue->Size(), before + 1);
  auto posted = eventQueue->Receive(*ccontext::Context::Background());
  ASSERT_TRUE(posted);
  const auto* node = posted->Value.Get<common::UpdateConNode>();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->Action, ConvActLatestMsg);
  // The node carries a whole LocalConversation, and its preview is the stored message at sequence
  // 3, not the server's "before-join".
  EXPECT_EQ(PreviewIn(std::any_cast<LocalConversation>(node->Args)).ClientMsgID, "local");
}

TEST_F(PullConversationsTest, BaselineIsSavedPerSpace) {
  // The blanks are trimmed, so this and the next save land on one entry for s1. The save for a
  // blank space succeeds but leaves no entry.
  ASSERT_EQ(engine->SaveConvBaseline(Ctx(), " s1 ", 7), nullptr);
  ASSERT_EQ(engine->SaveConvBaseline(Ctx(), "s1", 7), nullptr);
  ASSERT_EQ(engine->SaveConvBaseline(Ctx(), " ", 9), nullptr);
  auto w = store->GetSyncWatermark(nullptr);
  ASSERT_TRUE(w && *w);
  ASSERT_EQ((*w)->Spaces.size(), 1u);
  EXPECT_EQ((*w)->Spaces[0].SpaceId, "s1");
  EXPECT_EQ((*w)->Spaces[0].ConvBaseline, 7);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
