/*
 * Checks how the engine writes batches of messages: inserts that fall back to single rows, and
 * updates that also keep the conversation row in step. The tests store message rows and mostly a
 * conversation row through the fixture, hand the engine a batch, then read back rows, events or
 * log records. A conversation holds its latest message as a JSON preview in LastMessage, beside
 * separate columns for send time and id, so message row, preview and columns are checked
 * separately.
 */
#include <gtest/gtest.h>

#include "inbound_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

class BatchWritesTest : public InboundFixture {
 protected:
  // Wraps the rows into a batch of one conversation. They are taken by value, so the caller's
  // messages stay as they were for later comparisons.
  errs::Error Update(int32_t type, const std::string& id, std::vector<LocalChatLog> rows) {
    Conversation::MsgBatch batch{{msgConvKey{type, id}, std::move(rows)}};
    return engine->batchUpdateMessageList(Ctx(), &batch);
  }
};

TEST_F(BatchWritesTest, InsertFallsBackToSingleRowsWhenTheBatchFails) {
  StoreMsg(100, "u2", Msg("taken", 1));
  // The batch fails as a whole on the stored identifier; every other row still lands.
  Conversation::MsgBatch batch{{msgConvKey{100, "u2"}, {Msg("a", 2), Msg("taken", 3), Msg("b", 4)}},
                               {msgConvKey{101, "g1"}, {}}};
  // Dropping a row is not an error for the caller; the call still returns null.
  EXPECT_EQ(engine->batchInsertMessageList(Ctx(), batch), nullptr);
  EXPECT_TRUE(StoredMsg(100, "u2", "a"));
  EXPECT_TRUE(StoredMsg(100, "u2", "b"));
  EXPECT_EQ(StoredMsg(100, "u2", "taken")->Seq, 1) << "the failed row is dropped";
  // One record for the failed batch and one for the failed row: the retries of "a" and "b" logged
  // no failure, nor did the empty list of g1.
  EXPECT_EQ(Records("BatchInsertMessageList detail err:").size(), 1u);
  EXPECT_EQ(Records("InsertMessage err").size(), 1u);
}

TEST_F(BatchWritesTest, UpdateWritesOnlyTheGivenFieldsAndSyncsThePreview) {
  auto stored = Msg("c1", 0);
  stored.Status = 1;
  // LocalEx and CreateTime get recognizable values here because the update below has to leave both
  // alone.
  stored.LocalEx = R"({"k":1})";
  stored.CreateTime = 77;
  StoreMsg(100, "u2", stored);
  StoreConvWithPreview(100, "u2", stored);

  auto sent = Msg("c1", 5);
  sent.Content = "";  // nothing new to show: the preview keeps its content
  ASSERT_EQ(Update(100, "u2", {sent}), nullptr);
  auto row = StoredMsg(100, "u2", "c1");
  EXPECT_EQ(row->Seq, 5);
  EXPECT_EQ(row->Status, 2);
  EXPECT_EQ(row->LocalEx, R"({"k":1})");
  EXPECT_EQ(row->CreateTime, 77);
  auto preview = PreviewIn(Stored(100, "u2"));
  EXPECT_EQ(preview.Seq, 5);
  EXPECT_EQ(preview.Status, 2);
  EXPECT_EQ(preview.Content, stored.Content);
  EXPECT_EQ(Count("OnConversationChanged"), 1u);
}

TEST_F(BatchWritesTest, OwnLatestMessageRaisesTheReadPositionOnly) {
  // The position becomes the larger of the old one and the message's 6: 3 rises to 6, while 9
  // stays 9. MaxUiSeq is 9 in both runs, so the 6 shows that the message's sequence is used, not
  // the maximum.
  for (auto [readBefore, want] : std::vector<std::pair<int64_t, int64_t>>{{3, 6}, {9, 9}}) {
    // Separate conversations, u3 and u9, keep the two runs apart in one store.
    const std::string conv = "u" + std::to_string(readBefore);
    auto mine = Msg("m", 6, "u1");
    StoreMsg(100, conv, mine);
    auto row = Row(100, conv);
    row.LastMessage = PreviewOf(mine);
    row.ReadUiSeq = readBefore;
    row.MaxUiSeq = 9;
    Store(row);
    ASSERT_EQ(Update(100, conv, {mine}), nullptr);
    EXPECT_EQ(Stored(100, conv).ReadUiSeq, want) << readBefore;
  }
}

