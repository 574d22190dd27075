/*
 * Checks the smaller tables kept beside the messages: messages being sent, special message status,
 * batch send tasks and version sync, and then the methods whose tables do not exist. Calls go
 * through the store, while Exec and Texts use SQL directly to plant rows or look at what was
 * stored. Much of the checking is about which bad inputs give an argument error, which give a
 * not-found error and which are ignored without one.
 */
#include "store_fixture.h"

namespace pc::db {
namespace {

using testing::Contains;
using testing::CtxBoundTo;

class SideTables : public testing::StoreFixture {};

// Matching with errs::Is still recognises an error that carries added context, such as the method
// name checked together with it in the batch task test.
bool IsArgs(const errs::Error& e) { return errs::Is(e, errs::ErrArgs()); }
bool IsNotFound(const errs::Error& e) { return errs::Is(e, errs::ErrRecordNotFound()); }

TEST_F(SideTables, SendingMessages) {
  auto all = db->GetAllSendingMessages(nullptr);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());

  LocalSendingMessages m{"si_a_b", "cm1", ""};
  ASSERT_EQ(db->InsertSendingMessage(nullptr, m), nullptr);
  // Inserting is not an upsert: the same conversation and message id a second time is an error,
  // and the count below stays at two distinct rows.
  auto again = db->InsertSendingMessage(nullptr, m);
  EXPECT_TRUE(Contains(again, "InsertSendingMessage failed")) << errs::Text(again);
  ASSERT_EQ(db->InsertSendingMessage(nullptr, {"si_a_b", "cm2", "x"}), nullptr);
  EXPECT_EQ(db->GetAllSendingMessages(nullptr)->size(), 2u);

  // Both parts of the key are required, so an empty part cannot turn into a delete that matches
  // something unintended.
  EXPECT_TRUE(IsArgs(db->DeleteSendingMessage(nullptr, "si_a_b", "")));
  EXPECT_TRUE(IsArgs(db->DeleteSendingMessage(nullptr, "", "cm1")));
  ASSERT_EQ(db->DeleteSendingMessage(nullptr, "si_a_b", "cm1"), nullptr);
  auto left = db->GetAllSendingMessages(nullptr);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().ClientMsgID, "cm2");
}

// The known states rank partRead, allRead, delete from low to high, and unknown text ranks below
// them. Only a higher rank changes a stored row. A raise takes the larger sequence, so partRead at
// 9 given delete at 5 becomes delete at 9; without a raise both values stay, so delete at 5
// ignores partRead at 9.
TEST_F(SideTables, SpecialStatusOnlyRises) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: no row
    int64_t storedSeq;
    const char* given;
    int64_t givenSeq;
    const char* wantStatus;
    int64_t wantSeq;
  } cases[] = {
      {"insert", nullptr, 0, "partRead", 4, "partRead", 4},
      {"unknown text is stored when new", nullptr, 0, "weird", 2, "weird", 2},
      {"raise", "partRead", 5, "allRead", 9, "allRead", 9},
      {"raise keeps the larger stored seq", "partRead", 9, "delete", 5, "delete", 9},
      {"no lowering", "delete", 5, "partRead", 9, "delete", 5},
      {"equal rank moves nothing", "allRead", 5, "allRead", 9, "allRead", 5},
      {"unknown never replaces", "partRead", 5, "weird", 9, "partRead", 5},
      {"known over unknown", "weird", 5, "partRead", 6, "partRead", 6},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has its own message id, so no case meets a row left by an earlier one.
    const std::string msg = "m" + std::to_string(n++);
    if (c.stored) {
      // Planted with SQL so that the starting state does not depend on the upsert under test. The
      // row goes into the space 'main', which is also where a call with a null context and an
      // empty space id lands.
      Exec("INSERT INTO local_msg_special_status VALUES ('main', 3, 'g', ?, ?, ?)",
           {msg, std::string(c.stored), c.storedSeq});
    }
    ASSERT_EQ(db->UpsertMsgSpecialStatus(nullptr, {"", 3, "g", msg, c.given, c.givenSeq}), nullptr);
    auto row = db->GetMsgSpecialStatus(nullptr, 3, "g", msg);
    ASSERT_TRUE(row) << errs::Text(row.error());
    EXPECT_EQ(row->Status, c.wantStatus);
    EXPECT_EQ(row->SrcSeq, c.wantSeq);
    EXPECT_EQ(row->SpaceId, "main");
  }
  // Empty id or status: nothing happens.
  ASSERT_EQ(db->UpsertMsgSpecialStatus(nullptr, {"", 3, "g", "", "delete", 1}), nullptr);
  ASSERT_EQ(db->UpsertMsgSpecialStatus(nullptr, {"", 3, "g", "mx", "", 1}), nullptr);
  // The call with an empty status created no row, so the lookup reports not found.
  EXPECT_TRUE(IsNotFound(db->GetMsgSpecialStatus(nullptr, 3, "g", "mx").error()));
  // The call's space is the row's space.
  EXPECT_TRUE(IsNotFound(db->GetMsgSpecialStatus(CtxBoundTo("s1"), 3, "g", "m0").error()));
}

