/*
 * Tests the stored list of signed-in slots, a JSON array under one key whose entries are
 * identified by node and account. Upsert, sort and snapshot updates load the array, change it and
 * save it whole, so normalised ids and dropped entries reach the store with the next write. A
 * missing list counts as empty, an undecodable one is backed up and replaced, and a store that
 * cannot be read stops these writers. Tokens are kept apart from the list, and an entry's validity
 * follows from them.
 */
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/logined_list.h"
#include "compat/session/node_records.h"
#include "compat/session/slot_tokens.h"
#include "session_fixture.h"

namespace pc::session {
namespace {

using testing::SessionTest;

// Account stays unset, which stands for a slot without a snapshot.
LoginedAccountEntry Entry(std::string node, std::string account, bool selected = false) {
  LoginedAccountEntry e;
  e.NodeId = std::move(node);
  e.AccountId = std::move(account);
  e.Selected = selected;
  return e;
}

// Reduces the list to identity and selection, in stored order, so a whole list can be compared at
// once. A failed load is recorded as a test failure and gives an empty result.
std::vector<std::tuple<std::string, std::string, bool>> Slots() {
  auto list = LoadLoginedList();
  EXPECT_TRUE(list) << errs::Text(list.error());
  std::vector<std::tuple<std::string, std::string, bool>> out;
  if (list) {
    for (const auto& e : *list) out.emplace_back(e.NodeId, e.AccountId, e.Selected);
  }
  return out;
}

// Bypasses the writers, so a test can store shapes they would not produce. A failing ASSERT here
// leaves this helper, not the calling test.
void StoreRawList(const Json& list) { ASSERT_EQ(kv::PutBytes("", kLoginedListKey, list.dump()), nullptr); }

// Every backup of an undecodable list, stored key to text, read straight from the folder.
std::map<std::string, std::string> Backups(const std::filesystem::path& folder, const std::filesystem::path& base) {
  // LevelDB locks its folder against a second open, so the shared store has to be closed before
  // the raw one is opened.
  kvstore::CloseCurrent();
  std::map<std::string, std::string> out;
  leveldb::DB* raw = nullptr;
  EXPECT_TRUE(leveldb::DB::Open(leveldb::Options(), folder.string(), &raw).ok());
  if (raw) {
    const std::string prefix = kv::WrapKey("", kLoginedListBackupKey);
    std::unique_ptr<leveldb::Iterator> it(raw->NewIterator(leveldb::ReadOptions()));
    // Keys are sorted, so Seek lands on the first backup and the scan can stop at the first key
    // without the prefix.
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
      out[it->key().ToString()] = it->value().ToString();
    }
    // LevelDB requires its iterators to be released before the database is deleted.
    it.reset();
    delete raw;
  }
  // Opens the shared store again, so the calling test can go on using the session functions.
  testing::OpenEnvironment(base);
  return out;
}

using Slot = std::tuple<std::string, std::string, bool>;

TEST_F(SessionTest, UpsertSelectingANewSlotClearsOtherSelectionsAndAppends) {
  ASSERT_EQ(UpsertLoginedEntry(Entry("A", "w"), true), nullptr);
  ASSERT_EQ(UpsertLoginedEntry(Entry("B", "y"), false), nullptr);
  EXPECT_EQ(Slots(), (std::vector<Slot>{{"A", "w", true}, {"B", "y", false}}));

  // Selection is unique across the whole list: the new slot takes it from A/w, the stored slots
  // keep their places, and the new one goes last.
  ASSERT_EQ(UpsertLoginedEntry(Entry("A", "x"), true), nullptr);
  EXPECT_EQ(Slots(), (std::vector<Slot>{{"A", "w", false}, {"B", "y", false}, {"A", "x", true}}));

  // Blank identities change nothing.
  ASSERT_EQ(UpsertLoginedEntry(Entry(" ", "x"), true), nullptr);
  // A blank node or account is a quiet no-op, not an error, so the count stays at three.
  ASSERT_EQ(UpsertLoginedEntry(Entry("A", ""), true), nullptr);
  EXPECT_EQ(Slots().size(), 3u);
}

TEST_F(SessionTest, UpsertKeepsStoredNicknameAndAvatarWhereTheNewSnapshotHasNone) {
  LoginedAccountEntry old = Entry("A", "x");
  old.Account = PersistedAccount{"x", "no-1", "Old Nick", "old@example.com", {"oid", "p1", "k1"}, true, 5};
  ASSERT_EQ(UpsertLoginedEntry(old, true), nullptr);

  LoginedAccountEntry fresh = Entry("A", "x");
  // A nickname of spaces counts as none. The avatar is kept or replaced as a unit: with a blank
  // provider id the new one counts as absent, so the stored "k1" stays although "k2" was given.
  // The other fields take the new values, even false.
  fresh.Account = PersistedAccount{"x", "no-2", "  ", "new@example.com", {"", " ", "k2"}, false, 9};
  ASSERT_EQ(UpsertLoginedEntry(fresh, false), nullptr);

  auto list = LoadLoginedList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const auto& acc = *(*list)[0].Account;
  EXPECT_EQ(acc.Nickname, "Old Nick");
  EXPECT_EQ(acc.Avatar.providerId, "p1");
  EXPECT_EQ(acc.Avatar.objectKey, "k1");
  EXPECT_EQ(acc.AccountNo, "no-2");
  EXPECT_EQ(acc.Email, "new@example.com");
  EXPECT_FALSE(acc.HasModifyNick);
  EXPECT_EQ(acc.Version, 9);
  // Upserting an existing slot without selecting it takes its selection away.
  EXPECT_FALSE((*list)[0].Selected);
}

TEST_F(SessionTest, SortPutsNamedSlotsFirstAndDropsRepeats) {
  StoreRawList(Json::parse(R"([{"nodeId":"A","accountId":"x","selected":false},
                              {"nodeId":"B","accountId":"y","selected":false},
                              {"nodeId":"A","accountId":"x","selected":true},
                              null])"));
  // B/y is named, so it moves to the front; the unknown Z/z, the repeated B/y and the blank pair
  // add nothing. Of the two stored A/x entries the first one wins, which is why the result is not
  // selected.
  ASSERT_EQ(SortLoginedList({{"B", "y"}, {"Z", "z"}, {"B", "y"}, {" ", ""}}), nullptr);
  EXPECT_EQ(Slots(), (std::vector<Slot>{{"B", "y", false}, {"A", "x", false}}));
}

TEST_F(SessionTest, LoadNormalisesNodeIdsAndDropsNullAndBlankEntries) {
  // The record saved for NODE-A holds the id in another form.
  ASSERT_EQ(kv::PutBytes("", NodeKey("NODE-A"), R"({"nodeId":"node-a","status":1})"), nullptr);
  StoreRawList(Json::parse(R"([{"nodeId":"  NODE-A ","accountId":"x","selected":true},
                              null,
                              {"nodeId":"  ","accountId":"y"},
                              {"nodeId":" B ","accountId":"z"}])"));
  // The list's id is trimmed to "NODE-A", and the record stored under that key supplies "node-a".
  // B has no record, so it is just trimmed, and its absent flag reads as false.
  EXPECT_EQ(Slots(), (std::vector<Slot>{{"node-a", "x", true}, {"B", "z", false}}));

  // A writer saves the normalised identifiers back.
  ASSERT_EQ(SortLoginedList({}), nullptr);
  auto raw = kv::GetBytes("", kLoginedListKey);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw,
            R"([{"nodeId":"node-a","accountId":"x","selected":true},{"nodeId":"B","accountId":"z","selected":false}])");
}

