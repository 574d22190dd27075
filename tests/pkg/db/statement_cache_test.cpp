// Statement texts that vary with offsets, batch sizes and list lengths keep each connection's
// statement cache and statement memory bounded.
#include <gtest/gtest.h>

#include <set>

#include "store_fixture.h"

namespace pc::db {
namespace {
namespace caching {

constexpr int32_t kType = 100;
constexpr size_t kFewMegabytes = 4u << 20;

LocalChatLog Msg(const std::string& id, int64_t sendTime) {
  LocalChatLog m;
  m.ClientMsgID = id;
  m.SendTime = sendTime;
  m.Seq = sendTime;
  m.Content = "text";
  m.ContentType = 101;
  m.SendID = "peer";
  m.Status = 2;
  return m;
}

class StatementCache : public testing::StoreFixture {
 protected:
  // The distinct texts of the statements run while `fn` runs.
  std::set<std::string> TextsRunBy(const std::function<void()>& fn) {
    std::set<std::string> texts;
    std::mutex mu;
    probe->Set([&](const sqlite::StatementTrace& t) {
      std::lock_guard lock(mu);
      texts.emplace(t.sql);
    });
    fn();
    probe->Set(nullptr);
    return texts;
  }
  void ExpectEveryConnectionBounded() {
    int connections = 0;
    ASSERT_TRUE(db->EachConnection([&](sqlite::Conn& c) {
      ++connections;
      EXPECT_LE(c.CachedStatements(), sqlite::StatementCacheLimits{}.maxEntries);
      EXPECT_LT(c.StatementMemory(), kFewMegabytes);
    }));
    EXPECT_EQ(connections, 3);
  }
};

TEST_F(StatementCache, PagesBatchesAndListsOfEveryLengthStayBounded) {
  constexpr int kSeeded = 3000;
  std::vector<LocalChatLog> seeded;
  for (int i = 0; i < kSeeded; ++i) seeded.push_back(Msg("m" + std::to_string(i), i + 1));
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, kType, "c", seeded), nullptr);

  // 2,000 history pages at different offsets share one statement.
  auto pages = TextsRunBy([&] {
    for (int offset = 0; offset < 2000; ++offset) {
      auto page = db->SearchMessageByContentType(nullptr, {101}, {}, kType, "c", 0, INT64_MAX, offset, 2);
      ASSERT_TRUE(page) << testing::ErrText(page.error());
      ASSERT_EQ(page->size(), 2u);
      ASSERT_EQ(page->front().SendTime, kSeeded - offset);
    }
  });
  EXPECT_EQ(pages.size(), 1u);
  ExpectEveryConnectionBounded();

  // 400 batches of different sizes use a few insert statements.
  auto batches = TextsRunBy([&] {
    for (int n = 1; n <= 400; ++n) {
      std::vector<LocalChatLog> rows;
      for (int i = 0; i < n; ++i) rows.push_back(Msg("b" + std::to_string(i), i + 1));
      ASSERT_EQ(db->BatchInsertMessageList(nullptr, kType, "batch" + std::to_string(n), rows), nullptr);
    }
  });
  size_t inserts = 0;
  for (const auto& sql : batches) inserts += sql.rfind("INSERT", 0) == 0;
  EXPECT_LE(inserts, 8u);
  EXPECT_EQ(Texts("SELECT count(*) FROM msg_conv_type_100 WHERE conv_id LIKE 'batch%'"),
            std::vector<std::string>{std::to_string(400 * 401 / 2)});
  ExpectEveryConnectionBounded();

  // 2,000 lists of different lengths over a conversation of ten messages, the rest of each list
  // naming none; up to 512 values they share a few statements.
  std::vector<LocalChatLog> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Msg("l" + std::to_string(i), i + 1));
  ASSERT_EQ(db->BatchInsertMessageList(nullptr, kType, "lists", ten), nullptr);
  std::vector<std::string> listed;
  for (int i = 0; i < 2000; ++i) listed.push_back("l" + std::to_string(i));
  std::set<std::string> shortLists;
  for (size_t n = 1; n <= listed.size(); ++n) {
    auto run = [&] {
      auto rows = db->GetMessagesByClientMsgIDs(nullptr, kType, "lists",
                                                std::vector<std::string>(listed.begin(), listed.begin() + n));
      ASSERT_TRUE(rows) << testing::ErrText(rows.error());
      ASSERT_EQ(rows->size(), std::min<size_t>(n, 10));
    };
    if (n > 512) {
      run();
      continue;
    }
    auto texts = TextsRunBy(run);
    shortLists.insert(texts.begin(), texts.end());
  }
  EXPECT_LE(shortLists.size(), 10u);
  ExpectEveryConnectionBounded();
}

}  // namespace caching
}  // namespace
}  // namespace pc::db
