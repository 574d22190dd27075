/*
 * Exercises the list of remembered sign-ins that is kept per node, against a real store that the
 * fixture opens in a fresh directory. Entries go in through PutLatestLoginInfo, change or leave by
 * e-mail, and come back from ListRecentLoginedAccounts with the newest first. Two tests write the
 * stored value themselves, to see what reading does with entries that a put would refuse. The
 * loggedIn mark is worked out from the signed-in account list and the slot tokens, so the test for
 * it fills those as well.
 */
#include <thread>

#include <gtest/gtest.h>

#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/logined_list.h"
#include "compat/session/recent_logins.h"
#include "compat/session/secret_json.h"
#include "compat/session/slot_tokens.h"
#include "session_fixture.h"

namespace pc::session {
namespace {

using testing::SessionTest;

// The defaults make a storable entry, so a test names just the field it is about.
LatestLoginInfo Info(std::string node, std::string email, std::string password = "pw", int32_t type = 1) {
  return LatestLoginInfo{std::move(node), std::move(email), std::move(password), type, false};
}

std::vector<std::string> Emails(std::string_view node) {
  std::vector<std::string> out;
  for (const auto& e : ListRecentLoginedAccounts(node)) out.push_back(e.email);
  return out;
}

TEST_F(SessionTest, InvalidPrefillsStoreNothing) {
  // Each entry breaks one rule: types 0 and 4 lie just outside 1 to 3, then the password, the
  // e-mail and the node are blank.
  const LatestLoginInfo invalid[] = {
      Info("n", "a@x.com", "pw", 0), Info("n", "a@x.com", "pw", 4), Info("n", "a@x.com", "  "),
      Info("n", " ", "pw"),          Info(" ", "a@x.com", "pw"),
  };
  // A refused entry is not reported as an error, so the missing key below is what shows that
  // nothing was stored for n.
  for (const auto& info : invalid) EXPECT_EQ(PutLatestLoginInfo(info), nullptr);
  EXPECT_TRUE(kv::IsNotFound(kv::GetBytes("", RecentLoginsKey("n")).error()));
  EXPECT_TRUE(ListRecentLoginedAccounts("n").empty());
}

TEST_F(SessionTest, ANewAccountGoesFirstAndTheTwentyFirstDropsTheOldest) {
  // Twenty entries fill the list exactly, u19 first and u0 last. One more pushes u0 out and leaves
  // new, then u19 down to u1.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(PutLatestLoginInfo(Info("n", "u" + std::to_string(i) + "@x.com")), nullptr);
  ASSERT_EQ(PutLatestLoginInfo(Info("n", "new@x.com", "pw", 3)), nullptr);
  auto emails = Emails("n");
  ASSERT_EQ(emails.size(), 20u);
  EXPECT_EQ(emails.front(), "new@x.com");
  EXPECT_EQ(emails[1], "u19@x.com");
  EXPECT_EQ(emails.back(), "u1@x.com");
}

TEST_F(SessionTest, TheSameEmailInOtherCaseReplacesAndMovesToTheFront) {
  ASSERT_EQ(PutLatestLoginInfo(Info("n", "Alice@X.com", "old")), nullptr);
  ASSERT_EQ(PutLatestLoginInfo(Info("n", "bob@x.com")), nullptr);
  // The match ignores case and outer spaces, yet the entry keeps the e-mail exactly as it was
  // given.
  ASSERT_EQ(PutLatestLoginInfo(Info("n", " alice@x.COM ", "new", 2)), nullptr);
  auto list = ListRecentLoginedAccounts(" n ");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].email, " alice@x.COM ");
  EXPECT_EQ(list[0].password, "new");
  EXPECT_EQ(list[0].loginType, 2);
  EXPECT_EQ(list[1].email, "bob@x.com");
}

