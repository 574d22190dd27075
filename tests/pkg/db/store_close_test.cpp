// Closing the store while operations run, and every operation after it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "store_fixture.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::db {
namespace {
namespace closing {

using testing::Contains;
using testing::ErrText;

constexpr int32_t kType = 100;

LocalChatLog Msg(const std::string& id, int64_t sendTime) {
  LocalChatLog m;
  m.ClientMsgID = id;
  m.SendTime = sendTime;
  m.Seq = sendTime;
  m.Content = "hello " + id;
  m.ContentType = 101;
  m.SendID = "peer";
  m.Status = 2;
  return m;
}

LocalConversation Conv(const std::string& id, int64_t lastSend) {
  LocalConversation c;
  c.ConvId = id;
  c.ConvType = kType;
  c.LastMsgSendTime = lastSend;
  c.ShowName = "name " + id;
  return c;
}

template <class T>
Error ErrorOf(const Result<T>& r) {
  return r ? nullptr : r.error();
}

// One operation of the store as the race runs it: `n` makes every written key unique.
using Op = std::function<Error(DataBase&, int n)>;

// Reads and writes of every kind of table, each able to succeed while the store is open.
const std::vector<std::pair<const char*, Op>>& MixedOps() {
  static const std::vector<std::pair<const char*, Op>> ops = {
      {"InsertMessage",
       [](DataBase& db, int n) {
         auto m = Msg("w" + std::to_string(n), 1000 + n);
         return db.InsertMessage(nullptr, kType, "c", m);
       }},
      {"BatchInsertMessageList",
       [](DataBase& db, int n) {
         std::vector<LocalChatLog> rows;
         for (int i = 0; i < 3; ++i) rows.push_back(Msg("b" + std::to_string(n) + "_" + std::to_string(i), 1000 + n));
         return db.BatchInsertMessageList(nullptr, kType, "c", rows);
       }},
      {"GetMessage", [](DataBase& db, int) { return ErrorOf(db.GetMessage(nullptr, kType, "c", "seed")); }},
      {"GetMessageList",
       [](DataBase& db, int) { return ErrorOf(db.GetMessageList(nullptr, kType, "c", 20, 0, 0, "", false)); }},
      {"SearchMessageByKeyword",
       [](DataBase& db, int) {
         return ErrorOf(db.SearchMessageByKeyword(nullptr, {101}, {}, {"hello"}, 0, kType, "c", 0, INT64_MAX, 0, 10));
       }},
      {"GetConversationNormalMsgSeq",
       [](DataBase& db, int) { return ErrorOf(db.GetConversationNormalMsgSeq(nullptr, kType, "c")); }},
      {"InsertConversation",
       [](DataBase& db, int n) {
         auto c = Conv("conv" + std::to_string(n), n + 1);
         return db.InsertConversation(nullptr, c);
       }},
      {"GetAllConversationListDB", [](DataBase& db, int) { return ErrorOf(db.GetAllConversationListDB(nullptr)); }},
      {"GetConversationListSplitDB",
       [](DataBase& db, int n) { return ErrorOf(db.GetConversationListSplitDB(nullptr, n % 7, 5)); }},
      {"UpsertFolderConvRelation",
       [](DataBase& db, int n) {
         LocalFolderVisibleConvEntry e;
         e.FolderId = "all";
         e.ConvId = "f" + std::to_string(n);
         e.ConvType = kType;
         e.OrderKey = n;
         return db.UpsertFolderConvRelationOnLock(nullptr, e);
       }},
      {"ListFolderConvRelationsLaterThan",
       [](DataBase& db, int n) {
         LocalFolderVisibleConvEntry anchor;
         anchor.OrderKey = n;
         return ErrorOf(db.ListFolderConvRelationsLaterThanOnLock(nullptr, "all", anchor, 20));
       }},
      {"CountFolderConvRelationsLaterThan",
       [](DataBase& db, int n) {
         LocalFolderVisibleConvEntry anchor;
         anchor.OrderKey = n;
         return ErrorOf(db.CountFolderConvRelationsLaterThanOnLock(nullptr, "all", anchor));
       }},
      {"FindFolderConvRelationTail",
       [](DataBase& db, int) { return ErrorOf(db.FindFolderConvRelationTailOnLock(nullptr, "all")); }},
      {"GetFolderConvUnreadCount",
       [](DataBase& db, int) { return ErrorOf(db.GetFolderConvUnreadCountOnLock(nullptr, "filter_frd")); }},
      {"GetConversationsByKeys",
       [](DataBase& db, int n) {
         return ErrorOf(db.GetConversationsByKeysOnLock(nullptr, {{"conv" + std::to_string(n), kType}}));
       }},
      {"SetKvStoreValue", [](DataBase& db, int n) { return db.SetKvStoreValue(nullptr, "k", std::to_string(n)); }},
      {"GetKvStoreValue", [](DataBase& db, int) { return ErrorOf(db.GetKvStoreValue(nullptr, "k")); }},
      {"UpdateSyncWatermark",
       [](DataBase& db, int n) {
         return db.UpdateSyncWatermark(nullptr, [n](SyncWatermark& w) {
           w.PvdCfgVer = n;
           return true;
         });
       }},
  };
  return ops;
}

bool IsNotOpen(const Error& e) { return Contains(e, "db not open"); }

// Operations that answer a missing store with success (and, for writes, an error log line).
bool AnswersSuccessWithoutStore(std::string_view op) {
  return op == "SetKvStoreValue" || op == "GetKvStoreValue" || op == "UpdateSyncWatermark";
}

class StoreClose : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto seed = Msg("seed", 1);
    ASSERT_EQ(db->InsertMessage(nullptr, kType, "c", seed), nullptr);  // the table is known from here on
  }
};

