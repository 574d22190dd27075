// A cancelled request context stops the store's statements: before they start, while a long one
// runs, and between the statements of a write, which then rolls back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "parking_like.h"
#include "pkg/ccontext/context.h"
#include "store_fixture.h"

namespace pc::db {
namespace {
namespace cancelling {

using testing::Contains;
using testing::ErrText;

constexpr int32_t kType = 100;

LocalChatLog Msg(const std::string& id, int64_t sendTime, const std::string& sender = "peer") {
  LocalChatLog m;
  m.ClientMsgID = id;
  m.SendTime = sendTime;
  m.Seq = sendTime;
  m.Content = "an ordinary message text";
  m.ContentType = 101;
  m.SendID = sender;
  m.Status = 2;
  return m;
}

struct Cancellable {
  ccontext::ContextPtr ctx;
  ccontext::CancelFunc cancel;
};
Cancellable NewCancellable() {
  auto [ctx, cancel] = ccontext::WithCancel(ccontext::Context::Background());
  return {ctx, cancel};
}

bool IsCanceled(const Error& e) { return e && errs::Is(e, errs::Canceled()); }

class StoreCancel : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto seed = Msg("seed", 1);
    ASSERT_EQ(db->InsertMessage(nullptr, kType, "c", seed), nullptr);
  }
  int64_t Rows() { return std::stoll(Texts("SELECT count(*) FROM msg_conv_type_100")[0]); }
};

// A context cancelled before the call: no statement starts, reads and writes alike answer the
// cancellation error wrapped as any other failure, and nothing is written.
TEST_F(StoreCancel, CancelledContextRunsNoStatement) {
  auto [ctx, cancel] = NewCancellable();
  cancel();
  std::atomic<int> ran{0};
  probe->Set([&](const sqlite::StatementTrace& t) {
    if (!IsCanceled(t.err)) ++ran;
  });
  struct Case {
    const char* failure;
    std::function<Error()> call;
  } cases[] = {
      {"SearchMessage failed",
       [&] {
         auto r = db->SearchMessageByKeyword(ctx.get(), {101}, {}, {"text"}, 0, kType, "c", 0, INT64_MAX, 0, 10);
         return r ? nullptr : r.error();
       }},
      {"GetMessageList failed",
       [&] {
         auto r = db->GetMessageList(ctx.get(), kType, "c", 10, 0, 0, "", false);
         return r ? nullptr : r.error();
       }},
      {"InsertMessage failed",
       [&] {
         auto m = Msg("late", 2);
         return db->InsertMessage(ctx.get(), kType, "c", m);
       }},
      {"UpdateConversation failed",
       [&] {
         LocalConversation c;
         c.ConvId = "x";
         c.ConvType = kType;
         c.ShowName = "y";
         return db->UpdateConversation(ctx.get(), c);
       }},
      {"ListFolderConvRelationsLaterThan failed",
       [&] {
         LocalFolderVisibleConvEntry anchor;
         anchor.OrderKey = 5;
         auto r = db->ListFolderConvRelationsLaterThanOnLock(ctx.get(), "all", anchor, 20);
         return r ? nullptr : r.error();
       }},
      {"CountFolderConvRelationsLaterThan failed",
       [&] {
         auto r = db->CountFolderConvRelationsLaterThanOnLock(ctx.get(), "all", LocalFolderVisibleConvEntry{});
         return r ? nullptr : r.error();
       }},
      {"ReplaceFolderConvRelations",
       [&] {
         LocalFolderVisibleConvEntry e;
         e.FolderId = "all";
         e.ConvId = "x";
         e.ConvType = kType;
         return db->ReplaceFolderConvRelationsOnLock(ctx.get(), "all", {e});
       }},
      {"GetConversationsByKeys failed",
       [&] {
         auto r = db->GetConversationsByKeysOnLock(ctx.get(), {{"c", kType}});
         return r ? nullptr : r.error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    auto err = c.call();
    EXPECT_TRUE(IsCanceled(err)) << ErrText(err);
    EXPECT_TRUE(Contains(err, c.failure)) << ErrText(err);
  }
  probe->Set(nullptr);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(Rows(), 1);
  // The same store serves the next caller as usual.
  auto m = Msg("next", 3);
  EXPECT_EQ(db->InsertMessage(nullptr, kType, "c", m), nullptr);
}

// A search over 100,000 rows stops within a few rows of the cancellation, not at the table's end.
TEST_F(StoreCancel, CancellationStopsALongSearchMidway) {
  constexpr int kRows = 100000;
  Exec("BEGIN");
  for (int i = 0; i < kRows; ++i) {
    Exec("INSERT INTO msg_conv_type_100 (client_msg_id, space_id, conv_id, conv_type, send_id, content_type, "
         "content, status, t_seq, send_time) VALUES (?, 'main', 'big', 100, 'peer', 101, 'an ordinary text', 2, ?, ?)",
         {"r" + std::to_string(i), int64_t(i + 1), int64_t(i + 1)});
  }
  Exec("COMMIT");
  testing::LikeProbe like;
  ASSERT_TRUE(like.InstallOn(*db));

  auto [ctx, cancel] = NewCancellable();
  auto search = std::async(std::launch::async, [&, ctx = ctx] {
    return db->SearchMessageByKeyword(ctx.get(), {101}, {}, {"needle"}, 0, kType, "big", 0, INT64_MAX, 0, 20);
  });
  ASSERT_EQ(like.started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  cancel();
  like.resume.set_value();
  ASSERT_EQ(search.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto rows = search.get();
  ASSERT_FALSE(rows);
  EXPECT_TRUE(IsCanceled(rows.error())) << ErrText(rows.error());
  EXPECT_TRUE(Contains(rows.error(), "SearchMessage failed"));
  EXPECT_LT(like.calls.load(), 1000) << "rows matched after the cancellation";
}

// A batch that spans several statements is cancelled after its first statement: the later ones
// never run and the first one is rolled back.
TEST_F(StoreCancel, CancelledBatchInsertLeavesNoRow) {
  const size_t width = LocalChatLog::Meta().fields.size();
  const auto chunks = sqlite::InsertChunks(1000, width, static_cast<size_t>(raw->VariableLimit()));
  ASSERT_GT(chunks.size(), 2u);
  std::vector<LocalChatLog> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(Msg("b" + std::to_string(i), 10 + i));

  auto [ctx, cancel] = NewCancellable();
  std::atomic<int> inserts{0};
  probe->Set([&, cancel = cancel](const sqlite::StatementTrace& t) {
    if (t.sql.find("INTO `msg_conv_type_100`") != std::string_view::npos && !t.err && ++inserts == 1) cancel();
  });
  auto err = db->BatchInsertMessageList(ctx.get(), kType, "c", rows);
  probe->Set(nullptr);
  EXPECT_TRUE(IsCanceled(err)) << ErrText(err);
  EXPECT_TRUE(Contains(err, "BatchInsertMessageList failed"));
  EXPECT_EQ(inserts.load(), 1);
  EXPECT_EQ(Rows(), 1);  // the seed alone
  EXPECT_EQ(db->BatchInsertMessageList(nullptr, kType, "c", rows), nullptr);
  EXPECT_EQ(Rows(), 1001);
}

// Cancelled between the read and the updates of one write: every row stays as it was.
TEST_F(StoreCancel, CancelledReadMarkRollsBack) {
  std::vector<LocalChatLog> rows = {Msg("a", 2), Msg("b", 3), Msg("c", 4)};
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, kType, "c", rows), nullptr);
  auto [ctx, cancel] = NewCancellable();
  db->SetClock([cancel = cancel] {
    cancel();  // the clock is read after the rows are read, before any is updated
    return int64_t(1700000000000);
  });
  auto marked = db->MarkConversationMessageAsReadDB(ctx.get(), kType, "c", {"a", "b", "c"});
  ASSERT_FALSE(marked);
  EXPECT_TRUE(IsCanceled(marked.error())) << ErrText(marked.error());
  EXPECT_EQ(Texts("SELECT count(*) FROM msg_conv_type_100 WHERE read_receipt = 1 OR attached_info != ''"),
            std::vector<std::string>{"0"});
  db->SetClock([] { return int64_t(1700000000000); });
  EXPECT_EQ(db->MarkConversationMessageAsReadDB(nullptr, kType, "c", {"a", "b", "c"}).value(), 3);
  EXPECT_EQ(Texts("SELECT count(*) FROM msg_conv_type_100 WHERE read_receipt = 1"), std::vector<std::string>{"3"});
}

}  // namespace cancelling
}  // namespace
}  // namespace pc::db