TEST_F(SessionTest, StoredEntriesAreCleanedAndLoggedInIsComputed) {
  // Written in the clear by an older version: no nodeId, a stale loggedIn, an invalid entry,
  // a repeated account and a null.
  ASSERT_EQ(kv::PutBytes("", RecentLoginsKey("n"),
                         R"([{"email":"a@x.com","password":"p","loginType":1,"loggedIn":true},
                             {"nodeId":"n","email":"bad@x.com","password":"p","loginType":9},
                             null,
                             {"nodeId":"n","email":"A@X.COM","password":"q","loginType":1},
                             {"nodeId":"n","email":"b@x.com","password":"p","loginType":1}])"),
            nullptr);
  auto list = ListRecentLoginedAccounts("n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].nodeId, "n");
  EXPECT_EQ(list[0].password, "p");
  EXPECT_FALSE(list[0].loggedIn) << "no signed-in account holds that e-mail";
  EXPECT_EQ(list[1].email, "b@x.com");

  // b@x.com is signed in on node n with an access token; a@x.com only on another node.
  LoginedAccountEntry b{"n", "acct-b", true, PersistedAccount{}};
  b.Account->Email = " B@x.com ";
  LoginedAccountEntry a{"other", "acct-a", false, PersistedAccount{}};
  a.Account->Email = "a@x.com";
  ASSERT_EQ(UpsertLoginedEntry(b, true), nullptr);
  ASSERT_EQ(UpsertLoginedEntry(a, false), nullptr);
  // An access token without a refresh token is enough to count as logged in. The full pair saved
  // for acct-a does not help on node n, because it belongs to another node.
  ASSERT_EQ(SaveSlotTokens("n", "acct-b", "at", ""), nullptr);
  ASSERT_EQ(SaveSlotTokens("other", "acct-a", "at", "rt"), nullptr);
  list = ListRecentLoginedAccounts("n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].loggedIn);
  EXPECT_TRUE(list[1].loggedIn);
}

TEST_F(SessionTest, EmailChangeMovesTheEntryToTheFrontAndDropsTheNewEmailsOldEntry) {
  ASSERT_EQ(PutLatestLoginInfo(Info("n", "target@x.com")), nullptr);
  ASSERT_EQ(PutLatestLoginInfo(Info("n", "old@x.com", "old-pw")), nullptr);
  ASSERT_EQ(PutLatestLoginInfo(Info("n", "c@x.com")), nullptr);

  // An unknown old e-mail succeeds and leaves even the order as it was.
  ASSERT_EQ(UpdateRecentLoginedAccountEmail("n", "missing@x.com", "z@x.com"), nullptr);
  EXPECT_EQ(Emails("n"), (std::vector<std::string>{"c@x.com", "old@x.com", "target@x.com"}));

  // The order before is c, old, target. The old entry takes the trimmed new address and moves to
  // the front with its password; the earlier target entry would now be a duplicate, so it goes.
  ASSERT_EQ(UpdateRecentLoginedAccountEmail("n", "OLD@x.com", " Target@x.com "), nullptr);
  auto list = ListRecentLoginedAccounts("n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].email, "Target@x.com");
  EXPECT_EQ(list[0].password, "old-pw");
  EXPECT_EQ(list[1].email, "c@x.com");
}

TEST_F(SessionTest, RemovingTheLastPrefillDeletesTheKey) {
  ASSERT_EQ(PutLatestLoginInfo(Info("n", "a@x.com")), nullptr);
  ASSERT_EQ(PutLatestLoginInfo(Info("n", "b@x.com")), nullptr);
  ASSERT_EQ(RemoveRecentLoginedAccountByEmail("n", "A@X.com"), nullptr);
  EXPECT_EQ(Emails("n"), (std::vector<std::string>{"b@x.com"}));
  ASSERT_EQ(RemoveRecentLoginedAccountByEmail("n", "b@x.com"), nullptr);
  EXPECT_TRUE(kv::IsNotFound(kv::GetBytes("", RecentLoginsKey("n")).error()));
}

TEST_F(SessionTest, PrefillsStoredByEarlierVersionsStillRead) {
  // The key Email is accepted in that case too, while the last entry is dropped for want of a
  // password and a login type.
  ASSERT_EQ(SaveSecretText(RecentLoginsKey("n"), R"([{"nodeId":"n","Email":"a@x.com","password":"p<w>&",)"
                                                 R"("loginType":2,"loggedIn":true},null,{"email":"b@x.com"}])"),
            nullptr);
  auto list = ListRecentLoginedAccounts("n");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].email, "a@x.com");
  EXPECT_EQ(list[0].password, "p<w>&");
  EXPECT_EQ(list[0].loginType, 2);
  EXPECT_FALSE(list[0].loggedIn) << "worked out on every read, never taken from the store";
}

TEST_F(SessionTest, ConcurrentPrefillsOfOneNodeAreAllKept) {
  std::vector<std::thread> threads;
  // Eight threads with two puts each make 16 entries, below the limit of 20, so a smaller count
  // can only mean that one put overwrote another's result.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(PutLatestLoginInfo(Info("n", "t" + std::to_string(t) + "-" + std::to_string(i) + "@x.com")), nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ListRecentLoginedAccounts("n").size(), 16u);
}

}  // namespace
}  // namespace pc::session
