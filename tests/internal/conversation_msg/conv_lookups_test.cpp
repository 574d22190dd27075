/*
 * Checks the engine's read side: finding messages, searching, listing and fetching conversations,
 * plus the batch send tasks it passes on to the store. Rows are put straight into the fixture's
 * store, the engine is asked, and the answer is compared with what the rows imply. Two further
 * concerns run through the tests: whole-list reads wait for the conversation sync lock, and most
 * operations report a missing store with one common error, while a few give an empty answer
 * instead.
 */
#include "internal/conversation_msg/conv_lookups.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "noting_clock.h"

namespace pc::conversation_msg::testing {
namespace {

class LookupTest : public HostFixture {
 protected:
  static ConversationArgs Args(int32_t type, std::string id, std::vector<std::string> clientMsgIDs) {
    ConversationArgs a;
    a.ConvType = type;
    a.ConvId = std::move(id);
    a.ClientMsgIDList = std::move(clientMsgIDs);
    return a;
  }
};

// One unreadable conversation must not spoil the answer for the others, so the call returns no
// error and the failure shows only in the log.
TEST_F(LookupTest, FindMessageListSkipsConversationsItCannotReadAndCountsTheRest) {
  auto group = Row(101, "g1");
  group.ShowName = "Group";
  group.Avatar = R"({"providerId":"p","objectKey":"k"})";
  Store(group);
  Store(Row(100, "u2"));
  StoreMessage(Message(101, "g1", "a", 100, 1));
  StoreMessage(Message(101, "g1", "b", 200, 2, "second"));

  // The first conversation has no row and is dropped. The second is found despite the blanks
  // around its id, and its unknown message is left out. The third has a row but none of the wanted
  // messages.
  auto found = engine->FindMessageList(
      Ctx(), {Args(100, "nobody", {"x"}), Args(101, " g1 ", {"a", "b", "missing"}), Args(100, "u2", {"none"})});
  EXPECT_EQ(found.TotalCount, 2);
  ASSERT_EQ(found.FindResultItems.size(), 2u);
  const auto& item = found.FindResultItems[0];
  EXPECT_EQ(item.ConvId, "g1");
  EXPECT_EQ(item.ConvType, 101);
  EXPECT_EQ(item.SpaceId, "s1");
  EXPECT_EQ(item.ShowName, "Group");
  EXPECT_EQ(item.Avatar, group.Avatar);
  EXPECT_EQ(item.MessageCount, 2);
  ASSERT_EQ(item.MessageList.size(), 2u);
  EXPECT_EQ(item.MessageList[0].ClientMsgID, "b");  // the store's order: newest first
  ASSERT_TRUE(item.MessageList[0].TextElem);
  EXPECT_EQ(item.MessageList[0].TextElem->Text, "second");
  // A conversation without any of the messages is still listed.
  EXPECT_EQ(found.FindResultItems[1].ConvId, "u2");
  EXPECT_EQ(found.FindResultItems[1].MessageCount, 0);

  // The skipped conversation leaves exactly one error record, and its fields name the arguments so
  // the failure can be traced.
  auto lines = Records("GetConversation err");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, vylog::Level::Error);
  EXPECT_NE(lines[0].fields.at("conversationsArgs").dump().find("nobody"), std::string::npos);

  // The answer as the host receives it.
  auto json = nlohmann::json::parse(jsonx::Write(found));
  EXPECT_EQ(json["totalCount"], 2);
  EXPECT_EQ(json["findResultItems"][0]["messageCount"], 2);
  // A field that was not filled in is left out of the JSON instead of being written as zero.
  EXPECT_FALSE(json["findResultItems"][0].contains("latestMsgSendTime"));