// Operations that started before Close finish normally; every one after it answers "db not open"
// (or, where a missing store is answered with success, succeeds without touching anything).
TEST_F(StoreClose, CloseRacesMixedReadsAndWritesWithoutHarm) {
  constexpr int kWorkers = 6;
  constexpr int kOpsBeforeClose = 40;
  std::latch running(kWorkers);
  std::atomic<bool> closed{false};
  std::atomic<int> unique{0};
  std::mutex mu;
  std::vector<std::string> unexpected;
  int notOpenAfterClose = 0;

  auto worker = [&](int id) {
    const auto& ops = MixedOps();
    bool counted = false;
    for (int i = 0;; ++i) {
      const bool afterClose = closed.load();
      const auto& [name, op] = ops[(id + i) % ops.size()];
      auto err = op(*db, unique.fetch_add(1));
      if (err && !IsNotOpen(err)) {
        std::lock_guard lock(mu);
        unexpected.push_back(std::string(name) + ": " + ErrText(err));
      }
      if (afterClose && !err && !AnswersSuccessWithoutStore(name)) {
        std::lock_guard lock(mu);
        unexpected.push_back(std::string(name) + ": succeeded after Close");
      }
      if (afterClose && IsNotOpen(err)) {
        std::lock_guard lock(mu);
        ++notOpenAfterClose;
      }
      if (i + 1 == kOpsBeforeClose && !counted) {
        counted = true;
        running.count_down();
      }
      // One full round of every operation once the store is known to be closed.
      if (afterClose && i >= kOpsBeforeClose && (i + 1) % static_cast<int>(ops.size()) == 0) break;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) threads.emplace_back(worker, i);
  running.wait();
  ASSERT_EQ(db->Close(nullptr), nullptr);
  closed = true;
  for (auto& t : threads) t.join();

  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  EXPECT_GT(notOpenAfterClose, 0);
  EXPECT_EQ(db->Close(nullptr), nullptr);  // a second close has nothing left to do
}

// The message operations that make their table on first use check the open state too once the
// table is known (an insert after Close used to reach a freed connection).
TEST_F(StoreClose, EveryOperationAfterCloseAnswersNotOpen) {
  ASSERT_EQ(db->Close(nullptr), nullptr);
  for (int n = 0; n < 2; ++n) {
    for (const auto& [name, op] : MixedOps()) {
      SCOPED_TRACE(name);
      auto err = op(*db, n);
      if (AnswersSuccessWithoutStore(name)) EXPECT_EQ(err, nullptr) << ErrText(err);
      else EXPECT_TRUE(IsNotOpen(err)) << ErrText(err);
    }
  }
  struct Case {
    const char* name;
    std::function<Error()> call;
  } more[] = {
      {"GetMessageBySeq", [&] { return ErrorOf(db->GetMessageBySeq(nullptr, kType, "c", 1)); }},
      {"GetMessagesByClientMsgIDs",
       [&] { return ErrorOf(db->GetMessagesByClientMsgIDs(nullptr, kType, "c", {"seed"})); }},
      {"GetLatestActiveMessage", [&] { return ErrorOf(db->GetLatestActiveMessage(nullptr, kType, "c", false)); }},
      {"GetConversationNormalMsgUiSeq",
       [&] { return ErrorOf(db->GetConversationNormalMsgUiSeq(nullptr, kType, "c")); }},
      {"GetMessage of a new type", [&] { return ErrorOf(db->GetMessage(nullptr, 300, "c", "x")); }},
      {"UpdateMessage", [&] { return db->UpdateMessage(nullptr, kType, "c", Msg("seed", 5)); }},
      {"GetAppSDKVersion", [&] { return ErrorOf(db->GetAppSDKVersion(nullptr)); }},
      {"SetAppSDKVersion", [&] { return db->SetAppSDKVersion(nullptr, LocalAppSDKVersion{"9", false}); }},
      {"GetExistTables", [&] { return ErrorOf(db->GetExistTables(nullptr)); }},
      {"SearchConversations", [&] { return ErrorOf(db->SearchConversations(nullptr, "x")); }},
      {"SaveBatchSendTask", [&] { return db->SaveBatchSendTask(nullptr, {"t", "s", "n", "d", 1}); }},
  };
  for (const auto& c : more) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(IsNotOpen(c.call())) << ErrText(c.call());
  }
  EXPECT_FALSE(db->EachConnection([](sqlite::Conn&) {}));
}

