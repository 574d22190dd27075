/*
 * Checks what is remembered between sign-ins: the recent e-mail and password pairs of a node, and
 * a capped log of actions per account. Prefills are written through the host, land under node n1
 * and are read back from the session store, newest first; listing the known nodes attaches them to
 * each node's JSON. Action records are appended to one JSON array per account and read back as raw
 * bytes. A memory hook on the logger lets the tests check both what was reported and that
 * passwords stay out of it.
 */
#include <thread>

#include "../platform_session/fixture.h"
#include "compat/session/recent_logins.h"
#include "export/api_impl/core/session_persist/action_record.h"
#include "export/api_impl/core/session_persist/login_prefill.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::api_impl::testing {
namespace {

using namespace session_persist;

// Keeps the list order, so one comparison checks both the content and the newest-first rule.
std::vector<std::string> Emails(const std::vector<session::LatestLoginInfo>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.email);
  return out;
}

class LoginPrefillTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // Trace level lets every line through to the hook, so a test that finds no password has looked
    // at the low levels as well.
    vylog::Init(vylog::Level::Trace, "ParlovaCore", nullptr, {hook_});
  }
  void TearDown() override {
    // The logger and the known nodes source are shared by the whole process. Left in place, the
    // source would be called in a later test with references to locals that are gone.
    vylog::ResetToDefault();
    SetKnownNodesSource(nullptr);
    SessionFixture::TearDown();
  }
  // Matches on the message only; the fields of the returned entries are compared by the tests.
  std::vector<vylog::Entry> Lines(const std::string& part) const {
    std::vector<vylog::Entry> out;
    for (const auto& e : hook_->Entries()) {
      if (e.Message.find(part) != std::string::npos) out.push_back(e);
    }
    return out;
  }
  // Searches the hook's text lines instead of the message alone, as a password could turn up
  // elsewhere in a line.
  bool AnyLineHolds(const std::string& secret) const {
    for (const auto& line : hook_->Lines()) {
      if (line.find(secret) != std::string::npos) return true;
    }
    return false;
  }
  std::shared_ptr<vylog::MemoryHook> hook_ = std::make_shared<vylog::MemoryHook>();
};

TEST_F(LoginPrefillTest, InvalidSignInsStoreNothingAndLogTheSkipWithoutThePassword) {
  struct Case {
    const char* name;
    std::string email, password;
    int32_t kind;
    bool hasEmail, hasPassword;
  };
  // Each row breaks one rule: a password of blanks only, a kind below or above the accepted ones,
  // or a blank e-mail. A value of blanks is reported as absent, so two spaces give hasPassword
  // false.
  const Case cases[] = {
      {"empty password", "a@x", "  ", 1, true, false},
      {"kind 0", "a@x", "pw-secret-0", 0, true, true},
      {"kind 4", "a@x", "pw-secret-4", 4, true, true},
      {"blank e-mail", " ", "pw-secret-5", 2, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook keeps the lines of earlier rows, so each row is checked for exactly one more line
    // than before.
    const size_t before = Lines("loginPrefill skip invalid").size();
    saveLatestLoginPrefill(host_.get(), c.email, c.password, c.kind);
    EXPECT_TRUE(session::ListRecentLoginedAccounts("n1").empty());
    auto skips = Lines("loginPrefill skip invalid");
    ASSERT_EQ(skips.size(), before + 1);
    EXPECT_EQ(skips.back().level, vylog::Level::Warn);
    EXPECT_EQ(skips.back().fields.at("hasPassword"), c.hasPassword);
    EXPECT_EQ(skips.back().fields.at("hasEmail"), c.hasEmail);
    EXPECT_EQ(skips.back().fields.at("loginType"), c.kind);
  }
  // The common prefix covers the passwords of the last three rows in one search.
  EXPECT_FALSE(AnyLineHolds("pw-secret"));
}

TEST_F(LoginPrefillTest, SavingTheSameEmailInAnotherCaseKeepsOnlyTheNewestFirst) {
  saveLatestLoginPrefill(host_.get(), " Ann@X.example ", "pw-1", 1);
  saveLatestLoginPrefill(host_.get(), "bob@x.example", "pw-2", 2);
  // E-mails are trimmed and compared without regard to case, so this replaces the first entry and
  // moves to the front. The new spelling, password and kind are the ones kept, leaving two entries
  // after three saves.
  saveLatestLoginPrefill(host_.get(), "ann@x.EXAMPLE", "pw-3", 3);

  auto list = session::ListRecentLoginedAccounts("n1");
  ASSERT_EQ(Emails(list), (std::vector<std::string>{"ann@x.EXAMPLE", "bob@x.example"}));
  EXPECT_EQ(list[0].password, "pw-3");
  EXPECT_EQ(list[0].loginType, 3);
  // A save that replaces an entry is logged like one that adds an entry, hence three lines.
  EXPECT_EQ(Lines("loginPrefill saved").size(), 3u);
  EXPECT_FALSE(AnyLineHolds("pw-3"));
}

TEST_F(LoginPrefillTest, EmailChangesMoveAndDeletionsRemoveTheNodesPrefill) {
  saveLatestLoginPrefill(host_.get(), "old@x", "pw", 1);
  // Saved last, so other@x is at the head of the list until the move below puts new@x in front of
  // it.
  saveLatestLoginPrefill(host_.get(), "other@x", "pw", 1);

  migrateLatestLoginPrefillEmail(host_.get(), " ", "new@x");  // blank: nothing moves
  migrateLatestLoginPrefillEmail(host_.get(), " old@x ", " new@x ");
  EXPECT_EQ(Emails(session::ListRecentLoginedAccounts("n1")), (std::vector<std::string>{"new@x", "other@x"}));

  clearLatestLoginPrefillByEmail(host_.get(), "  ");
  // The match ignores case and outer blanks, so this removes new@x. The blank call before it
  // removes and logs nothing, which leaves a single "cleared" line.
  clearLatestLoginPrefillByEmail(host_.get(), " NEW@x ");
  EXPECT_EQ(Emails(session::ListRecentLoginedAccounts("n1")), (std::vector<std::string>{"other@x"}));
  EXPECT_EQ(Lines("loginPrefill cleared").size(), 1u);
}

TEST_F(LoginPrefillTest, KnownNodesAreAnsweredInOrderWithTheirPrefillsAttached) {
  // No source is set yet, and that gives an empty list, not an error.
  EXPECT_TRUE(listNodesWithLatestLogin().empty());

  saveLatestLoginPrefill(host_.get(), "ann@x", "pw", 1);
  const session::Json carried = {{"email", "kept@x"}};
  // The lambda refers to carried by reference, which is fine while this test body runs; TearDown
  // removes the source afterwards.
  SetKnownNodesSource([&] {
    return std::vector<session::Json>{
        session::Json{{"nodeId", "n2"}, {"recentLoginedAccounts", session::Json::array({carried})}, {"extra", 1}},
        session::Json(),
        session::Json{{"nodeId", " n1 "}, {"status", 2}},
    };
  });
  auto nodes = listNodesWithLatestLogin();
  // Three nodes go in and two come out: the null one is dropped, and the others keep their order
  // and their other fields.
  ASSERT_EQ(nodes.size(), 2u);
  // A node without stored prefills keeps what it carried.
  EXPECT_EQ(nodes[0]["recentLoginedAccounts"], session::Json::array({carried}));
  EXPECT_EQ(nodes[0]["extra"], 1);
  EXPECT_EQ(nodes[1]["status"], 2);
  // The node calls itself " n1 " but still gets the prefills stored under n1, so its id is trimmed
  // for the lookup.
  ASSERT_EQ(nodes[1]["recentLoginedAccounts"].size(), 1u);
  EXPECT_EQ(nodes[1]["recentLoginedAccounts"][0]["email"], "ann@x");
  EXPECT_EQ(nodes[1]["recentLoginedAccounts"][0]["password"], "pw");
  auto attached = Lines("loginPrefill attached to server node");
  // Only n1 received stored prefills; n2 kept its own list and is not reported.
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].fields.at("headEmail"), "ann@x");

  EXPECT_EQ(loadRecentLoginedAccountsForNode(session::Json{{"nodeId", " "}}).size(), 0u);
  EXPECT_EQ(loadRecentLoginedAccountsForNode(session::Json()).size(), 0u);
  EXPECT_EQ(loadRecentLoginedAccountsForNode(session::Json{{"nodeId", "n1"}}).size(), 1u);
}