TEST_F(SessionTest, MissingListLoadsAsNotFoundAndWritersStartEmpty) {
  auto list = LoadLoginedList();
  ASSERT_FALSE(list);
  EXPECT_TRUE(kv::IsNotFound(list.error()));
  ASSERT_EQ(UpsertLoginedEntry(Entry("A", "x"), true), nullptr);
  EXPECT_EQ(Slots(), (std::vector<Slot>{{"A", "x", true}}));
  // A missing list is not an undecodable one, so starting from empty leaves no backup.
  EXPECT_TRUE(Backups(KvFolder(), base_).empty());
}

TEST_F(SessionTest, EveryUndecodableListIsBackedUpUnderAKeyOfItsOwnBeforeANewListReplacesIt) {
  // Both texts are valid JSON but not valid lists: one has a string where a flag belongs, the
  // other is an object instead of an array.
  const std::string first = R"([{"nodeId":"A","accountId":"x","selected":"yes"}])";
  const std::string second = R"({"not":"a list"})";
  ASSERT_EQ(kv::PutBytes("", kLoginedListKey, first), nullptr);
  EXPECT_FALSE(LoadLoginedList());
  ASSERT_EQ(UpsertLoginedEntry(Entry("B", "y"), true), nullptr);
  EXPECT_EQ(Slots(), (std::vector<Slot>{{"B", "y", true}}));

  // At once, so that both backups may fall into the same millisecond.
  ASSERT_EQ(kv::PutBytes("", kLoginedListKey, second), nullptr);
  ASSERT_EQ(SortLoginedList({}), nullptr);
  EXPECT_EQ(Slots(), std::vector<Slot>{});

  // The backup keys cannot be predicted, so the texts are compared. If both backups shared a key,
  // one would overwrite the other and a text would be absent here.
  std::multiset<std::string> texts;
  for (const auto& [key, text] : Backups(KvFolder(), base_)) texts.insert(text);
  EXPECT_EQ(texts, (std::multiset<std::string>{first, second}));
}

