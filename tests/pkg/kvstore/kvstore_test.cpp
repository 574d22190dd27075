/*
 * Opens real LevelDB stores under a temporary root and checks how the process-wide current store
 * is created, repaired, refused, replaced and closed. GenSharedKvStore takes a base directory,
 * opens the "kvst" folder below it and makes the result current; Current and CloseCurrent work on
 * that shared state. LevelDB lets only one handle hold a folder, so a test must close the store
 * before it damages files, reads them raw or opens the same folder again. Health checks run
 * through the entry kHealthKey, whose expected value is kHealthValue.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include "pkg/kvstore/store.h"
#include "store_lock_holder.h"

namespace pc::kvstore {
namespace {

namespace fs = std::filesystem;

class KvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/pc-kvstore-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The layout the client environment gives for baseDir B and environment type 2.
    kvDir_ = root_ / "prod" / "app_shared" / "_kvst_";
  }
  void TearDown() override {
    // The current store belongs to the process and not to the fixture, so without this it would
    // stay open on deleted files and still be current in the next test.
    CloseCurrent();
    fs::remove_all(root_);
  }

  fs::path Folder() const { return kvDir_ / "kvst"; }

  // Reads a key straight from the folder, bypassing the process-wide store.
  std::optional<std::string> RawGet(const std::string& key) {
    // The current store holds the LevelDB lock, so the direct open below would fail while it is
    // open. Callers must fetch Current() again after this.
    CloseCurrent();
    leveldb::DB* db = nullptr;
    leveldb::Options o;
    // create_if_missing is off by default, so a folder that was never created makes this fail
    // instead of yielding an empty database.
    EXPECT_TRUE(leveldb::DB::Open(o, Folder().string(), &db).ok());
    if (!db) return std::nullopt;
    std::string v;
    auto s = db->Get(leveldb::ReadOptions(), key, &v);
    // Deleting the handle releases the folder lock, which lets the test call GenSharedKvStore
    // again. It happens before the status check so that a missing key releases it too.
    delete db;
    if (!s.ok()) return std::nullopt;
    return v;
  }

  void RawPut(const std::string& key, const std::string& value) {
    // Closes the current store for the same reason as RawGet, and leaves no store current on
    // return.
    CloseCurrent();
    leveldb::DB* db = nullptr;
    leveldb::Options o;
    ASSERT_TRUE(leveldb::DB::Open(o, Folder().string(), &db).ok());
    ASSERT_TRUE(db->Put(leveldb::WriteOptions(), key, value).ok());
    delete db;
  }

  fs::path root_;
  fs::path kvDir_;
};

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link would show its own mode and not that of
  // its target. The mask drops the file type bits: 0100600 for a regular file becomes 0600.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST_F(KvStoreTest, FreshOpenCreatesPrivateFolderWithHealthEntryAndReopenKeepsIt) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  ASSERT_TRUE(Current());
  EXPECT_EQ(Current()->path(), Folder().string());
  ASSERT_EQ(Current()->Put("k", "v"), nullptr);

  EXPECT_EQ(ModeOf(Folder()), 0700u);
  EXPECT_EQ(ModeOf(kvDir_), 0700u);
  for (const auto& e : fs::directory_iterator(Folder())) {
    EXPECT_EQ(ModeOf(e.path()), 0600u) << e.path();
  }
  // RawGet closes the current store as a side effect, which is what allows the reopen below;
  // without it the second open would be refused by the lock.
  EXPECT_EQ(RawGet(std::string(kHealthKey)), std::string(kHealthValue));

  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  EXPECT_EQ(Current()->Get("k").value_or("<missing>"), "v");
}

TEST_F(KvStoreTest, WrongHealthValueResetsTheStoreOnce) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  ASSERT_EQ(Current()->Put("k", "v"), nullptr);
  RawPut(std::string(kHealthKey), "something else");

  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  // The loss of an unrelated key shows that the whole store was emptied, not just the health entry
  // rewritten. The health value is then expected back in place.
  auto gone = Current()->Get("k");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsNotFound(gone.error()));
  EXPECT_EQ(Current()->Get(kHealthKey).value_or(""), kHealthValue);
}

// Pairs a label for the failure trace with a function that harms one kind of LevelDB file. The
// folder must be closed when apply runs.
struct Damage {
  const char* name;
  void (*apply)(const fs::path& folder);
};

// LevelDB finds its manifest through CURRENT, so this blocks a normal open while logs and tables
// keep their data.
void DamageCurrent(const fs::path& folder) {
  std::ofstream(folder / "CURRENT", std::ios::trunc) << "MANIFEST-999999";  // no newline, missing file
}

void DamageManifest(const fs::path& folder) {
  // Logs and tables are left alone, so the entries can still be recovered from them although the
  // manifest no longer lists anything readable.
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("MANIFEST-")) {
      std::ofstream(e.path(), std::ios::trunc | std::ios::binary) << std::string(64, '\x5a');
    }
  }
}

TEST_F(KvStoreTest, DamagedCurrentOrManifestIsRepairedKeepingData) {
  for (const Damage& d : {Damage{"CURRENT", DamageCurrent}, Damage{"MANIFEST", DamageManifest}}) {
    SCOPED_TRACE(d.name);
    // Each round starts from an empty folder, so a "kept" entry from the CURRENT round cannot make
    // the MANIFEST round pass.
    fs::remove_all(Folder());
    ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
    ASSERT_EQ(Current()->Put("kept", "yes"), nullptr);
    // Closing releases the lock and the file handles; otherwise the next GenSharedKvStore would be
    // refused for the lock and never reach the damaged file.
    CloseCurrent();
    d.apply(Folder());

    ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
    EXPECT_EQ(Current()->Get("kept").value_or("<missing>"), "yes");
    EXPECT_EQ(Current()->Get(kHealthKey).value_or(""), kHealthValue);
    CloseCurrent();
  }
}

// Writes `key` and closes, then opens once more so the log is compacted into a table file.
std::vector<fs::path> TablesHolding(const fs::path& kvDir, const fs::path& folder, const std::string& key) {
  EXPECT_EQ(GenSharedKvStore(kvDir.string()), nullptr);
  EXPECT_EQ(Current()->Put(key, "v"), nullptr);
  CloseCurrent();
  EXPECT_EQ(GenSharedKvStore(kvDir.string()), nullptr);
  // Leaves the folder closed, so that the caller may overwrite the tables and open it again.
  CloseCurrent();
  std::vector<fs::path> tables;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".ldb") tables.push_back(e.path());
  }
  return tables;
}

TEST_F(KvStoreTest, TableCorruptionFoundByTheHealthReadIsRepairedAndTheStoreWorksAgain) {
  auto tables = TablesHolding(kvDir_, Folder(), "lost");
  ASSERT_FALSE(tables.empty());
  // Junk at least as long as the table, so its reader finds no table format rather than a short file.
  for (const auto& t : tables) {
    const std::string junk(fs::file_size(t) + 4096, '\x5a');
    std::ofstream(t, std::ios::trunc | std::ios::binary) << junk;
  }

  errs::Error err = GenSharedKvStore(kvDir_.string());
  ASSERT_EQ(err, nullptr) << errs::Text(err);
  ASSERT_NE(Current(), nullptr);
  // The key "lost" is deliberately not asked for: only a valid health entry and working writes are
  // required after table corruption.
  EXPECT_EQ(Current()->Get(kHealthKey).value_or(""), kHealthValue);
  ASSERT_EQ(Current()->Put("after", "yes"), nullptr);
  CloseCurrent();

  // The mended folder stays sound across a restart.
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  EXPECT_EQ(Current()->Get("after").value_or("<missing>"), "yes");
}

TEST_F(KvStoreTest, AStoreFailingItsHealthReadOtherwiseIsNeverMadeCurrentNorEmptied) {
  auto tables = TablesHolding(kvDir_, Folder(), "kept");
  ASSERT_FALSE(tables.empty());
  // A table shorter than the store recorded reads as an I/O failure, not as corruption.
  for (const auto& t : tables) fs::resize_file(t, 16);

  errs::Error err = GenSharedKvStore(kvDir_.string());
  // Corruption leads to a repair, but another read failure must come back as an error, with no
  // current store and the table files still in place.
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(Current(), nullptr) << errs::Text(err);
  for (const auto& t : tables) EXPECT_TRUE(fs::exists(t)) << t;
}

TEST_F(KvStoreTest, OpenWithoutMakingCurrentAndSwitchingClosesTheReplacedStore) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  // Keeps a reference to the first store, so its state can still be inspected after it has been
  // replaced.
  auto first = Current();

  auto other = OpenSharedKvStore((root_ / "other").string());
  ASSERT_TRUE(other) << errs::Text(other.error());
  EXPECT_EQ(Current(), first);
  EXPECT_EQ((*other)->Get(kHealthKey).value_or(""), kHealthValue);

  MakeCurrent(*other);
  EXPECT_EQ(Current(), *other);
  // The store is closed although `first` still refers to it, so replacement closes it explicitly
  // and does not wait for the last reference to go.
  EXPECT_FALSE(first->IsOpen());
  MakeCurrent(*other);  // the same store again stays open
  EXPECT_TRUE((*other)->IsOpen());
  EXPECT_EQ(CheckHealth(**other), nullptr);
}

TEST_F(KvStoreTest, FolderHeldByAnotherProcessIsRefusedUntouchedAndTheCurrentStoreStays) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  auto first = Current();
  ASSERT_EQ(first->Put("k", "v"), nullptr);

  const fs::path otherDir = root_ / "other";
  {
    // Creates the second folder with one entry and closes it again, so the lock is free for the
    // holder below.
    auto other = OpenSharedKvStore(otherDir.string());
    ASSERT_TRUE(other) << errs::Text(other.error());
    ASSERT_EQ((*other)->Put("theirs", "x"), nullptr);
    (*other)->Close();
  }
  test_support::StoreLockHolder holder(otherDir / "kvst");
  ASSERT_TRUE(holder.held());

  // The new folder must open before the old store is given up: on this failure `first` is still
  // current and still answers reads.
  errs::Error err = GenSharedKvStore(otherDir.string());
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(errs::Text(err).starts_with("open kvstore: ")) << errs::Text(err);
  EXPECT_NE(errs::Text(err).find("LOCK"), std::string::npos) << errs::Text(err);
  EXPECT_EQ(Current(), first);
  EXPECT_EQ(first->Get("k").value_or("<missing>"), "v");

  holder.Release();
  ASSERT_EQ(GenSharedKvStore(otherDir.string()), nullptr);
  EXPECT_EQ(Current()->Get("theirs").value_or("<missing>"), "x");  // the refusal removed nothing
  EXPECT_FALSE(first->IsOpen());
}

TEST_F(KvStoreTest, SecondOpenWhileOpenIsRefusedAndLeavesTheFolderAlone) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  auto first = Current();
  ASSERT_EQ(first->Put("k", "v"), nullptr);

  // Asking for the folder that is already open is an error, not a silent success, and the open
  // store keeps serving.
  errs::Error err = GenSharedKvStore(kvDir_.string());
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(errs::Text(err).starts_with("open kvstore: ")) << errs::Text(err);
  EXPECT_NE(errs::Text(err).find("LOCK"), std::string::npos) << errs::Text(err);
  EXPECT_EQ(Current(), first);
  EXPECT_EQ(first->Get("k").value_or("<missing>"), "v");
}

TEST_F(KvStoreTest, EmptyOrRelativeDirectoryIsRefusedWithoutTouchingTheWorkingDirectory) {
  const fs::path cwd = fs::current_path();
  // Moves into the temporary root so that a directory wrongly resolved against the working
  // directory would show up there: "" and "." as root_/kvst, "relative/dir" below root_/relative.
  fs::current_path(root_);
  for (const char* dir : {"", "relative/dir", "."}) {
    errs::Error err = GenSharedKvStore(dir);
    ASSERT_NE(err, nullptr) << dir;
    EXPECT_TRUE(errs::Text(err).starts_with("open kvstore: ")) << errs::Text(err);
  }
  EXPECT_FALSE(fs::exists(root_ / "kvst"));
  EXPECT_FALSE(fs::exists(root_ / "relative"));
  // The working directory is shared by the whole process, so it is put back before TearDown
  // removes root_.
  fs::current_path(cwd);
  EXPECT_EQ(Current(), nullptr);
}

TEST_F(KvStoreTest, EmptyValueReadsAsNotFoundAndAbsentValueDeletes) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  auto s = Current();
  // Storing an empty value succeeds, yet Get cannot tell it from a missing key. Callers that need
  // to record presence must store at least one byte.
  ASSERT_EQ(s->Put("empty", ""), nullptr);
  auto got = s->Get("empty");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsNotFound(got.error()));

  ASSERT_EQ(s->Put("k", "v"), nullptr);
  // An absent value removes the key, and deleting a key that does not exist counts as success.
  ASSERT_EQ(s->Put("k", std::nullopt), nullptr);
  EXPECT_FALSE(s->Get("k"));
  EXPECT_EQ(s->Delete("never-there"), nullptr);

  // Binary values and keys pass through unchanged.
  const std::string bin("a\0b\xff", 4);
  // The explicit length 4 keeps the NUL byte and what follows it; built from the literal alone,
  // the string would end after "a".
  ASSERT_EQ(s->Put(bin, bin), nullptr);
  EXPECT_EQ(s->Get(bin).value_or(""), bin);
}

TEST_F(KvStoreTest, ClosedOrAbsentStoreReportsNotInitialized) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  auto s = Current();
  CloseCurrent();
  EXPECT_EQ(Current(), nullptr);

  auto expectNotInit = [](const errs::Error& err) {
    ASSERT_NE(err, nullptr);
    // Compares the text of the unwrapped error, so any context added around it does not matter
    // here.
    EXPECT_EQ(errs::Text(errs::Unwrap(err)), "kvstore not initialized");
  };
  expectNotInit(s->Get("k").error());
  expectNotInit(s->Put("k", "v"));
  expectNotInit(s->Delete("k"));
  // The free functions accept a null store and report the same error as a closed one, so callers
  // need no check of their own.
  std::shared_ptr<Store> none;
  expectNotInit(Get(none, "k").error());
  expectNotInit(Put(none, "k", "v"));
  expectNotInit(Delete(none, "k"));
}

}  // namespace
}  // namespace pc::kvstore
