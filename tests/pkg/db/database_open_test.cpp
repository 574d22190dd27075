/*
 * Drives the opening of a store end to end on real files. The opening tests prepare a folder, call
 * NewDataBase on it, and then judge the result mostly by reading the file back over a separate
 * SQLite connection or as raw bytes, so the checks rest on what reached the disk. They cover a new
 * folder, an older file, and openings that must fail without changing what was there. The last
 * test opens no file and checks how a space is chosen and stamped on rows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "db_test_support.h"
#include "pkg/db/model_struct/all_tables.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using testing::FreshDir;

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The expected names come from the registered definitions, so a new table needs no edit here, only
// in the fixed count checked below.
std::vector<std::string> ModelTableNames() {
  std::vector<std::string> names;
  for (const auto* def : model_struct::ModelTables()) names.push_back(def->name);
  return Sorted(names);
}

// Rows of a table as "a|b|c" texts, straight from the file.
std::vector<std::string> Dump(const std::string& path, const std::string& sql) {
  // A connection of its own sees only committed data, whatever the store under test holds in
  // memory.
  auto c = sqlite::Conn::Open(path, sqlite::OpenOptions{});
  EXPECT_TRUE(c);
  std::vector<std::string> out;
  (void)(*c)->Query(sql, {}, [&](const sqlite::Row& r) -> errs::Error {
    std::string line;
    // Columns after the first get a leading bar, so a version row of 3.8.0 and 0 reads "3.8.0|0".
    for (int i = 0; i < r.Count(); ++i) line += (i ? "|" : "") + (r.IsBlob(i) ? r.Bytes(i) : r.Text(i));
    out.push_back(line);
    return nullptr;
  });
  return out;
}

TEST(DataBaseOpen, FreshFileHasModelTablesVersionRowAndMarker) {
  // FreshDir only deletes and names the folder, so neither level exists yet and the open has to
  // create both.
  auto dir = FreshDir("fresh") / "nested";
  auto [db, err] = NewDataBase(nullptr, "u1", dir.string(), 3);
  ASSERT_EQ(err, nullptr) << errs::Text(err);
  const auto path = db->dbPath();
  EXPECT_EQ(path, (dir / "Ombrix_v32.db").string());

  auto tables = db->GetExistTables(nullptr);
  ASSERT_TRUE(tables);
  EXPECT_EQ(Sorted(*tables), ModelTableNames());
  // The comparison above would still pass if a definition fell out of the list and so out of the
  // file as well; the fixed count catches that.
  EXPECT_EQ(ModelTableNames().size(), 15u);
  for (const auto& t : *tables) EXPECT_TRUE(db->tableChecker().HasTable(t));
  EXPECT_FALSE(db->tableChecker().HasTable("msg_conv_type_101"));

  EXPECT_EQ(Dump(path, "SELECT version, installed FROM local_app_sdk_version"), std::vector<std::string>{"3.8.0|0"});
  EXPECT_EQ(Dump(path, "SELECT * FROM local_sync_version"),
            std::vector<std::string>{"self_cmd_sync|u1|device_fresh|0|0|null"});
  ASSERT_TRUE(db->GetAppSDKVersion(nullptr));
  EXPECT_EQ(db->GetAppSDKVersion(nullptr)->Version, "3.8.0");

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600, readable and
  // writable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Dump(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  ASSERT_EQ(db->Close(nullptr), nullptr);

  // A second open changes nothing: no second marker, no schema change.
  auto schema = Dump(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  auto [again, err2] = NewDataBase(nullptr, "u1", dir.string(), 3);
  ASSERT_EQ(err2, nullptr) << errs::Text(err2);
  ASSERT_EQ(again->Close(nullptr), nullptr);
  // The full CREATE texts are compared, so an altered column or index shows up too; sorting by
  // name keeps the two lists comparable.
  EXPECT_EQ(Dump(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(Dump(path, "SELECT count(*) FROM local_sync_version"), std::vector<std::string>{"1"});
}

TEST(DataBaseOpen, OlderVersionIsBroughtInLineWithoutMarker) {
  auto dir = FreshDir("older");
  std::filesystem::create_directories(dir);
  // This must be the name NewDataBase itself uses, or it would create a fresh file beside this one
  // and nothing would be upgraded.
  const auto path = (dir / "Ombrix_v32.db").string();
  {
    // A file of an earlier version: the version row, and a conversations table missing most columns.
    auto c = sqlite::Conn::Open(path, sqlite::OpenOptions{});
    ASSERT_TRUE(c);
    ASSERT_EQ((*c)->ExecScript("CREATE TABLE local_app_sdk_version (version varchar(255), installed numeric, "
                               "PRIMARY KEY (version));"
                               "INSERT INTO local_app_sdk_version VALUES ('3.7.0', 0);"
                               "CREATE TABLE local_conversations_v2 (space_id varchar(64), conv_id char(128), "
                               "conv_type integer, show_name varchar(255), PRIMARY KEY (space_id, conv_id, conv_type));"
                               "INSERT INTO local_conversations_v2 VALUES ('main', 'c1', 100, 'kept');"),
              nullptr);
  }
  auto [db, err] = NewDataBase(nullptr, "u1", dir.string(), 3);
  ASSERT_EQ(err, nullptr) << errs::Text(err);
  ASSERT_EQ(db->Close(nullptr), nullptr);
  // One entry means the 3.7.0 row was replaced; a new row added beside it would give two.
  EXPECT_EQ(Dump(path, "SELECT version, installed FROM local_app_sdk_version"), std::vector<std::string>{"3.8.0|0"});
  // A count of 0 shows two things: the table was created, since a missing one would return no row,
  // and no marker was written to it.
  EXPECT_EQ(Dump(path, "SELECT count(*) FROM local_sync_version"), std::vector<std::string>{"0"});
  // The old row keeps its name, and the column its table lacked now exists and reads as empty
  // text, hence "kept|".
  EXPECT_EQ(Dump(path, "SELECT show_name, local_draft_text_time FROM local_conversations_v2"),
            std::vector<std::string>{"kept|"});
  auto names = Dump(path, "SELECT name FROM sqlite_master WHERE type='table'");
  EXPECT_EQ(Sorted(names), ModelTableNames());
  EXPECT_EQ(Dump(path, "SELECT count(*) FROM sqlite_master WHERE name='idx_v2_last_msg_send_time'"),
            std::vector<std::string>{"1"});
}

TEST(DataBaseOpen, EmptyUidFailsAndTouchesNothing) {
  auto dir = FreshDir("nouid");
  auto [db, err] = NewDataBase(nullptr, "", dir.string(), 3);
  ASSERT_NE(err, nullptr);
  // Unwrapping one layer leaves the bare cause, while the full text also names the folder.
  EXPECT_EQ(errs::Text(errs::Unwrap(err)), "no uid");
  EXPECT_NE(errs::Text(err).find("initDB failed " + dir.string()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// A regular file at the folder's path makes the open fail whatever rights the test runs with, as
// permission bits would not.
TEST(DataBaseOpen, OpenFailureIsWrapped) {
  auto dir = FreshDir("blocked");
  std::filesystem::create_directories(dir.parent_path());
  { std::ofstream(dir.string()) << "a file where the directory should be"; }
  auto [db, err] = NewDataBase(nullptr, "u1", dir.string(), 3);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("open db failed"), std::string::npos);
  EXPECT_NE(errs::Text(err).find("initDB failed " + dir.string()), std::string::npos);
}

// Reads the named file alone; a journal or WAL file beside it is not part of the comparison.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that is no database, or whose schema page is damaged, is refused with SQLite's reason and
// left byte for byte as it was.
TEST(DataBaseOpen, CorruptFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
  } cases[] = {
      {"not a database", [](const std::string& path) { std::ofstream(path) << std::string(8192, 'x'); }},
      {"damaged schema page",
       [](const std::string& path) {
         {
           auto c = sqlite::Conn::Open(path, sqlite::OpenOptions{});
           ASSERT_TRUE(c);
           // The journal mode is switched first so that the table lands in the main file, where
           // the damage is done, and not in a WAL file.
           ASSERT_EQ((*c)->ExecScript("PRAGMA journal_mode=DELETE; CREATE TABLE t (a); INSERT INTO t VALUES (1);"),
                     nullptr);
         }
         // Opening for both reading and writing keeps the existing content; writing alone would
         // truncate the file.
         std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
         // SQLite's file header fills the first 100 bytes. Leaving it intact and overwriting bytes
         // 100 to 299 keeps the file recognisable as a database whose schema page cannot be read.
         f.seekp(100);
         f << std::string(200, '\xff');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first letter of the case name picks the folder: "not a database" gives corrupt_text, the
    // other case corrupt_schema.
    auto dir = FreshDir(std::string("corrupt_") + (c.name[0] == 'n' ? "text" : "schema"));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "Ombrix_v32.db").string();
    c.damage(path);
    const auto before = FileBytes(path);
    auto [db, err] = NewDataBase(nullptr, "u1", dir.string(), 3);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(errs::Text(err).find("initDB failed " + dir.string()), std::string::npos) << errs::Text(err);
    const auto text = errs::Text(err);
    EXPECT_TRUE(text.find("file is not a database") != std::string::npos ||
                text.find("malformed") != std::string::npos)
        << text;
    // A failed open still hands back an object, and closing it must succeed. The bytes are
    // compared only afterwards, so a write made while closing would be noticed too.
    EXPECT_EQ(db->Close(nullptr), nullptr);
    EXPECT_EQ(FileBytes(path), before);
  }
}

// A file another connection holds locked is refused once the busy wait is over, unchanged, and
// opens as soon as the lock is released.
TEST(DataBaseOpen, LockedFileIsRefusedUnchangedAndOpensOnceReleased) {
  auto dir = FreshDir("locked");
  {
    // A complete first open leaves a current store, so the later refusal comes from the lock and
    // not from a missing or outdated schema.
    auto [db, err] = NewDataBase(nullptr, "u1", dir.string(), 3);
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    ASSERT_EQ(db->Close(nullptr), nullptr);
  }
  const auto path = (dir / "Ombrix_v32.db").string();
  auto holder = sqlite::Conn::Open(path, sqlite::OpenOptions{});
  ASSERT_TRUE(holder);
  // The lock lasts until the ROLLBACK below, so this connection has to stay open across the
  // refused attempt.
  ASSERT_EQ((*holder)->ExecScript("BEGIN EXCLUSIVE"), nullptr);
  const auto before = FileBytes(path);

  auto [locked, err] = NewDataBase(nullptr, "u1", dir.string(), 3);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("database is locked"), std::string::npos) << errs::Text(err);
  EXPECT_NE(errs::Text(err).find("initDB failed " + dir.string()), std::string::npos);
  EXPECT_EQ(locked->Close(nullptr), nullptr);
  EXPECT_EQ(FileBytes(path), before);

  ASSERT_EQ((*holder)->ExecScript("ROLLBACK"), nullptr);
  auto [db, err2] = NewDataBase(nullptr, "u1", dir.string(), 3);
  ASSERT_EQ(err2, nullptr) << errs::Text(err2);
  EXPECT_EQ(db->GetAppSDKVersion(nullptr)->Version, "3.8.0");
  EXPECT_EQ(db->Close(nullptr), nullptr);
}

TEST(DataBaseSpace, SpaceRules) {
  // Installs the function that reads the space bound to a context; the expectations for s1 below
  // depend on it.
  testing::InstallResolver();
  DataBase db("u1", "/nonexistent");
  EXPECT_EQ(db.CurrentSpace(), "main");
  // A blank id counts as none and falls back to "main", while " s2 " below is stored trimmed.
  db.SetSpaceId("  ");
  EXPECT_EQ(db.CurrentSpace(), "main");
  EXPECT_EQ(db.StoredSpace(), "main");
  db.SetSpaceId(" s2 ");
  EXPECT_EQ(db.StoredSpace(), "s2");

  db.SetSpaceId("main");
  Ctx s1 = testing::CtxBoundTo("s1");
  // The space bound to the context wins over the stored one, which applies when there is no
  // context.
  EXPECT_EQ(db.spaceOf(s1), "s1");
  EXPECT_EQ(db.spaceOf(nullptr), "main");
  auto w = db.spaceDB(s1);
  // The space travels as a bound argument and is not spliced into the SQL text.
  EXPECT_EQ(w.sql, "space_id = ?");
  EXPECT_EQ(w.args, sqlite::Values{std::string("s1")});
  EXPECT_EQ(db.spaceDB(nullptr).args, sqlite::Values{std::string("main")});

  LocalConversation memo;
  // Type 200 belongs to "main" whatever else is given: both the preset "other" and the context's
  // s1 are overridden.
  memo.ConvType = 200;
  memo.SpaceId = "other";
  db.stampConv(s1, &memo);
  EXPECT_EQ(memo.SpaceId, "main");
  LocalConversation single;
  single.ConvType = 100;
  // For type 100 a blank space is filled from the context, while a space already named, such as s9
  // below, is kept.
  single.SpaceId = "  ";
  db.stampConv(s1, &single);
  EXPECT_EQ(single.SpaceId, "s1");
  LocalConversation named;
  named.ConvType = 100;
  named.SpaceId = "s9";
  db.stampConv(s1, &named);
  EXPECT_EQ(named.SpaceId, "s9");
  // A null row must be tolerated; getting past this call is the whole check.
  db.stampConv(s1, nullptr);

  LocalRelationAccount acc;
  db.stampRelation(s1, &acc);
  EXPECT_EQ(acc.SpaceId, "s1");

  // The two unread counter calls report success even though this store was never opened, unlike
  // the conversation listing below, which fails with "db not open".
  EXPECT_EQ(db.IncrConversationUnreadCount(nullptr, "c", 100), nullptr);
  EXPECT_EQ(db.DecrConversationUnreadCount(nullptr, "c", 100, 3), nullptr);
  EXPECT_EQ(errs::Text(db.InitDB(nullptr, "a", "b")), "implement me");
  EXPECT_NE(errs::Text(db.GetAllConversations(nullptr).error()).find("db not open"), std::string::npos);
}

}  // namespace
}  // namespace pc::db