TEST_F(SideTables, SpecialStatusByMessageIds) {
  for (const char* id : {"a", "b", "c"})
    ASSERT_EQ(db->UpsertMsgSpecialStatus(nullptr, {"", 3, "g", id, "allRead", 1}), nullptr);
  // Ids without a row are left out of the result and cause no error: three are asked for and two
  // come back.
  auto rows = db->GetMsgSpecialStatusByMsgIds(nullptr, 3, "g", {"a", "c", "zz"});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_TRUE(db->GetMsgSpecialStatusByMsgIds(nullptr, 3, "other", {"a"})->empty());
  // An empty list answers without touching the database (here: there is none any more).
  ASSERT_EQ(db->Close(nullptr), nullptr);
  auto none = db->GetMsgSpecialStatusByMsgIds(nullptr, 3, "g", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SideTables, BatchSendTasks) {
  // A blank space is an argument error, but a blank task id is skipped with a success result.
  // Neither writes a row, as the count of 0 shows.
  auto blank = db->SaveBatchSendTask(nullptr, {"t1", "  ", "n", "d", 1});
  EXPECT_TRUE(IsArgs(blank));
  EXPECT_TRUE(Contains(blank, "SaveBatchSendTask: space missing"));
  EXPECT_EQ(db->SaveBatchSendTask(nullptr, {"  ", "s1", "n", "d", 1}), nullptr);
  EXPECT_EQ(Texts("SELECT count(*) FROM local_batch_send_task"), std::vector<std::string>{"0"});

  // The space id is trimmed before storing. The next call has the same task id and replaces this
  // row, so the data read later is "second".
  ASSERT_EQ(db->SaveBatchSendTask(nullptr, {"t1", " s1 ", "n1", "first", 10}), nullptr);
  ASSERT_EQ(db->SaveBatchSendTask(nullptr, {"t1", "s1", "n1", "second", 10}), nullptr);
  ASSERT_EQ(db->SaveBatchSendTask(nullptr, {"t2", "s1", "n2", "x", 30}), nullptr);
  ASSERT_EQ(db->SaveBatchSendTask(nullptr, {"t3", "s1", "n1", "x", 20}), nullptr);
  // The space given in the task decides where it is stored, even though the context is bound to
  // another one.
  ASSERT_EQ(db->SaveBatchSendTask(CtxBoundTo("s1"), {"t4", "s2", "n1", "x", 40}), nullptr);

  // Keeps the returned order, so the comparisons below check sorting as well as membership. It
  // reads the rows directly and needs a successful result.
  auto ids = [](const Result<std::vector<LocalBatchSendTask>>& rows) {
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(r.TaskId);
    return out;
  };
  // Tasks come back with the largest final number first: 30, 20, 10 gives t2, t3, t1. A blank
  // third argument means no filter on that column.
  EXPECT_EQ(ids(db->ListBatchSendTasks(nullptr, "s1", "  ")), (std::vector<std::string>{"t2", "t3", "t1"}));
  EXPECT_EQ(ids(db->ListBatchSendTasks(nullptr, "s1", "n1")), (std::vector<std::string>{"t3", "t1"}));
  EXPECT_EQ(ids(db->ListBatchSendTasks(nullptr, "s2", "")), std::vector<std::string>{"t4"});
  auto noSpace = db->ListBatchSendTasks(nullptr, " ", "");
  ASSERT_FALSE(noSpace);
  EXPECT_TRUE(Contains(noSpace.error(), "ListBatchSendTasks: space missing"));

  auto t1 = db->GetBatchSendTask(nullptr, "t1");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->TaskData, "second");
  EXPECT_EQ(t1->SpaceId, "s1");
  // Reading with a blank id is reported as a missing record and not as an argument error, so
  // callers handle both cases alike.
  EXPECT_TRUE(IsNotFound(db->GetBatchSendTask(nullptr, "   ").error()));
  EXPECT_TRUE(IsNotFound(db->GetBatchSendTask(nullptr, "nope").error()));

  // An id with blanks around it is kept as given and found, changed and deleted by itself only.
  ASSERT_EQ(db->SaveBatchSendTask(nullptr, {" t5 ", "s1", "n1", "padded", 50}), nullptr);
  EXPECT_EQ(Texts("SELECT task_id FROM local_batch_send_task WHERE task_data = 'padded'"),
            std::vector<std::string>{" t5 "});
  EXPECT_EQ(db->GetBatchSendTask(nullptr, " t5 ").value().TaskData, "padded");
  EXPECT_TRUE(IsNotFound(db->GetBatchSendTask(nullptr, "t5").error()));
  // Deleting the unpadded id succeeds without matching anything, and the padded row must still be
  // there afterwards.
  ASSERT_EQ(db->DeleteBatchSendTask(nullptr, "t5"), nullptr);
  EXPECT_TRUE(db->GetBatchSendTask(nullptr, " t5 "));
  ASSERT_EQ(db->DeleteBatchSendTask(nullptr, " t5 "), nullptr);
  EXPECT_TRUE(IsNotFound(db->GetBatchSendTask(nullptr, " t5 ").error()));

  EXPECT_EQ(db->DeleteBatchSendTask(nullptr, "  "), nullptr);
  ASSERT_EQ(db->DeleteBatchSendTask(nullptr, "t1"), nullptr);
  EXPECT_TRUE(IsNotFound(db->GetBatchSendTask(nullptr, "t1").error()));
}