  // Without a store nothing can be read, and still nothing fails.
  engine->SetDataBase(nullptr);
  auto none = engine->FindMessageList(Ctx(), {Args(101, "g1", {"a"})});
  EXPECT_EQ(none.TotalCount, 0);
  EXPECT_TRUE(none.FindResultItems.empty());
}

// Unread is the highest sequence minus the greater of the read and self-cleared ones, and at least
// 1 for a row marked unread. So team-a has 4 - 4 = 0, raised to 1 by the mark, and team-b has 10 -
// max(3, 6) = 4. Memos give 0 even though 9 messages are unread and the mark is set.
TEST_F(LookupTest, SearchRowsCarryTheUnreadRule) {
  auto markedUnread = Row(101, "team-a");
  markedUnread.ShowName = "team alpha";
  markedUnread.MarkUnread = true;
  markedUnread.MaxUiSeq = 4;
  markedUnread.ReadUiSeq = 4;
  markedUnread.LastMsgSendTime = 40;
  markedUnread.IsPinned = 1;
  markedUnread.RecvOpt = 2;
  markedUnread.LocalDraftTextTime = 77;
  auto memos = Row(200, "memos");
  memos.ShowName = "team notes";
  memos.MaxUiSeq = 9;
  memos.MarkUnread = true;
  memos.LastMsgSendTime = 30;
  auto behind = Row(101, "team-b");
  behind.ShowName = "team beta";
  behind.MaxUiSeq = 10;
  behind.ReadUiSeq = 3;
  behind.SelfClearUiSeq = 6;
  behind.Status = 2;
  behind.LastMsgSendTime = 20;
  // Does not contain the search word, so it must be missing from the result.
  auto other = Row(100, "u2");
  other.ShowName = "someone";
  for (const auto& row : {markedUnread, memos, behind, other}) Store(row);

  auto rows = engine->SearchConversation(Ctx(), "team");
  ASSERT_TRUE(rows) << errs::Text(rows.error());
  ASSERT_EQ(rows->size(), 3u);
  // The whole struct is compared, so fields not set here must still have their defaults in the
  // answer.
  param::Conversation want;
  want.SpaceId = "s1";
  want.ConvId = "team-a";
  want.ConvType = 101;
  want.RecvMsgOpt = 2;
  want.UnreadCount = 1;
  want.DraftTextTime = 77;
  want.IsPinned = true;
  EXPECT_EQ((*rows)[0], want);
  EXPECT_EQ((*rows)[1].ConvId, "memos");
  EXPECT_EQ((*rows)[1].UnreadCount, 0);
  EXPECT_EQ((*rows)[2].ConvId, "team-b");
  EXPECT_EQ((*rows)[2].UnreadCount, 4);
  // Follows from the row's status 2.
  EXPECT_TRUE((*rows)[2].IsNotInGroup);
  EXPECT_FALSE((*rows)[2].IsPinned);

  auto empty = engine->SearchConversation(Ctx(), "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(Code(empty.error()), 10002);
  EXPECT_TRUE(Says(empty.error(), "search parameter cannot be empty"));
}

// The pinned g1 comes first although its send time is 1 against 50. The command conversation has
// the newest time, 99, yet the list for display leaves it out, and only GetAllConversations
// returns it.
TEST_F(LookupTest, ListsAndSingleRowsAreTheStoresAnswers) {
  auto pinned = Row(101, "g1");
  pinned.IsPinned = 1;
  pinned.LastMsgSendTime = 1;
  auto newest = Row(100, "u2");
  newest.LastMsgSendTime = 50;
  auto command = Row(999, "self_cmd_sync");
  command.LastMsgSendTime = 99;
  for (const auto& row : {pinned, newest, command}) Store(row);

  auto list = engine->GetAllConversationList(Ctx());
  ASSERT_TRUE(list) << errs::Text(list.error());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ConvId, "g1");
  EXPECT_EQ((*list)[1].ConvId, "u2");
  auto all = engine->GetAllConversations(Ctx());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  auto page = engine->GetConversationListSplit(Ctx(), 0, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 1u);

  auto one = engine->GetLocalConversation(Ctx(), "u2", 100);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->LastMsgSendTime, 50);
  // A missing row is an error here, unlike in the any-space lookup, which succeeds with an empty
  // answer.
  EXPECT_FALSE(engine->GetLocalConversation(Ctx(), "u3", 100));

  // The key of an unknown conversation is passed over: three keys give two rows and no error.
  auto several = engine->GetMultipleConversation(
      Ctx(), {engine->opaqueConvID(101, "g1"), "s1|nobody_100", engine->opaqueConvID(100, "u2")});
  ASSERT_TRUE(several) << errs::Text(several.error());
  EXPECT_EQ(several->size(), 2u);

  auto total = engine->GetTotalUnreadMsgCount(Ctx());
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 0);
  EXPECT_EQ(engine->GetAtAllTag(), "AtAllTag");
}

TEST_F(LookupTest, WholeListReadsTakeTheSyncReadLockUnderTheirReasons) {
  // Wraps the fixture's clock and notes reads of it, which tells the test when the reader has
  // reached the lock. The second engine is needed because the clock is handed over at
  // construction. It shares the store, so both engines see the same rows.
  auto noting = std::make_shared<NotingClock>(clock);
  auto locked = Conversation::NewConversation(nullptr, syncerQueue, eventQueue, nullptr, nullptr, nullptr,
                                              ConversationOptions{noting, nullptr});
  locked->SetDataBase(store);
  const struct {
    const char* reason;
    std::function<bool()> read;
  } reads[] = {
      {"GetAllConversationList", [&] { return locked->GetAllConversationList(Ctx()).has_value(); }},
      {"GetAllConversations", [&] { return locked->GetAllConversations(Ctx()).has_value(); }},
  };
  for (const auto& r : reads) {
    // A writer holds the lock; time moves 50 ms once the reader has started waiting.
    locked->lockConvSync(nullptr, "writer");
    // Armed only after the writer holds the lock, so the reads awaited below are the reader's and
    // not the writer's.
    noting->Arm();
    bool ok = false;
    std::thread reader([&] { ok = r.read(); });
    EXPECT_TRUE(noting->WaitForReads(1)) << r.reason;
    // The order matters: time must move after the reader has taken its start time and before the
    // lock is released, otherwise the measured wait would be zero and no slow record would be
    // written.
    clock->Advance(std::chrono::milliseconds(50));
    locked->unlockConvSync(nullptr, "writer");
    // The join must come before the flag is read, as the reader thread writes it.
    reader.join();
    EXPECT_TRUE(ok) << r.reason;
  }
  auto slow = Records("deadlock- convSyncMu rlock slow");
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow[0].fields.at("reason"), "GetAllConversationList");
  // One record for each read, in the order of the table, with the caller's reason so a slow wait
  // can be traced to its operation.
  EXPECT_EQ(slow[1].fields.at("reason"), "GetAllConversations");
}