TEST_F(SessionTest, UnreadableListIsAnErrorAndNothingIsWritten) {
  ASSERT_EQ(UpsertLoginedEntry(Entry("A", "x"), true), nullptr);
  // With the store closed, reads fail with something other than not-found. Taking that for an
  // empty list would let a writer replace the stored slots.
  kvstore::CloseCurrent();
  EXPECT_NE(UpsertLoginedEntry(Entry("B", "y"), true), nullptr);
  EXPECT_NE(SortLoginedList({{"A", "x"}}), nullptr);
  EXPECT_NE(UpdateLoginedAccountSnapshot("x", PersistedAccount{}).second, nullptr);
  EXPECT_EQ(RemoveLoginedEntry("A", "x"), nullptr) << "removal of an unreadable list is a quiet no-op";

  testing::OpenEnvironment(base_);
  EXPECT_EQ(Slots(), (std::vector<Slot>{{"A", "x", true}}));
}

TEST_F(SessionTest, SnapshotUpdateReplacesTheAccountOnEveryNode) {
  ASSERT_EQ(UpsertLoginedEntry(Entry("A", "x"), true), nullptr);
  ASSERT_EQ(UpsertLoginedEntry(Entry("B", "x"), false), nullptr);
  ASSERT_EQ(UpsertLoginedEntry(Entry("B", "y"), false), nullptr);

  // The first half of the pair tells whether an entry changed. A blank id, no snapshot and an
  // unknown account all give false without an error.
  EXPECT_EQ(UpdateLoginedAccountSnapshot(" ", PersistedAccount{}), std::make_pair(false, errs::Error{}));
  EXPECT_EQ(UpdateLoginedAccountSnapshot("x", std::nullopt), std::make_pair(false, errs::Error{}));
  EXPECT_EQ(UpdateLoginedAccountSnapshot("nobody", PersistedAccount{}), std::make_pair(false, errs::Error{}));

  PersistedAccount snap;
  snap.Nickname = "Nick";
  // The id is trimmed before matching, so " x " reaches the slots on both A and B, while B/y stays
  // without an account.
  auto [changed, err] = UpdateLoginedAccountSnapshot(" x ", snap);
  EXPECT_TRUE(changed);
  EXPECT_EQ(err, nullptr);
  auto list = LoadLoginedList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Account->Nickname, "Nick");
  EXPECT_EQ((*list)[1].Account->Nickname, "Nick");
  EXPECT_FALSE((*list)[2].Account.has_value());
}

TEST_F(SessionTest, RemoveDeletesTokensAndEntriesAndSavesAnEmptyArray) {
  ASSERT_EQ(UpsertLoginedEntry(Entry("A", "x"), true), nullptr);
  ASSERT_EQ(SaveSlotTokens("A", "x", "at", "rt"), nullptr);
  auto list = LoadLoginedList();
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)[0].IsValid());
  EXPECT_TRUE((*list)[0].HasAccessToken());

  ASSERT_EQ(RemoveLoginedEntry("A", "x"), nullptr);
  EXPECT_TRUE(kv::IsNotFound(LoadSlotTokens("A", "x").error()));
  // The last removal stores an empty array and does not delete the key, so this state differs from
  // a list that was never saved.
  EXPECT_EQ(kv::GetBytes("", kLoginedListKey).value_or(""), "[]");
}

