/*
 * Exercises the client database's key/value table and the sync watermark kept in it as JSON text
 * under one key. Each test opens a database through the fixture, writes with the store's methods,
 * and then compares either the stored text or the decoded record. Watermark changes go through a
 * mutator that edits a decoded record and returns whether it is to be written back. The later
 * tests cover undecodable text, a step run inside a caller's transaction, and updates from several
 * threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "db_test_support.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

// Tests that plant raw text must write it under the key the watermark methods read, or
// GetSyncWatermark would answer as if nothing were stored.
constexpr const char* kKey = "sync_water_mark_key";

class KvStore : public ::testing::Test {
 protected:
  // The directory name includes the running test's name, so tests do not ask for the same
  // directory. A failed open stops here and leaves db null.
  void SetUp() override {
    auto dir = testing::FreshDir(std::string("kv_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto [d, err] = NewDataBase(nullptr, "me", dir.string(), 3);
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    db = d;
  }
  void TearDown() override {
    // The check covers a SetUp that stopped before db was set. The result is dropped because a
    // test may already have closed the database itself.
    if (db) (void)db->Close(nullptr);
  }
  // A read error is recorded as a test failure and then returned as nullopt, so a nullopt without
  // a failure means that the key has no value.
  std::optional<std::string> Stored() {
    auto v = db->GetKvStoreValue(nullptr, kKey);
    EXPECT_TRUE(v) << (v ? "" : errs::Text(v.error()));
    return v ? *v : std::nullopt;
  }
  // Counts through a second connection to the same file, so the number reflects committed rows and
  // not what db may hold in memory.
  int64_t Rows() {
    auto c = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
    return sqlite::Count(**c, "kv_store_info", {}).value();
  }
  std::shared_ptr<DataBase> db;
};

TEST_F(KvStore, UpsertTrimmedKeysAndMissingValues) {
  ASSERT_EQ(db->SetKvStoreValue(nullptr, " k ", "one"), nullptr);
  // Keys are trimmed and values are not: " k " and "k" reach the same row, so the count stays 1
  // while " two " keeps its blanks.
  ASSERT_EQ(db->SetKvStoreValue(nullptr, "k", " two "), nullptr);
  EXPECT_EQ(db->GetKvStoreValue(nullptr, "k").value(), std::optional<std::string>(" two "));
  EXPECT_EQ(Rows(), 1);

  EXPECT_EQ(db->GetKvStoreValue(nullptr, "absent").value(), std::nullopt);
  EXPECT_EQ(db->GetKvStoreValue(nullptr, "   ").value(), std::nullopt);
  // A blank key is refused only on writing, with code 1001. Reading it gives no value and deleting
  // it succeeds without effect.
  auto blank = db->SetKvStoreValue(nullptr, "  ", "v");
  ASSERT_TRUE(errs::AsCodeError(blank));
  EXPECT_EQ(errs::AsCodeError(blank)->Code(), 1001);

  EXPECT_EQ(db->DeleteKvStoreValue(nullptr, "absent"), nullptr);
  EXPECT_EQ(db->DeleteKvStoreValue(nullptr, " "), nullptr);
  ASSERT_EQ(db->DeleteKvStoreValue(nullptr, " k"), nullptr);
  EXPECT_EQ(db->GetKvStoreValue(nullptr, "k").value(), std::nullopt);

  // Without a database: nothing read, nothing written, no error.
  ASSERT_EQ(db->Close(nullptr), nullptr);
  EXPECT_EQ(db->GetKvStoreValue(nullptr, "k").value(), std::nullopt);
  EXPECT_EQ(db->SetKvStoreValue(nullptr, "k", "v"), nullptr);
  EXPECT_EQ(db->DeleteKvStoreValue(nullptr, "k"), nullptr);
  EXPECT_EQ(db->UpdateSyncWatermark(nullptr, [](SyncWatermark&) { return true; }), nullptr);
}

TEST_F(KvStore, FirstWatermarkIsWrittenWithEveryKey) {
  EXPECT_EQ(db->GetSyncWatermark(nullptr).value(), std::nullopt);
  // With nothing stored, the mutator starts from a zero record. Members it leaves alone are still
  // written, as 0 or as an empty array.
  ASSERT_EQ(db->UpdateSyncWatermark(nullptr, [](SyncWatermark& w) {
    w.PvdCfgVer = 7;
    return true;
  }), nullptr);
  EXPECT_EQ(Stored(), std::optional<std::string>(R"({"pvdCfgVer":7,"selfAccountVer":0,"spaces":[]})"));

  ASSERT_EQ(db->UpdateSyncWatermark(nullptr, [](SyncWatermark& w) {
    // EnsureSpace trims the id and adds the space when it is new. Each pointer is used at once and
    // not kept across the next call, which can add another element to Spaces.
    w.EnsureSpace(" s1 ")->ConvBaseline = 3;
    w.EnsureSpace("s2")->TermEntryVer = -1;
    return true;
  }), nullptr);
  EXPECT_EQ(Stored(), std::optional<std::string>(
                          R"({"pvdCfgVer":7,"selfAccountVer":0,"spaces":[)"
                          R"({"spaceId":"s1","selfSpaceVer":0,"convBaseline":3,"convFolderVer":0,"roleMarkedVer":0,"termEntryVer":0},)"
                          R"({"spaceId":"s2","selfSpaceVer":0,"convBaseline":0,"convFolderVer":0,"roleMarkedVer":0,"termEntryVer":-1}]})"));
  auto w = db->GetSyncWatermark(nullptr).value();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->FindSpace("s1")->ConvBaseline, 3);

  // The copy handed out is the caller's own.
  w->PvdCfgVer = 99;
  EXPECT_EQ(db->GetSyncWatermark(nullptr).value()->PvdCfgVer, 7);
}

TEST_F(KvStore, MutatorReturningFalseWritesNothing) {
  // The spacing, the unknown member and the null list all decode, but encoding the record again
  // would not reproduce them. Finding this exact text later therefore proves that nothing was
  // rewritten.
  const std::string text = R"({ "pvdCfgVer" : 1, "unknown": {"x": [1, 2]}, "spaces": null })";
  ASSERT_EQ(db->SetKvStoreValue(nullptr, kKey, text), nullptr);
  auto read = db->GetSyncWatermark(nullptr).value();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->PvdCfgVer, 1);
  EXPECT_TRUE(read->Spaces.empty());

  bool called = false;
  // The mutator edits its record and still returns false, so the return value alone decides about
  // writing, not a comparison of the record before and after.
  ASSERT_EQ(db->UpdateSyncWatermark(nullptr, [&](SyncWatermark& w) {
    called = true;
    w.PvdCfgVer = 2;
    w.EnsureSpace("s1");
    return false;
  }), nullptr);
  EXPECT_TRUE(called);
  EXPECT_EQ(Stored(), std::optional<std::string>(text));

  // An EnsureSpace on a blank id gives nothing to change.
  ASSERT_EQ(db->UpdateSyncWatermark(nullptr, [](SyncWatermark& w) {
    // A blank id yields a null pointer, so a mutator has to test the result before writing through
    // it.
    auto* s = w.EnsureSpace("  ");
    if (!s) return false;
    s->ConvBaseline = 1;
    return true;
  }), nullptr);
  EXPECT_EQ(Stored(), std::optional<std::string>(text));
}

TEST_F(KvStore, UndecodableWatermarkFailsEveryUpdateWithoutWriting) {
  // Broken syntax, a string for a number, an array at the top level and a fraction in an integer
  // field all fail to decode. Decoding comes before the mutator, so it is not called and the
  // stored text survives for a later repair.
  for (const std::string bad : {"{not json", R"({"pvdCfgVer":"7"})", R"([1,2])", R"({"spaces":[{"convBaseline":1.5}]})"}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(db->SetKvStoreValue(nullptr, kKey, bad), nullptr);
    EXPECT_FALSE(db->GetSyncWatermark(nullptr));
    bool called = false;
    auto err = db->UpdateSyncWatermark(nullptr, [&](SyncWatermark&) {
      called = true;
      return true;
    });
    EXPECT_NE(err, nullptr);
    EXPECT_FALSE(called);
    EXPECT_EQ(Stored(), std::optional<std::string>(bad));
  }
  // Overwriting the key (or a blank value) heals it.
  ASSERT_EQ(db->SetKvStoreValue(nullptr, kKey, "  "), nullptr);
  EXPECT_EQ(db->GetSyncWatermark(nullptr).value(), std::nullopt);
  // After the blank value the update starts from a zero record, so the increment gives 1. The
  // comma expression discards the new number and returns true.
  ASSERT_EQ(db->UpdateSyncWatermark(nullptr, [](SyncWatermark& w) { return ++w.SelfAccountVer, true; }), nullptr);
  EXPECT_EQ(db->GetSyncWatermark(nullptr).value()->SelfAccountVer, 1);
}

// The step joins the caller's transaction: when the caller's later work fails, neither the
// watermark nor the caller's other writes stay.
TEST_F(KvStore, TransactionStepRollsBackWithTheCallersWork) {
  ASSERT_EQ(db->SetKvStoreValue(nullptr, "other", "before"), nullptr);
  ASSERT_EQ(db->UpdateSyncWatermark(nullptr, [](SyncWatermark& w) { return w.PvdCfgVer = 1, true; }), nullptr);
  const auto before = Stored();

  auto c = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
  ASSERT_TRUE(c);
  auto err = sqlite::InTransaction(**c, [&](sqlite::Conn& tx) -> Error {
    if (auto e = tx.Exec("UPDATE kv_store_info SET cfg_value = 'after' WHERE cfg_key = 'other'")) return e;
    // The step works on the connection it is given, so its write belongs to the same transaction
    // as the UPDATE above and is undone with it when this lambda returns an error.
    if (auto e = db->updateSyncWatermarkTx(nullptr, tx, [](SyncWatermark& w) { return w.PvdCfgVer = 2, true; }))
      return e;
    return errs::New("later step failed");
  });
  EXPECT_EQ(errs::Text(err), "later step failed");
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(db->GetKvStoreValue(nullptr, "other").value(), std::optional<std::string>("before"));

  // Outside any transaction the step opens its own.
  ASSERT_EQ(db->updateSyncWatermarkTx(nullptr, **c, [](SyncWatermark& w) { return w.PvdCfgVer = 3, true; }), nullptr);
  EXPECT_EQ(db->GetSyncWatermark(nullptr).value()->PvdCfgVer, 3);
}

// Each update must read, change and write as one unit. Four threads with 25 rounds each raise the
// shared counter to 100; two updates starting from the same stored value would leave it lower.
// Each thread also has a space of its own, which must reach 25.
TEST_F(KvStore, ConcurrentUpdatesLoseNothing) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto err = db->UpdateSyncWatermark(nullptr, [&](SyncWatermark& w) {
          ++w.PvdCfgVer;
          ++w.EnsureSpace("s" + std::to_string(t))->ConvFolderVer;
          return true;
        });
        EXPECT_EQ(err, nullptr) << errs::Text(err);
      }
    });
  // The joins make the totals final before they are read, and keep the locals captured by
  // reference alive while threads still use them.
  for (auto& th : threads) th.join();
  auto w = db->GetSyncWatermark(nullptr).value();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->PvdCfgVer, kThreads * kEach);
  ASSERT_EQ(w->Spaces.size(), size_t(kThreads));
  for (const auto& s : w->Spaces) EXPECT_EQ(s.ConvFolderVer, kEach);
}

}  // namespace
}  // namespace pc::db
