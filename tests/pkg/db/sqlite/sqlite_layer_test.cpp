/*
 * Exercises the layer over SQLite: opening a connection, running and caching statements,
 * transactions, and the functions that map a struct to table rows and back. The fixture opens a
 * new in-memory database for each of its tests, so a test that needs the items table first creates
 * it from ItemModel and then works on the same connection. Two tests without a database pin the
 * sizes into which batches are cut and to which lists are padded, since these decide how many
 * different statement texts can reach the cache.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <stdexcept>

#include "pkg/db/sqlite/model.h"

namespace pc::sqlite {
namespace {

struct Item {
  std::string Id;
  std::string Name;
  int32_t Count = 0;
  bool Flag = false;
};

// Without the flag column or the index, the model stands for an older schema of the same table.
// The table definition takes its columns from `fields`, so the schema and the struct mapping
// cannot drift apart.
Model<Item> ItemModel(bool withFlag = true, bool withIndex = true) {
  Model<Item> m;
  m.def.name = "items";
  m.fields.push_back({{"id", "varchar(64)", true, ""}, &Item::Id, "id"});
  m.fields.push_back({{"name", "text", false, ""}, &Item::Name, "name"});
  m.fields.push_back({{"count", "integer", false, ""}, &Item::Count, "count"});
  if (withFlag) m.fields.push_back({{"flag", "numeric", false, ""}, &Item::Flag, "flag"});
  for (const auto& f : m.fields) m.def.columns.push_back(f.col);
  if (withIndex) m.def.indexes.push_back({"idx_items_count", {"count"}, false});
  return m;
}

class Recorder : public SqlHook {
 public:
  // Copies the text, so that what is recorded does not depend on how long the trace lives.
  void OnStatement(const StatementTrace& t) override { traces.push_back({std::string(t.sql), t.rows, t.err != nullptr}); }
  struct Seen {
    std::string sql;
    int64_t rows;
    bool failed;
  };
  std::vector<Seen> traces;
};

class SqliteLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Conn::Open(":memory:", MemoryOptions());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `conn`
    // without a null check.
    ASSERT_TRUE(c) << errs::Text(c.error());
    conn = std::move(*c);
  }
  // Ordered by id and, with -1, without a limit, so callers can index into the result.
  std::vector<Item> All(const Model<Item>& m) {
    auto rows = Find(*conn, m, "items", {}, Page{"id", -1, 0});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<Item>{};
  }
  std::unique_ptr<Conn> conn;
};

TEST_F(SqliteLayer, MakeTableCreatesThenAddsMissingColumnsAndIndexes) {
  auto older = ItemModel(false, false);
  ASSERT_EQ(MakeTable(*conn, older.def), nullptr);
  // Written while the table has no flag column, so that the later MakeTable has an existing row to
  // preserve.
  ASSERT_EQ(Insert(*conn, older, "items", Item{"a", "x", 1, false}), nullptr);

  auto current = ItemModel();
  ASSERT_EQ(MakeTable(*conn, current.def), nullptr);
  auto cols = TableColumns(*conn, "items");
  ASSERT_TRUE(cols);
  // SQLite appends an added column at the end; the order equals that of the model because flag is
  // its last field.
  EXPECT_EQ(*cols, (std::vector<std::string>{"id", "name", "count", "flag"}));
  EXPECT_EQ(QueryInt(*conn, "SELECT count(*) FROM sqlite_master WHERE name='idx_items_count'", {}).value(), 1);
  // The old row survives; a second pass changes nothing.
  ASSERT_EQ(MakeTable(*conn, current.def), nullptr);
  EXPECT_EQ(All(current).size(), 1u);
}

TEST_F(SqliteLayer, BatchedInsertIsAllOrNothingAcrossStatements) {
  auto m = ItemModel();
  ASSERT_EQ(MakeTable(*conn, m.def), nullptr);
  std::vector<Item> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({"id" + std::to_string(i), "n", i, i % 2 == 0});
  rows.push_back(rows[2]);  // duplicate key in the last statement
  // With at most 3 rows per statement, 11 rows need at least four statements. The earlier ones
  // have already succeeded when the repeated id2 fails, so they must be undone too.
  auto err = InsertRows(*conn, m, "items", std::span<const Item>(rows), false, 3);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(IsConstraintViolation(err));
  EXPECT_TRUE(All(m).empty());

  rows.pop_back();
  ASSERT_EQ(InsertRows(*conn, m, "items", std::span<const Item>(rows), false, 3), nullptr);
  auto back = All(m);
  ASSERT_EQ(back.size(), 10u);
  EXPECT_EQ(back[4].Count, 4);
  EXPECT_TRUE(back[4].Flag);
  EXPECT_FALSE(conn->InTransaction());
}

TEST_F(SqliteLayer, TransactionRollsBackOnErrorAndOnException) {
  auto m = ItemModel();
  ASSERT_EQ(MakeTable(*conn, m.def), nullptr);
  // The callback's result decides: null commits, while an error rolls back and is returned to the
  // caller. An exception also rolls back and then travels on.
  auto err = InTransaction(*conn, [&](Conn& c) -> errs::Error {
    EXPECT_EQ(Insert(c, m, "items", Item{"a", "", 0, false}), nullptr);
    return errs::New("stop");
  });
  EXPECT_EQ(errs::Text(err), "stop");
  EXPECT_THROW((void)InTransaction(*conn,
                                   [&](Conn& c) -> errs::Error {
                                     EXPECT_EQ(Insert(c, m, "items", Item{"b", "", 0, false}), nullptr);
                                     throw std::runtime_error("boom");
                                   }),
               std::runtime_error);
  EXPECT_TRUE(All(m).empty());
  EXPECT_FALSE(conn->InTransaction());
  // Shows that the connection can still commit after both failures.
  ASSERT_EQ(InTransaction(*conn, [&](Conn& c) { return Insert(c, m, "items", Item{"c", "", 0, false}); }), nullptr);
  EXPECT_EQ(All(m).size(), 1u);
}

TEST_F(SqliteLayer, UpdateNonZeroSaveCountAndInForms) {
  auto m = ItemModel();
  ASSERT_EQ(MakeTable(*conn, m.def), nullptr);
  ASSERT_EQ(Insert(*conn, m, "items", Item{"a", "first", 5, true}), nullptr);
  ASSERT_EQ(Insert(*conn, m, "items", Item{"b", "second", 7, true}), nullptr);

  // Zero fields keep what is stored.
  auto n = UpdateNonZero(*conn, m, "items", Item{"a", "renamed", 0, false}, Where().And("id = ?", {std::string("a")}));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  auto a = First(*conn, m, "items", Where().And("id = ?", {std::string("a")}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Name, "renamed");
  // Count 0 and Flag false count as not given, so this call cannot set a field to zero; Save can.
  EXPECT_EQ(a->Count, 5);
  EXPECT_TRUE(a->Flag);

  // Save writes the whole row, zeros included.
  ASSERT_EQ(Save(*conn, m, "items", Item{"a", "", 0, false}), nullptr);
  a = First(*conn, m, "items", Where().And("id = ?", {std::string("a")}));
  EXPECT_EQ(a->Count, 0);
  EXPECT_FALSE(a->Flag);
  // No row has this key yet, so Save inserts one and two rows become three.
  ASSERT_EQ(Save(*conn, m, "items", Item{"c", "new", 1, false}), nullptr);
  EXPECT_EQ(Count(*conn, "items", {}).value(), 3);

  EXPECT_EQ(Count(*conn, "items", In("id", std::vector<std::string>{"a", "c", "zz"})).value(), 2);
  // An empty list matches no row; dropping the condition instead would match all three.
  EXPECT_EQ(Count(*conn, "items", In("id", std::vector<std::string>{})).value(), 0);
  // The values are compared as pairs: (b, 7) is stored, but c has count 1, so (c, 9) finds nothing
  // and the result is 1.
  EXPECT_EQ(Count(*conn, "items", RowIn({"id", "count"}, {{std::string("b"), int64_t(7)}, {std::string("c"), int64_t(9)}}))
                .value(),
            1);
  EXPECT_EQ(Count(*conn, "items", RowIn({"id", "count"}, {})).value(), 0);

  EXPECT_TRUE(IsNotFound(First(*conn, m, "items", Where().And("id = ?", {std::string("none")})).error()));
  EXPECT_TRUE(errs::Is(ErrNotFound(), errs::ErrRecordNotFound()));

  // A column name is part of the SQL text and cannot be bound like a value, so this one must make
  // the call fail. The unchanged count shows that the table is still there.
  auto bad = UpdateColumns(*conn, m, "items", {{"name; DROP TABLE items", Value(std::string("x"))}}, {});
  EXPECT_FALSE(bad);
  EXPECT_EQ(Count(*conn, "items", {}).value(), 3);
}

TEST_F(SqliteLayer, HookSeesPlaceholdersNeverValuesAndStatementsAreCached) {
  auto hook = std::make_shared<Recorder>();
  conn->SetHook(hook);
  auto m = ItemModel();
  ASSERT_EQ(MakeTable(*conn, m.def), nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Insert(*conn, m, "items", Item{"secret-" + std::to_string(i), "pw", 0, false}), nullptr);
  size_t cached = conn->CachedStatements();
  for (int i = 0; i < 3; ++i) (void)Find(*conn, m, "items", Where().And("id = ?", {std::string("secret-1")}));
  // The id is bound and not written into the text, so three searches add a single cached
  // statement.
  EXPECT_EQ(conn->CachedStatements(), cached + 1);
  (void)conn->Exec("INSERT INTO items (id) VALUES (?)", {std::string("secret-0")});  // duplicate: fails

  ASSERT_FALSE(hook->traces.empty());
  for (const auto& t : hook->traces) EXPECT_EQ(t.sql.find("secret"), std::string::npos) << t.sql;
  EXPECT_TRUE(hook->traces.back().failed);
  // Without this flag the row check below would pass even if no SELECT had been recorded.
  bool sawSelect = false;
  for (const auto& t : hook->traces)
    if (t.sql.rfind("SELECT `id`", 0) == 0) {
      sawSelect = true;
      EXPECT_EQ(t.rows, 1);
    }
  EXPECT_TRUE(sawSelect);

  // The same statement used while its cached copy is busy gets a private one.
  auto outer = conn->Prepare("SELECT id FROM items ORDER BY id");
  ASSERT_TRUE(outer);
  // Stepping leaves `outer` on its first row and its statement busy. If the second Prepare handed
  // out the same statement, the two would move one shared cursor.
  ASSERT_TRUE(outer->Step().value());
  auto inner = conn->Prepare("SELECT id FROM items ORDER BY id");
  ASSERT_TRUE(inner);
  ASSERT_TRUE(inner->Step().value());
  EXPECT_EQ(outer->CurrentRow().Text(0), inner->CurrentRow().Text(0));
}

// Batches of any length are cut into a few statement sizes, each within the variable limit.
TEST(InsertChunks, FewSizesWithinTheLimit) {
  // A case holds the rows, the values per row, the variable limit, the largest chunk (0 for the
  // default) and the expected chunks. For 100 rows of 25 values, 2048 / 25 = 81 goes down to the
  // power of two 64, and the remaining 36 rows become 32 and 4. With limit 7 and width 3, only 7 /
  // 3 = 2 rows fit.
  struct Case {
    size_t rows, width, limit, max;
    std::vector<size_t> want;
  } cases[] = {
      {1, 25, 250000, 0, {1}},
      {100, 25, 250000, 0, {64, 32, 4}},        // 2048 values per statement at most: 64 rows of 25
      {200, 25, 250000, 0, {64, 64, 64, 8}},
      {450, 40, 250000, 200, {200, 200, 32, 16, 2}},  // a given largest size that is no power of two
      {10, 3, 7, 0, {2, 2, 2, 2, 2}},           // the variable limit wins
      {5, 10, 4, 0, {1, 1, 1, 1, 1}},           // wider than the limit: one row each (SQLite refuses it)
      {0, 25, 250000, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.width));
    auto got = InsertChunks(c.rows, c.width, c.limit, c.max);
    EXPECT_EQ(got, c.want);
  }
  // From 1 to 1000 rows only seven chunk sizes occur, so inserts into one table with the same
  // columns need no more than seven texts.
  std::set<size_t> sizes;
  for (size_t rows = 1; rows <= 1000; ++rows)
    for (size_t n : InsertChunks(rows, 25, 250000)) sizes.insert(n);
  EXPECT_EQ(sizes, (std::set<size_t>{1, 2, 4, 8, 16, 32, 64}));
}

TEST(PaddedListLength, PowersOfTwoUpTo512) {
  std::set<size_t> lengths;
  for (size_t n = 1; n <= 512; ++n) {
    size_t padded = PaddedListLength(n);
    EXPECT_GE(padded, n);
    lengths.insert(padded);
  }
  // The ten lengths are 1, 2, 4 and so on up to 512, so a list of 5 is padded to 8. Longer lists
  // keep their own length, as 513 does.
  EXPECT_EQ(lengths.size(), 10u);
  EXPECT_EQ(PaddedListLength(0), 0u);
  EXPECT_EQ(PaddedListLength(513), 513u);
}

// The cache keeps the most recently used statements within its bounds, never a statement in use
// and never one above the size limit.
TEST_F(SqliteLayer, StatementCacheStaysWithinItsBounds) {
  // Room for three statements, so that a few different texts are enough to force some out.
  conn->SetCacheLimits({3, 1u << 20, 64u << 10});
  auto held = conn->Prepare("SELECT 1");
  ASSERT_TRUE(held);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(QueryInt(*conn, "SELECT " + std::to_string(i + 100), {}).value(), i + 100);
  EXPECT_LE(conn->CachedStatements(), 3u);
  // The statement in use was kept and still runs.
  ASSERT_TRUE(held->Step().value());
  EXPECT_EQ(held->CurrentRow().Int(0), 1);
  // Assigning an empty Stmt gives the held statement back, so it no longer counts as in use.
  held = Stmt();

  // The least recently used statement goes first: a statement taken from the cache has run before.
  auto runsBefore = [&](const std::string& sql) {
    auto st = conn->Prepare(sql);
    EXPECT_TRUE(st);
    // Read before the Step below, so 0 means a newly prepared statement and a higher number a
    // cached one that has run that often. The last argument 0 leaves the counter as it is.
    int runs = sqlite3_stmt_status(st->get(), SQLITE_STMTSTATUS_RUN, 0);
    EXPECT_TRUE(st->Step());
    return runs;
  };
  // a, b and c fill the three places, the second a makes it the most recent, and d then pushes out
  // b. So a comes back with 2 runs and b with none.
  for (const char* sql : {"SELECT 'a'", "SELECT 'b'", "SELECT 'c'", "SELECT 'a'", "SELECT 'd'"}) runsBefore(sql);
  EXPECT_EQ(runsBefore("SELECT 'a'"), 2);
  EXPECT_EQ(runsBefore("SELECT 'b'"), 0);

  // The 3000 placeholders push this statement above the size limit: it still runs, but is not
  // kept.
  std::string big = "SELECT 42 WHERE 1 IN (?";
  for (int i = 1; i < 3000; ++i) big += ",?";
  big += ")";
  const size_t cached = conn->CachedStatements();
  ASSERT_EQ(QueryInt(*conn, big, Values(3000, Value(int64_t(1)))).value(), 42);
  EXPECT_EQ(conn->CachedStatements(), cached);
  // The count alone would not prove this: in a full cache, keeping the big statement and dropping
  // another leaves the count unchanged.
  EXPECT_LT(conn->StatementMemory(), 64u << 10);
}

}  // namespace
}  // namespace pc::sqlite