TEST_F(SessionTest, InvalidUtf8InANicknameIsReplacedNotARefusal) {
  LoginedAccountEntry e = Entry("A", "y");
  e.Account = PersistedAccount{};
  // Neither 0xFF nor 0xFE can occur in UTF-8, so both become U+FFFD and the rest of the name is
  // kept.
  e.Account->Nickname = "\xff\xfe Ann";
  ASSERT_EQ(UpsertLoginedEntry(e, true), nullptr);
  auto list = LoadLoginedList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Account->Nickname, "\uFFFD\uFFFD Ann");
}

TEST_F(SessionTest, ListsStoredByEarlierVersionsStillRead) {
  // Written by the earlier encoder: "<" unescaped, keys in other letter cases, empty list elements.
  StoreRawList(Json::parse(R"([null,{"NodeId":"A","accountID":"x","selected":true,
      "account":{"accountId":"x","accountNo":"no-1","nickname":"<Ann>","email":"a@x.com",
                 "avatar":{"objectId":"o","providerId":"p","objectKey":"k"},"hasModifyNick":true,"version":5}}])"));
  auto list = LoadLoginedList();
  ASSERT_TRUE(list) << errs::Text(list.error());
  // Keys match regardless of letter case, and the null element is dropped, which leaves one entry.
  ASSERT_EQ(list->size(), 1u);
  const LoginedAccountEntry& e = (*list)[0];
  EXPECT_EQ(std::tie(e.NodeId, e.AccountId, e.Selected), std::make_tuple("A", "x", true));
  ASSERT_TRUE(e.Account);
  EXPECT_EQ(e.Account->Nickname, "<Ann>");
  EXPECT_EQ(std::tie(e.Account->Avatar.objectId, e.Account->Avatar.providerId, e.Account->Avatar.objectKey),
            std::make_tuple("o", "p", "k"));
  EXPECT_TRUE(e.Account->HasModifyNick);
  EXPECT_EQ(e.Account->Version, 5);

  // Saved again under the same keys, empty optional keys left out as before.
  ASSERT_EQ(UpdateLoginedAccountSnapshot("x", PersistedAccount{"x", "no-1", "<Ann>", "a@x.com", {}, false, 0}).second,
            nullptr);
  // The exact text is compared, because key order and escaping count here. The empty objectId, the
  // false flag and the zero version are left out, whereas providerId and objectKey are written
  // even when empty.
  EXPECT_EQ(kv::GetBytes("", kLoginedListKey).value_or(""),
            R"([{"nodeId":"A","accountId":"x","selected":true,"account":{"accountId":"x","accountNo":"no-1",)"
            R"("nickname":"\u003cAnn\u003e","email":"a@x.com","avatar":{"providerId":"","objectKey":""}}}])");
}

TEST_F(SessionTest, ConcurrentUpsertsLoseNoSlot) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Every thread changes the same stored array, so load, change and save must not interleave, or
    // a later save would drop another thread's slot. t is captured by value because the loop goes
    // on changing it.
    threads.emplace_back([t] { EXPECT_EQ(UpsertLoginedEntry(Entry("A", "acct-" + std::to_string(t)), t == 0), nullptr); });
  }
  for (auto& th : threads) th.join();
  // The order of arrival is not fixed, so the count is checked and not the sequence.
  EXPECT_EQ(Slots().size(), 8u);
}

TEST_F(SessionTest, EntryValidityFollowsItsTokens) {
  LoginedAccountEntry e = Entry("A", "x");
  EXPECT_FALSE(e.IsValid());
  EXPECT_FALSE(e.HasAccessToken());
  // A refresh token of spaces counts as blank: the access token is there, but validity needs both.
  // The same entry object changes its answer as tokens are saved, so the tokens are looked up at
  // the time of the call.
  ASSERT_EQ(SaveSlotTokens("A", "x", "at", " "), nullptr);
  EXPECT_FALSE(e.IsValid());
  EXPECT_TRUE(e.HasAccessToken());
  ASSERT_EQ(SaveSlotTokens("A", "x", "at", "rt"), nullptr);
  EXPECT_TRUE(e.IsValid());
  EXPECT_FALSE(Entry("", "x").HasAccessToken());
}

}  // namespace
}  // namespace pc::session
