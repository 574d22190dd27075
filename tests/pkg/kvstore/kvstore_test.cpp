#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include "pkg/kvstore/store.h"

namespace pc::kvstore {
namespace {

namespace fs = std::filesystem;

class KvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pc-kvstore-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The layout the client environment gives for baseDir B and environment type 2.
    kvDir_ = root_ / "prod" / "app_shared" / "_kvst_";
  }
  void TearDown() override {
    CloseCurrent();
    fs::remove_all(root_);
  }

  fs::path Folder() const { return kvDir_ / "kvst"; }

  // Reads a key straight from the folder, bypassing the process-wide store.
  std::optional<std::string> RawGet(const std::string& key) {
    CloseCurrent();
    leveldb::DB* db = nullptr;
    leveldb::Options o;
    EXPECT_TRUE(leveldb::DB::Open(o, Folder().string(), &db).ok());
    if (!db) return std::nullopt;
    std::string v;
    auto s = db->Get(leveldb::ReadOptions(), key, &v);
    delete db;
    if (!s.ok()) return std::nullopt;
    return v;
  }

  void RawPut(const std::string& key, const std::string& value) {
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
  EXPECT_EQ(RawGet(std::string(kHealthKey)), std::string(kHealthValue));

  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  EXPECT_EQ(Current()->Get("k").value_or("<missing>"), "v");
}

TEST_F(KvStoreTest, WrongHealthValueResetsTheStoreOnce) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  ASSERT_EQ(Current()->Put("k", "v"), nullptr);
  RawPut(std::string(kHealthKey), "something else");

  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  auto gone = Current()->Get("k");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsNotFound(gone.error()));
  EXPECT_EQ(Current()->Get(kHealthKey).value_or(""), kHealthValue);
}

struct Damage {
  const char* name;
  void (*apply)(const fs::path& folder);
};

void DamageCurrent(const fs::path& folder) {
  std::ofstream(folder / "CURRENT", std::ios::trunc) << "MANIFEST-999999";  // no newline, missing file
}

void DamageManifest(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("MANIFEST-")) {
      std::ofstream(e.path(), std::ios::trunc | std::ios::binary) << std::string(64, '\x5a');
    }
  }
}

TEST_F(KvStoreTest, DamagedCurrentOrManifestIsRepairedKeepingData) {
  for (const Damage& d : {Damage{"CURRENT", DamageCurrent}, Damage{"MANIFEST", DamageManifest}}) {
    SCOPED_TRACE(d.name);
    fs::remove_all(Folder());
    ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
    ASSERT_EQ(Current()->Put("kept", "yes"), nullptr);
    CloseCurrent();
    d.apply(Folder());

    ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
    EXPECT_EQ(Current()->Get("kept").value_or("<missing>"), "yes");
    EXPECT_EQ(Current()->Get(kHealthKey).value_or(""), kHealthValue);
    CloseCurrent();
  }
}

TEST_F(KvStoreTest, SecondOpenWhileOpenIsRefusedAndLeavesTheFolderAlone) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  auto first = Current();
  ASSERT_EQ(first->Put("k", "v"), nullptr);

  errs::Error err = GenSharedKvStore(kvDir_.string());
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(errs::Text(err).starts_with("open kvstore: ")) << errs::Text(err);
  EXPECT_NE(errs::Text(err).find("LOCK"), std::string::npos) << errs::Text(err);
  EXPECT_EQ(Current(), first);
  EXPECT_EQ(first->Get("k").value_or("<missing>"), "v");
}

TEST_F(KvStoreTest, EmptyOrRelativeDirectoryIsRefusedWithoutTouchingTheWorkingDirectory) {
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  for (const char* dir : {"", "relative/dir", "."}) {
    errs::Error err = GenSharedKvStore(dir);
    ASSERT_NE(err, nullptr) << dir;
    EXPECT_TRUE(errs::Text(err).starts_with("open kvstore: ")) << errs::Text(err);
  }
  EXPECT_FALSE(fs::exists(root_ / "kvst"));
  EXPECT_FALSE(fs::exists(root_ / "relative"));
  fs::current_path(cwd);
  EXPECT_EQ(Current(), nullptr);
}

TEST_F(KvStoreTest, EmptyValueReadsAsNotFoundAndAbsentValueDeletes) {
  ASSERT_EQ(GenSharedKvStore(kvDir_.string()), nullptr);
  auto s = Current();
  ASSERT_EQ(s->Put("empty", ""), nullptr);
  auto got = s->Get("empty");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsNotFound(got.error()));

  ASSERT_EQ(s->Put("k", "v"), nullptr);
  ASSERT_EQ(s->Put("k", std::nullopt), nullptr);
  EXPECT_FALSE(s->Get("k"));
  EXPECT_EQ(s->Delete("never-there"), nullptr);

  // Binary values and keys pass through unchanged.
  const std::string bin("a\0b\xff", 4);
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
    EXPECT_EQ(errs::Text(errs::Unwrap(err)), "kvstore not initialized");
  };
  expectNotInit(s->Get("k").error());
  expectNotInit(s->Put("k", "v"));
  expectNotInit(s->Delete("k"));
  std::shared_ptr<Store> none;
  expectNotInit(Get(none, "k").error());
  expectNotInit(Put(none, "k", "v"));
  expectNotInit(Delete(none, "k"));
}

}  // namespace
}  // namespace pc::kvstore