// Reads the stored bytes directly, not through the code under test. An account without a record
// gives a null value, whose size is 0, so a missing log fails a size check instead of throwing.
session::Json StoredActions(const std::string& account) {
  auto bytes = kv::GetBytes(kv::kScopeActionRecord, "log:" + account);
  return bytes ? session::Json::parse(*bytes) : session::Json();
}

TEST_F(LoginPrefillTest, ActionRecordsKeepTheLatestTwoHundredPerAccount) {
  // The engine user takes precedence over the instance account acc1, so the log is found under
  // user-9.
  host_->engineUser = "user-9";
  // Writes 0 to 200, one more than the cap. Record 0, the oldest, is dropped, which leaves 1 at
  // the front and 200 at the back.
  for (int i = 0; i < 201; ++i) {
    appendActionRecord(host_.get(), " op ", "{\"i\":" + std::to_string(i) + "}");
  }
  auto list = StoredActions("user-9");
  ASSERT_EQ(list.size(), kMaxActionRecords);
  EXPECT_EQ(list.front()["payload"]["i"], 1);
  EXPECT_EQ(list.back()["payload"]["i"], 200);
  EXPECT_EQ(list.back()["tId"], "op");
  EXPECT_GT(list.back()["recordTime"].get<int64_t>(), 0);
}

TEST_F(LoginPrefillTest, ActionRecordsFallBackToTheInstanceAccountThenAnonymous) {
  appendActionRecord(host_.get(), "t1", R"({"a":1})");  // no engine user: the instance account
  appendActionRecord(nullptr, "t2", R"([1,2])");        // no active core
  appendActionRecord(nullptr, "t3", "   ");             // blank: nothing
  appendActionRecord(nullptr, "t4", "{not json");       // undecodable: the list stays

  ASSERT_EQ(StoredActions("acc1").size(), 1u);
  // Of the three calls without a core only t2 is stored. The broken payload of t4 must not damage
  // or clear the list that is already there.
  auto anon = StoredActions("anonymous");
  ASSERT_EQ(anon.size(), 1u);
  EXPECT_EQ(anon[0]["tId"], "t2");
  // The payload is stored as decoded JSON, not as a string, and need not be an object.
  EXPECT_EQ(anon[0]["payload"], session::Json::parse("[1,2]"));
}

TEST_F(LoginPrefillTest, ActionRecordsReportedTogetherAreAllKept) {
  // 8 threads with 10 records each give 80, well under the cap of 200, so no record is trimmed.
  // Any shortfall means two appends read the same list and one overwrote the other.
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) appendActionRecord(nullptr, "t" + std::to_string(t), "{}");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(StoredActions("anonymous").size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace pc::api_impl::testing