// Where a missing store is answered with success, the dropped write is logged at error level.
TEST_F(StoreClose, StoreLessSuccessesAreLogged) {
  ASSERT_EQ(db->Close(nullptr), nullptr);
  auto hook = std::make_shared<vylog::MemoryHook>();
  vylog::AddHook(hook);
  EXPECT_EQ(db->SetKvStoreValue(nullptr, "key", "value"), nullptr);
  EXPECT_EQ(db->UpdateSyncWatermark(nullptr, [](SyncWatermark&) { return true; }), nullptr);
  vylog::ResetToDefault();
  std::vector<std::string> errors;
  for (const auto& e : hook->Entries())
    if (e.level == vylog::Level::Error) errors.push_back(e.Message);
  EXPECT_EQ(errors, (std::vector<std::string>{"SetKvStoreValue skipped: store not open",
                                              "UpdateSyncWatermark skipped: store not open"}));
}

// A record whose opening failed holds no connection: closing it does nothing and fails nothing.
TEST(StoreCloseAfterFailedOpen, DoesNothing) {
  auto [db, err] = NewDataBase(nullptr, "", testing::FreshDir("close_failed_open").string(), 3);
  ASSERT_NE(err, nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->Close(nullptr), nullptr);
  EXPECT_TRUE(IsNotOpen(ErrorOf(db->GetAllConversations(nullptr))));
}

}  // namespace closing
}  // namespace
}  // namespace pc::db