TEST_F(SideTables, VersionSync) {
  auto missing = db->GetVersionSync(nullptr, "t", "e");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));

  LocalVersionSync row;
  row.Table = "local_group_entities_version";
  row.EntityID = "g1";
  row.VersionID = "v1";
  row.Version = 7;
  row.UIDList = std::vector<std::string>{"u1"};
  ASSERT_EQ(db->SetVersionSync(nullptr, row), nullptr);

  // The second write leaves Version and UIDList unset. Such fields do not overwrite stored ones:
  // version 7 and the list with u1 remain while the version id changes to v2. A stored version
  // therefore cannot be set back to 0 by this call.
  LocalVersionSync zero;
  zero.Table = row.Table;
  zero.EntityID = row.EntityID;
  zero.VersionID = "v2";
  ASSERT_EQ(db->SetVersionSync(nullptr, zero), nullptr);
  auto got = db->GetVersionSync(nullptr, row.Table, row.EntityID);
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_EQ(got->Version, 7u);
  EXPECT_EQ(got->VersionID, "v2");
  EXPECT_EQ(got->UIDList, StringArray(std::vector<std::string>{"u1"}));

  // The fresh-file marker is there to read.
  EXPECT_EQ(db->GetVersionSync(nullptr, "self_cmd_sync", "me")->VersionID, "device_fresh");

  // An empty entity id is refused and does not widen the delete to the table's other rows.
  EXPECT_TRUE(IsArgs(db->DeleteVersionSync(nullptr, row.Table, "")));
  ASSERT_EQ(db->DeleteVersionSync(nullptr, row.Table, row.EntityID), nullptr);
  EXPECT_TRUE(IsNotFound(db->GetVersionSync(nullptr, row.Table, row.EntityID).error()));
}

// A row whose id_list is NULL (written by some other version) reads as a row without a list, and
// stays writable.
TEST_F(SideTables, NullIdListReadsAsNoList) {
  // SQL is used because the test needs a real NULL in the column, which differs from the bytes
  // null that an absent list encodes to.
  Exec("INSERT INTO local_sync_version (table_name, entity_id, version_id, version, create_time, id_list) "
       "VALUES ('t', 'e', 'v', 3, 0, NULL)");
  auto got = db->GetVersionSync(nullptr, "t", "e");
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_FALSE(got->UIDList.list.has_value());
  EXPECT_EQ(got->Version, 3u);
  // The list is left unset here, so the write has to succeed on a row whose stored list is still
  // NULL.
  LocalVersionSync bump;
  bump.Table = "t";
  bump.EntityID = "e";
  bump.Version = 4;
  ASSERT_EQ(db->SetVersionSync(nullptr, bump), nullptr);
  EXPECT_EQ(db->GetVersionSync(nullptr, "t", "e")->Version, 4u);
}

TEST_F(SideTables, RecordsWithoutATableAnswerTheirFailures) {
  // This method answers with a count, so a missing table shows up as 0 and not as an error.
  EXPECT_EQ(db->DeleteConversationUnreadMessageList(nullptr, "c", 100), 0);
  // An empty batch succeeds although the table is missing; a single row is enough to bring out the
  // database error.
  EXPECT_EQ(db->BatchInsertConversationUnreadMessageList(nullptr, {}), nullptr);
  auto ins = db->BatchInsertConversationUnreadMessageList(nullptr, {{"c", "m", 1, ""}});
  EXPECT_TRUE(Contains(ins, "BatchInsertConversationUnreadMessageList failed")) << errs::Text(ins);
  EXPECT_TRUE(Contains(ins, "no such table"));

  LocalAdminGroupRequest req;
  req.GroupID = "g";
  req.UserID = "u";
  EXPECT_TRUE(Contains(db->InsertAdminGroupRequest(nullptr, req), "InsertAdminGroupRequest failed"));
  EXPECT_TRUE(Contains(db->DeleteAdminGroupRequest(nullptr, "g", "u"), "DeleteAdminGroupRequest failed"));
  // The update reports that no row was affected, while the insert and the delete are recognised by
  // the name of the failed operation.
  auto upd = db->UpdateAdminGroupRequest(nullptr, req);
  EXPECT_TRUE(Contains(upd, "no update"));
  EXPECT_TRUE(Contains(upd, "RowsAffected == 0"));
  auto list = db->GetAdminGroupApplication(nullptr);
  ASSERT_FALSE(list);
  EXPECT_TRUE(Contains(list.error(), "no such table"));

  // Nothing ever makes these tables.
  EXPECT_EQ(Texts("SELECT count(*) FROM sqlite_master WHERE name IN (?, ?)",
                  {std::string(LocalAdminGroupRequest::TableName()),
                   std::string(LocalConversationUnreadMessage::TableName())}),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace pc::db