TEST_F(BatchWritesTest, HiddenLatestMessageRebasesThePreview) {
  // To the newest message still shown.
  auto older = Msg("c1", 1), latest = Msg("c2", 2);
  StoreMsg(100, "u2", older);
  StoreMsg(100, "u2", latest);
  StoreConvWithPreview(100, "u2", latest);
  // Status 4 takes c2 out of view, so the preview and send time fall back to c1.
  latest.Status = 4;
  ASSERT_EQ(Update(100, "u2", {latest}), nullptr);
  auto conv = Stored(100, "u2");
  EXPECT_EQ(PreviewIn(conv).ClientMsgID, "c1");
  EXPECT_EQ(conv.LastMsgSendTime, older.SendTime);
  EXPECT_EQ(conv.LastMsgId, "c2") << "the rebase leaves the id column";

  // With nothing left: the old preview shown deleted, at its own time.
  auto only = Msg("d1", 3);
  StoreMsg(100, "u3", only);
  StoreConvWithPreview(100, "u3", only);
  // Status 5 hides the message as well, yet the preview is expected to show 4 with empty content.
  // d1 is the only message of u3, so there is nothing to fall back to.
  only.Status = 5;
  ASSERT_EQ(Update(100, "u3", {only}), nullptr);
  conv = Stored(100, "u3");
  auto preview = PreviewIn(conv);
  EXPECT_EQ(preview.ClientMsgID, "d1");
  EXPECT_EQ(preview.Status, 4);
  EXPECT_EQ(preview.Content, "");
  EXPECT_EQ(conv.LastMsgSendTime, only.SendTime);
}

TEST_F(BatchWritesTest, RowUnknownByIdIsWrittenBySequence) {
  auto stored = Msg("local-id", 8);
  StoreMsg(100, "u2", stored);
  Store(Row(100, "u2"));
  // Same sequence 8 under another identifier: the lookup by id finds nothing, the one by sequence
  // finds "local-id", and that row keeps its own id.
  auto pulled = Msg("server-id", 8);
  pulled.Ex = "from server";
  ASSERT_EQ(Update(100, "u2", {pulled}), nullptr);
  auto row = StoredMsg(100, "u2", "local-id");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Ex, "from server");
  EXPECT_FALSE(StoredMsg(100, "u2", "server-id"));
}

TEST_F(BatchWritesTest, UnreadablePreviewStaysAndRowsAreStillWritten) {
  StoreMsg(100, "u2", Msg("c1", 1));
  auto conv = Row(100, "u2");
  // Cannot be parsed, so the preview step is skipped with one log record while the message row is
  // still updated and the call succeeds.
  conv.LastMessage = "{not json";
  Store(conv);
  auto update = Msg("c1", 1);
  update.Ex = "x";
  ASSERT_EQ(Update(100, "u2", {update}), nullptr);
  EXPECT_EQ(Stored(100, "u2").LastMessage, "{not json");
  EXPECT_EQ(StoredMsg(100, "u2", "c1")->Ex, "x");
  EXPECT_EQ(Records("Unmarshal LastMessage failed, skip preview sync").size(), 1u);
}

TEST_F(BatchWritesTest, ConversationWithoutARowIsSkippedAndAFailedRowStopsTheRun) {
  // The message is stored but its conversation row is not. The update leaves the message untouched
  // and reports no error.
  StoreMsg(100, "norow", Msg("c1", 1));
  auto update = Msg("c1", 1);
  update.Ex = "x";
  EXPECT_EQ(Update(100, "norow", {update}), nullptr);
  EXPECT_EQ(StoredMsg(100, "norow", "c1")->Ex, "");

  Store(Row(100, "u2"));
  StoreMsg(100, "u2", Msg("after", 2));
  // Neither the id nor sequence 0 matches a stored row, so this update has nothing to write to and
  // fails.
  auto missing = Msg("missing", 0);
  auto after = Msg("after", 2);
  after.Ex = "x";
  auto err = Update(100, "u2", {missing, after});
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("BatchUpdateMessageList failed"), std::string::npos) << errs::Text(err);
  EXPECT_EQ(StoredMsg(100, "u2", "after")->Ex, "") << "rows after the failed one stay unwritten";
}

TEST_F(BatchWritesTest, RowDeletedOnAnotherDeviceStaysDeleted) {
  StoreMsg(100, "u2", Msg("c1", 1));
  Store(Row(100, "u2"));
  // The deletion is known only from this state record; the incoming row does not carry it, so the
  // resulting status 4 must come from the record.
  StoreState(100, "u2", "c1", "delete");
  ASSERT_EQ(Update(100, "u2", {Msg("c1", 1)}), nullptr);
  EXPECT_EQ(StoredMsg(100, "u2", "c1")->Status, 4);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
