// The system conversations' previews after a sign-in's sync, and what building a page of items
// costs the store.
#include "active_engine_fixture.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include "internal/conversation_msg/conversation.h"
#include "pkg/db/database.h"
#include "pkg/db/sqlite/sql_hook.h"

namespace pc::api_impl::conv_active {
namespace {

// Counts the reads of each kind while armed.
class ReadCounter : public sqlite::SqlHook {
 public:
  // Matches on table-name fragments in the statement's text, so a select that names both tables
  // adds one to both counters. Text that doesn't start with "select", such as an insert or an
  // update, is left out.
  void OnStatement(const sqlite::StatementTrace& t) override {
    // Statements arrive on several threads, so the flag, the builder's id and the counters are
    // touched only under this mutex.
    std::lock_guard lock(mu_);
    // Only the page's own reads: the engine's tasks keep reading on their threads meanwhile.
    if (!armed_ || std::this_thread::get_id() != builder_) return;
    std::string sql(t.sql);
    // The search words below are lower case, so the copy is lowered first. The lambda takes
    // unsigned char because tolower is undefined for negative char values.
    std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) { return std::tolower(c); });
    if (sql.rfind("select", 0) != 0) return;
    if (sql.find("local_conversations_v2") != std::string::npos) ++conversationReads_;
    if (sql.find("msg_conv_type_") != std::string::npos) ++messageReads_;
  }
  void Arm(bool on) {
    std::lock_guard lock(mu_);
    armed_ = on;
    // The calling thread becomes the one whose reads count, so Arm must run on the thread that
    // builds the page.
    builder_ = std::this_thread::get_id();
  }
  int conversationReads() {
    std::lock_guard lock(mu_);
    return conversationReads_;
  }
  int messageReads() {
    std::lock_guard lock(mu_);
    return messageReads_;
  }

 private:
  std::mutex mu_;
  bool armed_ = false;
  std::thread::id builder_;
  int conversationReads_ = 0;
  int messageReads_ = 0;
};

class PageCostTest : public ActiveEngineTest {
 protected:
  void BeforeStart() override {
    // The factory returns the same counter whatever config it is given, so all hooked stores add
    // to one pair of totals. It captures its own shared_ptr and doesn't depend on the fixture
    // staying alive.
    db::SetSqlHookFactory([c = counter_](const db::SqlLogConfig&) -> sqlite::SqlHookPtr { return c; });
  }
  void TearDown() override {
    ActiveEngineTest::TearDown();
    // Cleared after the base teardown, so that stores opened by later tests don't get this
    // counter.
    db::SetSqlHookFactory(nullptr);
  }
  std::shared_ptr<ReadCounter> counter_ = std::make_shared<ReadCounter>();
};

TEST_F(PageCostTest, APageOfTwentyReadsItsRowsOnceAndOneLocalMessageEach) {
  std::vector<model_struct::LocalConvKey> keys;
  for (int i = 0; i < 20; ++i) {
    // Odd indexes are groups and even ones single chats, ten of each, so both kinds fall under the
    // same limits.
    const int32_t type = i % 2 ? 101 : 100;
    const std::string id = "cost-" + std::to_string(i);
    LocalConversation row = Row(type, id);
    row.MaxUiSeq = 1;
    row.LastMessage = StoredLatest("stored", 1000);
    // Synced groups carry their relation on the row, so the group fields need no second read.
    if (type == 101) row.ExtProp = nlohmann::json{{"groupRelation", R"({"owner":"acc9","admins":[],"setting":{"muteType":"none"},"groupNickname":"me"})"}}.dump();
    StoreRow(row);
    // The message's text differs from the row's stored preview, which lets the check on each line
    // tell which of the two was shown.
    StoreMsg(Text(type, id, id + "-m", 2, 2000, "local " + std::to_string(i)));
    keys.push_back({id, type});
  }
  auto engine = engine_runtime::engineConversation(Inst());
  ASSERT_TRUE(engine);

  // Armed only after the rows and messages are stored, so the setup's own statements don't count.
  // Loading the rows and building the items both do.
  counter_->Arm(true);
  auto rows = engine->GetLocalConversations(Ctx(), keys);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 20u);
  std::vector<nlohmann::json> items;
  for (const auto& row : *rows) items.push_back(Item(row));
  counter_->Arm(false);

  for (const auto& item : items) EXPECT_EQ(Line(item).rfind("local ", 0), 0u) << item.dump();
  // The page's one read of the rows, plus the hash share each stored preview is decrypted with.
  EXPECT_LE(counter_->conversationReads(), 1 + 20);
  // An upper bound: at most one message read per item on average. Fewer reads also pass.
  EXPECT_LE(counter_->messageReads(), 20);
}

class SyncFinishTest : public ActiveEngineTest {};

TEST_F(SyncFinishTest, AMemosRowWithoutPreviewGetsItFromItsStoredMessageWhenASignInSyncFinishes) {
  LocalConversation memos = Row(200, "memos");
  memos.ShowName = "conv_name_memos";
  // With no send time and no stored latest message, the row has no preview of its own; the note
  // stored below is what the sync can take it from.
  memos.LastMsgSendTime = 0;
  StoreRow(memos);
  auto note = Text(200, "memos", "memo-1", 1, 3000, "remember the milk");
  note.RecvID = "acc1";
  StoreMsg(note);

  ASSERT_EQ(engine_runtime::logoutOmbrixLocal(real_.inst.get(), "t-out"), nullptr);
  {
    // The account fields are written under the instance's lock, in a scope that releases it before
    // the login call.
    std::unique_lock lock(Inst().mu);
    Inst().accountID = "acc1";
    Inst().loggedIn = true;
  }
  ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login2"), nullptr);

  std::string preview;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The preview is filled in the background, so the row is polled every 20 ms for up to 20
  // seconds. On a timeout the string stays empty and the final check fails.
  while (std::chrono::steady_clock::now() < deadline) {
    // The store is asked for anew in each round and may be null while the session changes.
    if (auto db = DB()) {
      if (auto row = db->GetConversation(Ctx().get(), "memos", 200); row && !row->LastMessage.empty()) {
        preview = row->LastMessage;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Looks for the text inside the stored message, so the rest of its serialized form may change
  // freely.
  EXPECT_NE(preview.find("remember the milk"), std::string::npos) << preview;
}

}  // namespace
}  // namespace pc::api_impl::conv_active