TEST_F(LookupTest, AnySpaceLookupFindsTheFirstSpaceHoldingTheConversation) {
  // s3 is stored before s2, so the expected s2 shows that the answer does not follow the order of
  // insertion.
  for (const char* space : {"s3", "s2"}) {
    auto row = Row(101, "g1");
    row.SpaceId = space;
    row.ShowName = space;
    Store(row);
  }
  auto found = engine->GetLocalConversationAnySpace(Ctx(), "g1", 101);
  ASSERT_TRUE(found) << errs::Text(found.error());
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->SpaceId, "s2");
  auto none = engine->GetLocalConversationAnySpace(Ctx(), "g9", 101);
  // Not found is a success holding nothing, which is why the result and its content are checked
  // separately.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  engine->SetDataBase(nullptr);
  auto withoutStore = engine->GetLocalConversationAnySpace(Ctx(), "g1", 101);
  // Without a store this lookup also succeeds with nothing, instead of giving the "database not
  // ready" error.
  ASSERT_TRUE(withoutStore);
  EXPECT_FALSE(*withoutStore);
}

// The task must come back equal in every compared field, and after the delete reading it is an
// error again.
TEST_F(LookupTest, BatchSendTasksPassThrough) {
  model_struct::LocalBatchSendTask task;
  task.TaskId = "t1";
  task.SpaceId = "s1";
  task.NodeId = "n1";
  task.TaskData = R"({"to":["u2"]})";
  task.CreateTime = 12;
  ASSERT_EQ(engine->SaveBatchSendTask(Ctx(), task), nullptr);
  auto got = engine->GetBatchSendTask(Ctx(), "t1");
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_EQ(*got, task);
  auto listed = engine->ListBatchSendTasks(Ctx(), "s1", "n1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  ASSERT_EQ(engine->DeleteBatchSendTask(Ctx(), "t1"), nullptr);
  EXPECT_FALSE(engine->GetBatchSendTask(Ctx(), "t1"));
}

TEST_F(LookupTest, OperationsNeedingTheStoreAreNotReadyWithoutIt) {
  engine->SetDataBase(nullptr);
  sdk_struct::MsgStruct msg;
  // Every call runs while this table is being built, before the first check. Empty tasks, an empty
  // message and a null argument are enough, since the missing store is reported before their
  // content matters.
  const struct {
    const char* op;
    errs::Error err;
  } calls[] = {
      {"GetAllConversationList", engine->GetAllConversationList(Ctx()).error()},
      {"GetAllConversations", engine->GetAllConversations(Ctx()).error()},
      {"GetConversationListSplit", engine->GetConversationListSplit(Ctx(), 0, 10).error()},
      {"GetLocalConversation", engine->GetLocalConversation(Ctx(), "u2", 100).error()},
      {"GetMultipleConversation", engine->GetMultipleConversation(Ctx(), {"x"}).error()},
      {"GetOneConversation", engine->GetOneConversation(Ctx(), 100, "u2").error()},
      {"HideAllConversations", engine->HideAllConversations(Ctx())},
      {"GetTotalUnreadMsgCount", engine->GetTotalUnreadMsgCount(Ctx()).error()},
      {"SearchConversation", engine->SearchConversation(Ctx(), "x").error()},
      {"SaveBatchSendTask", engine->SaveBatchSendTask(Ctx(), {})},
      {"ListBatchSendTasks", engine->ListBatchSendTasks(Ctx(), "s1", "n1").error()},
      {"GetBatchSendTask", engine->GetBatchSendTask(Ctx(), "t1").error()},
      {"DeleteBatchSendTask", engine->DeleteBatchSendTask(Ctx(), "t1")},
      {"SetConversationDraftLocal", engine->SetConversationDraftLocal(Ctx(), 100, "u2", "x", true)},
      {"SetConversation", engine->SetConversation(Ctx(), 100, "u2", nullptr)},
      {"SetMessageLocalEx", engine->SetMessageLocalEx(Ctx(), 100, "u2", "c1", "x")},
      {"InsertSingleMessageToLocalStorage", engine->InsertSingleMessageToLocalStorage(Ctx(), msg, "u2", "u1").error()},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(Code(c.err), 10006) << c.op << ": " << errs::Text(c.err);
    EXPECT_TRUE(Says(c.err, "database not ready")) << c.op << ": " << errs::Text(c.err);
  }
  // The refusals come before any side effect: no request reached the node and no event was queued.
  EXPECT_TRUE(node_->log().Snapshot().empty());
  EXPECT_TRUE(Posted().empty());
}

}  // namespace
}  // namespace pc::conversation_msg::testing
