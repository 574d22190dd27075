/*
 * Checks a store's message tables, one per conversation type, against a real SQLite file. Tests
 * insert rows, read them back by list, search, sequence or id, and open a second connection to the
 * same file where the schema or a planted obstacle matters. The ChatLog fixture builds its own
 * store with a fixed clock, while the two later fixtures rely on a shared one whose probe sees
 * statements as they run. Probe callbacks write to locals by reference, so each is removed before
 * those locals are read or go out of scope. Expected row order is part of most checks, so test
 * data picks times, sequences and ids that make it unambiguous.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>

#include "db_test_support.h"
#include "pkg/db/sqlite/model.h"
#include "store_fixture.h"

namespace pc::db {
namespace {

using testing::CtxBoundTo;

// Every test gets a store in a directory named after the test, so no test sees another's rows. The
// store is opened as "me", and rows sent by "me" count as the user's own, which the read mark test
// depends on.
class ChatLog : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InstallResolver();
    auto [d, err] = NewDataBase(nullptr, "me", testing::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name()).string(), 3);
    // A fatal assertion only leaves SetUp, so db stays null when opening fails.
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    db = d;
    // Pinned so that times the store writes itself can be compared exactly, as with hasReadTime in
    // the read mark test.
    db->SetClock([] { return int64_t(1700000000123); });
  }
  void TearDown() override {
    // googletest runs TearDown even after a fatal failure in SetUp, when there is no store to
    // close.
    if (db) (void)db->Close(nullptr);
  }
  // Builds a row that looks received and unread: sender "peer", status 2. A sequence of 0 plays
  // the unsent message, and many rows may share it. The nonzero status lets a test tell a kept
  // value from one overwritten with zero.
  static LocalChatLog Msg(std::string id, int64_t sendTime, int64_t seq = 0, std::string content = "hello",
                          std::string sender = "peer") {
    LocalChatLog m;
    m.ClientMsgID = std::move(id);
    m.SendTime = sendTime;
    m.Seq = seq;
    m.Content = std::move(content);
    m.SendID = std::move(sender);
    m.Status = 2;
    return m;
  }
  // Keeps the order of the rows, so comparisons check sorting too. A failed read is recorded as a
  // test failure and gives an empty list; a caller that expects no rows therefore still fails when
  // the read itself broke.
  std::vector<std::string> Ids(const Result<std::vector<LocalChatLog>>& rows) {
    EXPECT_TRUE(rows) << (rows ? "" : errs::Text(rows.error()));
    std::vector<std::string> ids;
    if (rows)
      for (const auto& r : *rows) ids.push_back(r.ClientMsgID);
    return ids;
  }
  // Lists schema names through a separate connection, so it reports what the file holds and not
  // what the store remembers. The argument is a LIKE pattern: without % it matches only names of
  // the same length, which leaves out a table's indexes.
  std::vector<std::string> Catalogue(const std::string& like) {
    std::vector<std::string> names;
    auto c = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
    (void)(*c)->Query("SELECT name FROM sqlite_master WHERE name LIKE ? ORDER BY name", {like},
                      [&](const sqlite::Row& r) -> errs::Error {
                        names.push_back(r.Text(0));
                        return nullptr;
                      });
    return names;
  }
  std::shared_ptr<DataBase> db;
};

// A file whose message table lacks an index of this version gets it when the store opens.
TEST_F(ChatLog, OpeningBringsOlderMessageTablesIndexesInLine) {
  auto m = Msg("m1", 1000, 1);
  ASSERT_EQ(db->InsertMessage(nullptr, 100, "u2", m), nullptr);
  {
    // The block ends this connection's scope before the store is closed and opened again.
    auto c = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
    ASSERT_TRUE(c);
    ASSERT_EQ((*c)->Exec("DROP INDEX index_conv_seq_msg_conv_type_100"), nullptr);
  }
  // Proves the index is really gone; otherwise the last check could pass without any repair.
  ASSERT_TRUE(Catalogue("index_conv_seq_%").empty());
  // Opening takes the directory, while dbPath() names the file in it.
  const std::string dir = std::filesystem::path(db->dbPath()).parent_path().string();
  ASSERT_EQ(db->Close(nullptr), nullptr);
  auto [again, err] = NewDataBase(nullptr, "me", dir, 3);
  ASSERT_EQ(err, nullptr) << errs::Text(err);
  db = again;
  // Looked up before any message call on the reopened store, so only the opening itself can have
  // put the index back.
  EXPECT_EQ(Catalogue("index_conv_seq_%"), std::vector<std::string>{"index_conv_seq_msg_conv_type_100"});
  // A failed read becomes -1 and cannot be mistaken for the stored sequence 1, which also shows
  // that the row survived the reopening.
  EXPECT_EQ(db->GetConversationNormalMsgSeq(nullptr, 100, "u2").value_or(-1), 1);
}

TEST_F(ChatLog, FirstInsertCreatesTableWithIndexesAndInvalidTypeIsRefused) {
  auto m = Msg("m1", 1000);
  ASSERT_EQ(db->InsertMessage(nullptr, 101, "g1", m), nullptr);
  // The sqlite_autoindex entry is the one SQLite makes by itself for the table's key. The leading
  // % is needed because index names carry the table name at their end.
  EXPECT_EQ(Catalogue("%msg_conv_type_101%"),
            (std::vector<std::string>{"index_conv_send_time_msg_conv_type_101", "index_conv_seq_msg_conv_type_101",
                                      "index_send_time_msg_conv_type_101",
                                      "index_seq_msg_conv_type_101", "index_ui_seq_msg_conv_type_101",
                                      "msg_conv_type_101", "sqlite_autoindex_msg_conv_type_101_1"}));
  // The insert writes the space, conversation and type back into the caller's row, which is why it
  // needs a modifiable one.
  EXPECT_EQ(m.SpaceId, "main");
  EXPECT_EQ(m.ConvId, "g1");
  EXPECT_EQ(m.ConvType, 101);
  EXPECT_TRUE(db->tableChecker().HasTable("msg_conv_type_101"));

  auto zero = Msg("z", 1);
  auto err = db->InsertMessage(nullptr, 0, "g1", zero);
  ASSERT_NE(err, nullptr);
  // Unwrap removes the context added around the error, leaving the cause whose text is compared in
  // full.
  EXPECT_EQ(errs::Text(errs::Unwrap(err)), "skip msg table for invalid convType, convType=0");
  EXPECT_TRUE(Catalogue("msg_conv_type_0").empty());

  // GetMessage ensures the table; GetMessagesBySeqs does not.
  auto missing = db->GetMessage(nullptr, 102, "x", "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errs::Is(missing.error(), errs::ErrRecordNotFound()));
  EXPECT_NE(errs::Text(missing.error()).find("GetMessage failed"), std::string::npos);
  // The failed lookup still left the table behind. The pattern has no %, so its indexes are not
  // counted and the size is 1.
  EXPECT_EQ(Catalogue("msg_conv_type_102").size(), 1u);
  auto noTable = db->GetMessagesBySeqs(nullptr, 103, "x", {1});
  ASSERT_FALSE(noTable);
  EXPECT_NE(errs::Text(noTable.error()).find("no such table"), std::string::npos);
  EXPECT_NE(errs::Text(noTable.error()).find("GetMessagesBySeqs error"), std::string::npos);
  // The same missing table that made the sequence lookup fail gives 0 here instead of an error.
  EXPECT_EQ(db->CheckConversationNormalMsgSeq(nullptr, 103, "x").value(), 0);
}

TEST_F(ChatLog, TableCreationRetriesAfterFailure) {
  // A view with the table's name makes creation fail; nothing is cached, so it is retried later.
  {
    auto c = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
    ASSERT_EQ((*c)->ExecScript("CREATE VIEW msg_conv_type_104 AS SELECT 1 AS x"), nullptr);
  }
  auto m = Msg("m1", 1);
  auto err = db->InsertMessage(nullptr, 104, "c", m);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("table=msg_conv_type_104"), std::string::npos);
  // If the failed name were remembered as existing, the later insert would skip creation and find
  // no table.
  EXPECT_FALSE(db->tableChecker().HasTable("msg_conv_type_104"));
  {
    auto c = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
    ASSERT_EQ((*c)->ExecScript("DROP VIEW msg_conv_type_104"), nullptr);
  }
  // The same row object is used again after its failed insert. Five is the count of the named
  // indexes: the pattern starts with index_, so the table and SQLite's own index stay out.
  ASSERT_EQ(db->InsertMessage(nullptr, 104, "c", m), nullptr);
  EXPECT_EQ(Catalogue("index_%msg_conv_type_104").size(), 5u);
}

// A client id is unique only within its space, conversation and type. The id "dup" is refused a
// second time in c1, but accepted in c2 and in c1 of space s1.
TEST_F(ChatLog, KeysSpacesAndMemos) {
  auto a = Msg("dup", 1);
  ASSERT_EQ(db->InsertMessage(nullptr, 100, "c1", a), nullptr);
  auto again = Msg("dup", 2);
  auto err = db->InsertMessage(nullptr, 100, "c1", again);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("InsertMessage failed"), std::string::npos);
  auto otherConv = Msg("dup", 2);
  EXPECT_EQ(db->InsertMessage(nullptr, 100, "c2", otherConv), nullptr);
  auto otherSpace = Msg("dup", 2);
  EXPECT_EQ(db->InsertMessage(CtxBoundTo("s1"), 100, "c1", otherSpace), nullptr);
  EXPECT_EQ(otherSpace.SpaceId, "s1");
  EXPECT_EQ(Ids(db->GetMessageList(CtxBoundTo("s1"), 100, "c1", 10, 0, 0, "", false)), std::vector<std::string>{"dup"});

  // Type 200 ignores the space of the call: the row is written to "main" although the context says
  // s1, and is found from s2 as well as after the store's own space changes to s3.
  auto memo = Msg("memo", 5);
  ASSERT_EQ(db->InsertMessage(CtxBoundTo("s1"), 200, "self", memo), nullptr);
  EXPECT_EQ(memo.SpaceId, "main");
  EXPECT_EQ(Ids(db->GetMessageList(CtxBoundTo("s2"), 200, "self", 10, 0, 0, "", false)), std::vector<std::string>{"memo"});
  db->SetSpaceId("s3");
  EXPECT_TRUE(db->GetMessage(nullptr, 200, "self", "memo"));
}

TEST_F(ChatLog, BatchLargerThanOneStatementIsAllOrNothing) {
  // Three statements of the largest size and a few smaller ones, whatever this SQLite's limit is.
  auto c = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
  ASSERT_TRUE(c);
  const size_t width = LocalChatLog::Meta().fields.size();
  const auto limit = static_cast<size_t>((*c)->VariableLimit());
  // Asks for a split of as many rows as there are variables, far more than one statement can hold,
  // so the first chunk is a full one.
  const size_t largest = sqlite::InsertChunks(limit, width, limit)[0];  // no statement holds more rows
  // With a largest chunk of 20, for example, this gives 65 rows with sequences 1 to 65, and the
  // duplicate added below becomes the 66th.
  const int total = static_cast<int>(3 * largest + 5);
  ASSERT_GT(sqlite::InsertChunks(total + 1, width, limit).size(), 3u);
  std::vector<LocalChatLog> rows;
  for (int i = 0; i < total; ++i) rows.push_back(Msg("b" + std::to_string(i), 1000 + i, i + 1));
  rows.push_back(rows[5]);  // duplicate at the very end, in the last statement
  auto err = db->BatchInsertMessageList(nullptr, 100, "c", rows);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("BatchInsertMessageList failed"), std::string::npos);
  // A maximum of 0 shows that the rows of the earlier, successful statements were undone as well.
  EXPECT_EQ(db->GetConversationNormalMsgSeq(nullptr, 100, "c").value(), 0);
  rows.pop_back();
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, "c", rows), nullptr);
  // Sequences run from 1 without gaps, so the highest equals the number of rows.
  EXPECT_EQ(db->GetConversationNormalMsgSeq(nullptr, 100, "c").value(), total);
  std::vector<LocalChatLog> none;
  EXPECT_EQ(db->BatchInsertMessageList(nullptr, 100, "c", none), nullptr);
}

// The lists of several conversations share one transaction, yet each list goes in whole or not at
// all and a failing list costs no other its rows: a statement that fails undoes its own list (one
// of several statements here), and a failure that ends the transaction has every list written
// again on its own.
class ChatLogLists : public testing::StoreFixture {
 protected:
  // Time follows the sequence, so sorting by either gives the same order.
  static LocalChatLog Row(std::string id, int64_t seq) {
    LocalChatLog m;
    m.ClientMsgID = std::move(id);
    m.Seq = seq;
    m.SendTime = 1000 + seq;
    m.Status = 2;
    return m;
  }
  // Gives "conversation:id" strings sorted by conversation, then sequence, so one comparison shows
  // which lists were stored and which left nothing.
  std::vector<std::string> Stored() {
    return Texts("SELECT conv_id || ':' || client_msg_id FROM msg_conv_type_100 ORDER BY conv_id, t_seq");
  }
};

TEST_F(ChatLogLists, OneTransactionAndAFailingListUndoesOnlyItself) {
  std::vector<LocalChatLog> seed = {Row("seed", 1)};
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, "a", seed), nullptr);  // the table exists
  struct Case {
    const char* name;
    const char* raise;     // how the injected failure ends
    size_t transactions;   // begun: the shared one, then, when it ended, "bad"'s own
  };
  // In SQLite, RAISE(ABORT) undoes the failing statement and leaves the transaction open, while
  // RAISE(ROLLBACK) ends the whole transaction and takes the rows of the other lists with it. The
  // two cases thus need different recoveries but must end with the same rows.
  const Case cases[] = {{"statement undone", "ABORT", 1}, {"transaction ended", "ROLLBACK", 2}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The round number goes into the ids and sequences of the good lists, so round 2 does not
    // collide with the rows round 1 left: a1-1 has sequence 11, a1-2 has 21. The ids of "bad" can
    // repeat because none of them may ever be stored.
    const std::string r = std::to_string(++round);
    // Fires only for the third row of "bad", so the failure comes after that list's first
    // statement has already succeeded.
    Exec(std::string("CREATE TRIGGER fail_list BEFORE INSERT ON msg_conv_type_100 WHEN NEW.client_msg_id = 'bad-3' "
                     "BEGIN SELECT RAISE(") + c.raise + ", 'injected failure'); END");
    // "bad" needs two statements (2 rows, then 1): its first statement's rows must go too.
    std::vector<LocalChatLog> a = {Row("a1-" + r, 10 * round + 1), Row("a2-" + r, 10 * round + 2)};
    std::vector<LocalChatLog> bad = {Row("bad-1", 1), Row("bad-2", 2), Row("bad-3", 3)};
    std::vector<LocalChatLog> z = {Row("z1-" + r, 10 * round + 1)};
    std::vector<LocalChatLog> empty;
    size_t begins = 0;
    // Counts only statements that start with BEGIN; a savepoint inside a transaction would not add
    // to the number.
    probe->Set([&](const sqlite::StatementTrace& t) { begins += t.sql.starts_with("BEGIN") ? 1 : 0; });
    const auto errors = db->BatchInsertMessageLists(
        nullptr, {{100, "a", &a}, {100, "bad", &bad}, {100, "e", &empty}, {100, "z", &z}});
    probe->Set(nullptr);
    Exec("DROP TRIGGER fail_list");
    // There is one result per list, in the order given, and the empty list has its own. A wrong
    // size stops the test here because the lines below index into it.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], nullptr) << errs::Text(errors[0]);
    EXPECT_TRUE(testing::Contains(errors[1], "BatchInsertMessageList failed")) << errs::Text(errors[1]);
    EXPECT_EQ(errors[2], nullptr);
    EXPECT_EQ(errors[3], nullptr) << errs::Text(errors[3]);
    EXPECT_EQ(begins, c.transactions);
  }
  // Both rounds together: no row of "bad" remains, while the lists before and after it are
  // complete. Conversation "a" sorts by its sequences 1, 11, 12, 21, 22.
  EXPECT_EQ(Stored(), (std::vector<std::string>{"a:seed", "a:a1-1", "a:a2-1", "a:a1-2", "a:a2-2", "z:z1-1", "z:z1-2"}));
  EXPECT_TRUE(db->BatchInsertMessageLists(nullptr, {}).empty());
}

// The two unsent rows share both time 200 and sequence 0, so only the client id in the cursor can
// separate them. A cursor of time and sequence alone would repeat or skip one when a page ends
// between them.
TEST_F(ChatLog, KeysetPagingNeverRepeatsUnsentMessages) {
  std::vector<LocalChatLog> rows = {Msg("a", 100, 1), Msg("b", 200, 2), Msg("u1", 200, 0), Msg("u2", 200, 0),
                                    Msg("c", 300, 3), Msg("d", 400, 4)};
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, "c", rows), nullptr);
  EXPECT_EQ(Ids(db->GetMessageList(nullptr, 100, "c", 20, 0, 0, "", false)),
            (std::vector<std::string>{"d", "c", "b", "u2", "u1", "a"}));
  // A count of 0 asks for nothing; the tests that want all rows pass -1.
  EXPECT_EQ(Ids(db->GetMessageList(nullptr, 100, "c", 0, 0, 0, "", false)), std::vector<std::string>{});

  // Page through two at a time from the newest; every message comes exactly once.
  std::vector<std::string> seen;
  // A cursor of zeros and an empty id starts at the newest message.
  int64_t t = 0, seq = 0;
  std::string id;
  // Pages are d c, then b u2, then u1 a, then an empty one. The second ends between the two unsent
  // rows. The bound of 10 stops the loop if a cursor ever failed to advance.
  for (int guard = 0; guard < 10; ++guard) {
    auto page = db->GetMessageList(nullptr, 100, "c", 2, t, seq, id, false);
    ASSERT_TRUE(page);
    if (page->empty()) break;
    for (const auto& m : *page) seen.push_back(m.ClientMsgID);
    t = page->back().SendTime;
    seq = page->back().Seq;
    id = page->back().ClientMsgID;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "c", "b", "u2", "u1", "a"}));
  // In the other direction the cursor row u1 is left out too, and the rows of time 200 come in
  // reverse: u2 before b.
  EXPECT_EQ(Ids(db->GetMessageList(nullptr, 100, "c", 10, 200, 0, "u1", true)),
            (std::vector<std::string>{"u2", "b", "c", "d"}));
}

TEST_F(ChatLog, UpdatesKeepZeroFieldsAndRespectSequenceRules) {
  std::vector<LocalChatLog> rows = {Msg("s1", 10, 7), Msg("u1", 20, 0), Msg("u2", 30, 0)};
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, "c", rows), nullptr);

  LocalChatLog change;
  // Only the id and content are set; every other field keeps its default and must not overwrite
  // the stored value.
  change.ClientMsgID = "s1";
  change.Content = "edited";
  ASSERT_EQ(db->UpdateMessage(nullptr, 100, "c", change), nullptr);
  auto s1 = db->GetMessage(nullptr, 100, "c", "s1");
  EXPECT_EQ(s1->Content, "edited");
  EXPECT_EQ(s1->Status, 2);  // status 0 in the update keeps the stored one
  change.ClientMsgID = "none";
  // Updating an id that is not stored is an error, not a silent success.
  EXPECT_EQ(errs::Text(errs::Unwrap(db->UpdateMessage(nullptr, 100, "c", change))), "RowsAffected == 0");

  // The sequence is left at 0, which u1 and u2 both carry. An update by that value would change
  // every unsent message, so the call succeeds without writing.
  LocalChatLog bySeq;
  bySeq.Content = "must not land";
  EXPECT_EQ(db->UpdateMessageBySeq(nullptr, 100, "c", bySeq), nullptr);
  EXPECT_EQ(db->GetMessage(nullptr, 100, "c", "u1")->Content, "hello");
  EXPECT_FALSE(db->GetMessageBySeq(nullptr, 100, "c", 0));
  EXPECT_EQ(db->GetMessageBySeq(nullptr, 100, "c", 7)->ClientMsgID, "s1");
  // Sequences 0 and -1 must be passed over; taken literally, 0 would delete both unsent rows.
  ASSERT_EQ(db->DeleteConversationMsgsBySeqs(nullptr, 100, "c", {0, -1}), nullptr);
  EXPECT_EQ(Ids(db->GetMessageList(nullptr, 100, "c", -1, 0, 0, "", true)), (std::vector<std::string>{"s1", "u1", "u2"}));

  // Unlike UpdateMessage, this call does write a status of 0, yet the zeros passed along with it
  // leave the stored sequence at 7.
  ASSERT_EQ(db->UpdateMessageTimeAndStatus(nullptr, 100, "c", "s1", "srv", 99, 0, 0, 0), nullptr);
  s1 = db->GetMessage(nullptr, 100, "c", "s1");
  EXPECT_EQ(s1->Status, 0);
  EXPECT_EQ(s1->SendTime, 99);
  EXPECT_EQ(s1->ServerMsgID, "srv");
  EXPECT_EQ(s1->Seq, 7);

  // An avatar that is not JSON does not make the call fail, and the nickname is still written.
  ASSERT_EQ(db->UpdateMsgSenderAvatarAndSenderNickname(nullptr, 100, "c", "peer", "not json", "Nick"), nullptr);
  EXPECT_EQ(db->GetMessage(nullptr, 100, "c", "u1")->SenderNickname, "Nick");
  ASSERT_EQ(db->UpdateMsgSenderAvatarAndSenderNickname(nullptr, 100, "c", "peer",
                                                       R"({"providerId":" p ","objectKey":"k"})", "Nick2"),
            nullptr);
  // The provider id arrives as " p " and is stored without its blanks.
  EXPECT_EQ(db->GetMessage(nullptr, 100, "c", "u2")->SenderAvatarRef(), (model_struct::AvatarRef{"", "p", "k"}));

  ASSERT_EQ(db->UpdateColumnsMessage(nullptr, 100, "c", "u1", {{"status", 0}, {"local_ex", "x"}}), nullptr);
  EXPECT_EQ(db->GetMessage(nullptr, 100, "c", "u1")->LocalEx, "x");
  // SQL cannot bind a column name as a parameter, so a name that is not a plain column has to be
  // refused, here with code 1001, before it becomes part of a statement.
  auto bad = db->UpdateColumnsMessage(nullptr, 100, "c", "u1", {{"status = 1; --", 1}});
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(errs::AsCodeError(bad)->Code(), 1001);
  EXPECT_NE(errs::Text(errs::Unwrap(db->UpdateColumnsMessage(nullptr, 100, "c", "none", {{"status", 1}}))).find(
                "RowsAffected"),
            std::string::npos);
}

TEST_F(ChatLog, SearchesEscapeWildcardsAndCombineKeywords) {
  std::vector<LocalChatLog> rows = {Msg("p", 1, 1, "costs 50% more"), Msg("n", 2, 2, "costs 500 more"),
                                    Msg("ab", 3, 3, "Alpha and beta"), Msg("a", 4, 4, "alpha only"),
                                    Msg("us", 5, 5, "snake_case")};
  rows[0].ContentType = rows[1].ContentType = rows[2].ContentType = rows[3].ContentType = rows[4].ContentType = 101;
  rows[4].SendID = "other";
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, "c", rows), nullptr);
  // Mode 0 accepts a message with any of the keywords, mode 1 requires all of them. The last four
  // numbers are the time range 0 to 100, the offset 0 and the count 10.
  auto search = [&](std::vector<std::string> kw, int mode, std::vector<std::string> senders = {}) {
    return Ids(db->SearchMessageByKeyword(nullptr, {101}, senders, kw, mode, 100, "c", 0, 100, 0, 10));
  };
  // Taken as a wildcard, the % would also let "costs 500 more" match.
  EXPECT_EQ(search({"50%"}, 0), std::vector<std::string>{"p"});
  // The underscore must still find itself: an escape that SQLite was not told about would match
  // nothing here.
  EXPECT_EQ(search({"e_c"}, 0), std::vector<std::string>{"us"});
  // Matching ignores case, and the newer row (time 4) comes before the older one (time 3).
  EXPECT_EQ(search({"ALPHA", "beta"}, 0), (std::vector<std::string>{"a", "ab"}));
  EXPECT_EQ(search({"alpha", "beta"}, 1), std::vector<std::string>{"ab"});
  // Without keywords the sender filter alone decides.
  EXPECT_EQ(search({}, 0, {"other"}), std::vector<std::string>{"us"});
  // Both "costs" rows match; offset 1 skips the newer "n" and leaves "p".
  EXPECT_EQ(Ids(db->SearchMessageByKeyword(nullptr, {101}, {}, {"costs"}, 0, 100, "c", 0, 100, 1, 10)),
            std::vector<std::string>{"p"});
  EXPECT_EQ(Ids(db->SearchMessageByContentTypeAndKeyword(nullptr, {101}, 100, "c", {}, {"more"}, 0, 0, 100)),
            (std::vector<std::string>{"n", "p"}));
  // The time range 2 to 3 includes both ends.
  EXPECT_EQ(Ids(db->SearchMessageByContentType(nullptr, {101}, {}, 100, "c", 2, 3, 0, 10)),
            (std::vector<std::string>{"ab", "n"}));
  // An empty list of content types finds nothing; it does not mean every type.
  EXPECT_EQ(Ids(db->SearchMessageByContentType(nullptr, {}, {}, 100, "c", 0, 100, 0, 10)), std::vector<std::string>{});
  EXPECT_EQ(Ids(db->SearchAllMessageByContentType(nullptr, 100, "c", 101)).size(), 5u);
}

// The four rows cover the cases of attached info: an object to extend, text that is not JSON, an
// empty value, and a message of the user's own.
TEST_F(ChatLog, ReadMarksKeepAttachedInfoAndCountExactly) {
  std::vector<LocalChatLog> rows = {Msg("j", 1, 1), Msg("t", 2, 2), Msg("e", 3, 3), Msg("mine", 4, 4, "x", "me")};
  rows[0].AttachedInfo = R"({"isPrivateChat":true,"burnDuration":30,"custom":{"k":[1,2]}})";
  rows[1].AttachedInfo = "not json";
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, "c", rows), nullptr);
  EXPECT_EQ(Ids(db->GetUnreadMessage(nullptr, 100, "c")).size(), 3u);

  auto n = db->MarkConversationMessageAsReadDB(nullptr, 100, "c", {"j", "t", "e", "mine", "absent"});
  ASSERT_TRUE(n);
  // Five ids are passed but three rows change: "mine" was sent by the user and "absent" is not
  // stored. The row "t" counts although its attached info cannot be extended.
  EXPECT_EQ(*n, 3);
  auto j = db->GetMessage(nullptr, 100, "c", "j");
  EXPECT_TRUE(j->ReadReceipt);
  // The read time is appended after the existing members, whose order and nesting stay as they
  // were, including the "custom" member. The number is the fixture's fixed clock.
  EXPECT_EQ(j->AttachedInfo,
            R"({"isPrivateChat":true,"burnDuration":30,"custom":{"k":[1,2]},"hasReadTime":1700000000123})");
  // Text that cannot be parsed is left alone instead of being replaced, while an empty value
  // becomes a new object.
  EXPECT_EQ(db->GetMessage(nullptr, 100, "c", "t")->AttachedInfo, "not json");
  EXPECT_EQ(db->GetMessage(nullptr, 100, "c", "e")->AttachedInfo, R"({"hasReadTime":1700000000123})");
  EXPECT_FALSE(db->GetMessage(nullptr, 100, "c", "mine")->ReadReceipt);
  EXPECT_TRUE(Ids(db->GetUnreadMessage(nullptr, 100, "c")).empty());

  // With nothing left to mark, this call reports an error; callers have to expect it for a
  // conversation that is already read.
  auto none = db->MarkConversationAllMessageAsRead(nullptr, 100, "c");
  ASSERT_FALSE(none);
  EXPECT_NE(errs::Text(none.error()).find("no update"), std::string::npos);
  auto more = Msg("late", 9, 9);
  ASSERT_EQ(db->InsertMessage(nullptr, 100, "c", more), nullptr);
  // Only the late message is counted, not the ones marked earlier.
  EXPECT_EQ(db->MarkConversationAllMessageAsRead(nullptr, 100, "c").value(), 1);
}

TEST_F(ChatLog, DeletesActiveMessagesAndSequenceMaxima) {
  // Row "b" is the user's own, "k" has a message kind of 1, and "r" combines content type 2101
  // with origin 200. The last two are not active messages but still take part in the sequence
  // maxima.
  std::vector<LocalChatLog> rows = {Msg("a", 1, 1), Msg("b", 2, 2, "x", "me"), Msg("k", 3, 3), Msg("r", 4, 4)};
  rows[0].UiSeq = 10;
  rows[2].MsgKind = 1;
  rows[3].ContentType = 2101;
  rows[3].MsgFrom = 200;
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, "c", rows), nullptr);
  EXPECT_EQ(Ids(db->GetLatestActiveMessage(nullptr, 100, "c", false)), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(db->GetConversationNormalMsgUiSeq(nullptr, 100, "c").value(), 10);
  // The highest sequence among the peer's rows is that of "r", so inactive rows count here.
  EXPECT_EQ(db->GetConversationPeerNormalMsgSeq(nullptr, 100, "c").value(), 4);
  EXPECT_EQ(db->CheckConversationNormalMsgSeq(nullptr, 100, "c").value(), 4);
  // The limit itself is excluded: below 3 the nearest row is "b" with sequence 2. Above 4 there is
  // none, which is a success holding an empty optional, not an error.
  EXPECT_EQ(db->GetLatestValidServerMessage(nullptr, 100, "c", 3, true).value()->ClientMsgID, "b");
  EXPECT_FALSE(db->GetLatestValidServerMessage(nullptr, 100, "c", 4, false).value().has_value());
  // Rows come newest first, whatever the order of the ids asked for.
  EXPECT_EQ(Ids(db->GetMessagesByClientMsgIDs(nullptr, 100, "c", {"a", "k"})), (std::vector<std::string>{"k", "a"}));
  EXPECT_EQ(Ids(db->GetMessagesBySeqs(nullptr, 100, "c", {2, 3})), (std::vector<std::string>{"k", "b"}));

  // Marking hides the rows from the active list, even with the flag set to true, but keeps all
  // four in the table. The delete calls after it remove rows for good, by id, by sequence and then
  // all at once.
  ASSERT_EQ(db->MarkDeleteConversationAllMessages(nullptr, 100, "c"), nullptr);
  EXPECT_TRUE(Ids(db->GetLatestActiveMessage(nullptr, 100, "c", true)).empty());
  EXPECT_EQ(Ids(db->GetMessageList(nullptr, 100, "c", -1, 0, 0, "", true)).size(), 4u);
  ASSERT_EQ(db->DeleteConversationMsgs(nullptr, 100, "c", {"a"}), nullptr);
  ASSERT_EQ(db->DeleteConversationMsgsBySeqs(nullptr, 100, "c", {2}), nullptr);
  EXPECT_EQ(Ids(db->GetMessageList(nullptr, 100, "c", -1, 0, 0, "", true)), (std::vector<std::string>{"k", "r"}));
  ASSERT_EQ(db->DeleteConversationAllMessages(nullptr, 100, "c"), nullptr);
  EXPECT_EQ(db->GetConversationNormalMsgSeq(nullptr, 100, "c").value(), 0);
}

// The call for many conversations must agree, for each one, with the first row of the call for a
// single conversation.
TEST_F(ChatLog, LatestActiveMessagesOfManyConversationsAreEachOnesFirstLatestActive) {
  // Takes the rows by value, edits them and returns them, so a changed row can be written inside
  // the table's initializer.
  auto rowsOf = [](std::vector<LocalChatLog> rows, const std::function<void(std::vector<LocalChatLog>&)>& edit) {
    edit(rows);
    return rows;
  };
  // Each entry puts something different in the way of its newest row. Statuses 4 and 5 drop d3 and
  // d2, leaving d1. Time outranks sequence: t0 has the highest sequence, 9, but the older time,
  // and between t1 and t2 at time 5 the sequence 8 wins.
  const struct {
    const char* conv;
    std::vector<LocalChatLog> rows;
  } convs[] = {
      {"plain", {Msg("p1", 1, 1), Msg("p2", 2, 2)}},
      {"newest deleted", rowsOf({Msg("d1", 1, 1), Msg("d2", 2, 2), Msg("d3", 3, 3)},
                                [](auto& r) { r[2].Status = 4, r[1].Status = 5; })},
      {"newest a command and a revoke notice", rowsOf({Msg("k1", 1, 1), Msg("k2", 2, 2), Msg("k3", 3, 3)},
                                                      [](auto& r) { r[2].MsgKind = 1, r[1].ContentType = 2101,
                                                                    r[1].MsgFrom = 200; })},
      {"all deleted", rowsOf({Msg("x1", 1, 1)}, [](auto& r) { r[0].Status = 4; })},
      {"same time, higher sequence", {Msg("t1", 5, 7), Msg("t2", 5, 8), Msg("t0", 4, 9)}},
      {"long", [] {
         std::vector<LocalChatLog> rows;
         for (int i = 0; i < 300; ++i) rows.push_back(Msg("l" + std::to_string(i), 100 + i, i + 1));
         return rows;
       }()},
  };
  // An id without any rows must simply be missing from the answer, not make the call fail.
  std::vector<std::string> ids = {"never stored"};
  for (const auto& c : convs) {
    // The entries are const and the insert fills in its rows, so it works on a copy.
    auto rows = c.rows;
    ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, c.conv, rows), nullptr) << c.conv;
    ids.push_back(c.conv);
  }

  auto all = db->GetLatestActiveMessages(nullptr, 100, ids);
  ASSERT_TRUE(all) << errs::Text(all.error());
  std::map<std::string, std::string> got;
  // emplace reports false for a key already present, which exposes a second row for the same
  // conversation.
  for (const auto& r : *all) EXPECT_TRUE(got.emplace(r.ConvId, r.ClientMsgID).second) << "one row per conversation";
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    auto one = Ids(db->GetLatestActiveMessage(nullptr, 100, id, false));
    if (one.empty()) {
      EXPECT_FALSE(got.contains(id));
    } else {
      EXPECT_EQ(got[id], one.front());
    }
  }
  // Fixed expectations are needed as well, since both calls could agree on the same wrong row.
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"plain", "p2"},
                                                     {"newest deleted", "d1"},
                                                     {"newest a command and a revoke notice", "k1"},
                                                     {"same time, higher sequence", "t2"},
                                                     {"long", "l299"}}));
  EXPECT_TRUE(db->GetLatestActiveMessages(nullptr, 100, {}).value().empty());

  // Only the task's space: the same conversation in another space is not read.
  auto other = db->GetLatestActiveMessages(CtxBoundTo("elsewhere"), 100, ids);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

// Lookups by client message id read the table's key, whatever the conversation's history holds:
// the query plan of every statement they run seeks by the key and scans nothing, and the rows
// still come back newest first.
class ChatLogByKey : public testing::StoreFixture {
 protected:
  // The statements touching client ids that `op` runs, with the plan of each.
  std::vector<std::pair<std::string, std::vector<std::string>>> PlansOf(const std::function<void()>& op) {
    // Works in two steps: while op runs, the probe copies the text of matching statements, and
    // only after it is removed are they explained. Inserts are left out because they look nothing
    // up.
    std::vector<std::string> statements;
    std::mutex mu;
    probe->Set([&](const sqlite::StatementTrace& t) {
      std::lock_guard lock(mu);
      if (t.sql.find("client_msg_id") != std::string_view::npos && t.sql.find("msg_conv_type_") != std::string_view::npos &&
          !t.sql.starts_with("INSERT"))
        statements.emplace_back(t.sql);
    });
    op();
    probe->Set(nullptr);
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& sql : statements) {
      // Unbound values read as NULL: the plan does not depend on them. Numbered parameters (?N) count
      // up to the highest number, plain ones one each.
      size_t params = 0, plain = 0;
      // For "a = ?1 AND b = ?2 OR c = ?1" the highest number is 2, so two values are bound
      // although three marks appear; "a = ? AND b = ?" counts two plain ones. The larger count is
      // used.
      for (size_t i = sql.find('?'); i != std::string::npos; i = sql.find('?', i + 1)) {
        size_t n = 0, j = i + 1;
        for (; j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])); ++j) n = n * 10 + size_t(sql[j] - '0');
        if (j == i + 1) ++plain;
        params = std::max(params, n);
      }
      sqlite::Values nulls(std::max(params, plain), nullptr);
      std::vector<std::string> details;
      auto err = raw->Query("EXPLAIN QUERY PLAN " + sql, nulls, [&](const sqlite::Row& r) -> errs::Error {
        // Column 3 of EXPLAIN QUERY PLAN holds the readable text of a step.
        details.push_back(r.Text(3));
        return nullptr;
      });
      EXPECT_EQ(err, nullptr) << sql << ": " << errs::Text(err);
      out.emplace_back(sql, std::move(details));
    }
    return out;
  }
};

TEST_F(ChatLogByKey, LookupsByClientIdSeekTheKeyInALongHistory) {
  // A conversation with a long history and a neighbour, so that a scan would have rows to read.
  auto history = [] {
    std::vector<LocalChatLog> rows;
    for (int i = 0; i < 2000; ++i) {
      LocalChatLog m;
      m.ClientMsgID = "h" + std::to_string(i);
      // Row h5 gets time 1005 and sequence 6: the sequence is one above the number in the id,
      // which matters in the checks by sequence below.
      m.SendTime = 1000 + i;
      m.Seq = i + 1;
      m.SendID = "peer";
      m.Status = 2;
      rows.push_back(m);
    }
    return rows;
  };
  auto rows = history();
  // Built separately because inserting writes the conversation into the rows.
  auto neighbour = history();
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, "c", rows), nullptr);
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, 100, "other", neighbour), nullptr);
  const std::vector<std::string> ids{"h5", "h1999", "h700", "missing"};

  const struct {
    const char* name;
    std::function<void()> op;
  } cases[] = {
      {"GetMessagesByClientMsgIDs", [&] { EXPECT_TRUE(db->GetMessagesByClientMsgIDs(nullptr, 100, "c", ids)); }},
      {"GetMessage", [&] { EXPECT_TRUE(db->GetMessage(nullptr, 100, "c", "h5")); }},
      {"UpdateMessage", [&] { EXPECT_EQ(db->UpdateMessage(nullptr, 100, "c", rows[5]), nullptr); }},
      {"UpdateColumnsMessage",
       [&] { EXPECT_EQ(db->UpdateColumnsMessage(nullptr, 100, "c", "h6", {{"local_ex", "x"}}), nullptr); }},
      {"UpdateMessageTimeAndStatus",
       [&] { EXPECT_EQ(db->UpdateMessageTimeAndStatus(nullptr, 100, "c", "h7", "s7", 5000, 2, 0, 0), nullptr); }},
      {"MarkConversationMessageAsReadDB",
       [&] { EXPECT_TRUE(db->MarkConversationMessageAsReadDB(nullptr, 100, "c", ids)); }},
      {"DeleteConversationMsgs", [&] { EXPECT_EQ(db->DeleteConversationMsgs(nullptr, 100, "c", {"h8"}), nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plans = PlansOf(c.op);
    // An operation that recorded no statement would otherwise pass without checking anything.
    ASSERT_FALSE(plans.empty());
    for (const auto& [sql, details] : plans) {
      ASSERT_FALSE(details.empty()) << sql;
      bool byKey = false;
      // No step may be a scan, and at least one must use all four key columns. Matching the full
      // text matters: a seek by space and conversation alone would also be a SEARCH, yet read the
      // whole history.
      for (const auto& d : details) {
        EXPECT_EQ(d.find("SCAN"), std::string::npos) << sql << "\n" << d;
        byKey = byKey || d.find("sqlite_autoindex_msg_conv_type_100_1 (space_id=? AND conv_id=? AND conv_type=? AND "
                                "client_msg_id=?)") != std::string::npos;
      }
      EXPECT_TRUE(byKey) << sql << "\n" << details.front();
    }
  }

  // By sequence: the conversation's sequence index, never a walk of its history.
  const auto bySeqs = PlansOf([&] { EXPECT_TRUE(db->GetMessagesBySeqs(nullptr, 100, "c", {5, 1999, 700, 4000})); });
  ASSERT_FALSE(bySeqs.empty());
  for (const auto& [sql, details] : bySeqs) {
    bool bySeqIndex = false;
    for (const auto& d : details) {
      EXPECT_EQ(d.find("SCAN"), std::string::npos) << sql << "\n" << d;
      bySeqIndex = bySeqIndex || d.find("index_conv_seq_msg_conv_type_100") != std::string::npos;
    }
    EXPECT_TRUE(bySeqIndex) << sql << "\n" << details.front();
  }
  // A history page's cursor read finds each of its messages by its own seek (the row id or the
  // sequence), never by walking the conversation's rows.
  const auto cursor = PlansOf([&] { EXPECT_TRUE(db->GetHistoryCursorRows(nullptr, 100, "c", 700, 699)); });
  ASSERT_EQ(cursor.size(), 1u);
  for (const auto& d : cursor.front().second) {
    // Only steps on the alias m read messages, so scans of other sources in the plan are allowed.
    // A step on m has to name the row id or the sequence as an equality; a SCAN of m has neither
    // and fails.
    const bool messages = d.starts_with("SCAN m") || d.starts_with("SEARCH m ");
    EXPECT_TRUE(!messages || d.find("rowid=?") != std::string::npos || d.find("t_seq=?") != std::string::npos)
        << cursor.front().first << "\n" << d;
  }

  auto bySeq = db->GetMessagesBySeqs(nullptr, 100, "c", {6, 1999, 700, 4000});
  ASSERT_TRUE(bySeq);
  std::vector<std::string> seqIds;
  for (const auto& r : *bySeq) seqIds.push_back(r.ClientMsgID);
  // Sequence 1999 is h1998, 700 is h699 and 6 is h5; 4000 is beyond the history and is left out
  // without an error.
  EXPECT_EQ(seqIds, (std::vector<std::string>{"h1998", "h699", "h5"})) << "newest first";

  // The order callers rely on: newest first.
  auto found = db->GetMessagesByClientMsgIDs(nullptr, 100, "c", {"h5", "h1999", "h700", "missing"});
  ASSERT_TRUE(found);
  std::vector<std::string> got;
  for (const auto& r : *found) got.push_back(r.ClientMsgID);
  EXPECT_EQ(got, (std::vector<std::string>{"h1999", "h700", "h5"}));
}

}  // namespace
}  // namespace pc::db
