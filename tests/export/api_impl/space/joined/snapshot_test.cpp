/*
 * Exercises the joined-space snapshot that is stored per node and account: saving, loading,
 * merging, dropping, patching and the answer built from it for the host. Tests seed it with Store,
 * call one operation, then load it again, so each check covers what was really persisted. Store
 * replaces the whole snapshot, while the patch and merge calls change the one already there and
 * therefore need it seeded first. The number, main-record and by-id decoding tests work on plain
 * values and need no stored data.
 */
#include <optional>
#include <thread>

#include "../../core/platform_session/fixture.h"
#include "export/api_impl/space/joined/joined_list.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "export/api_impl/space/joined/space_edits.h"

namespace pc::api_impl::testing {
namespace {

using namespace joined_space;
using JJ = joined_space::Json;

constexpr const char* kNode = "n1";
constexpr const char* kAcc = "acc1";

// The id and join time are written over whatever extra holds, and the other keys survive. The join
// time keeps its JSON type, so a test can pass the text "300" as well as the number 300. If extra
// brings a spaceMember it must be an object, since a key is set inside it.
JJ Space(const std::string& id, const JJ& joinTime, JJ extra = JJ::object()) {
  JJ item = std::move(extra);
  item["spaceId"] = id;
  item["spaceMember"]["joinTime"] = joinTime;
  return item;
}

// Works only for lists of objects whose spaceId, if present, is a text: value() throws on any
// other item, such as the loose text used in the unread test. A missing id shows up as "?".
std::vector<std::string> Ids(const JJ& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.value("spaceId", std::string("?")));
  return out;
}

void Store(const JJ& main, const JJ& list) {
  saveJoinedSpaceSnapshot(kNode, kAcc, JJ{{"main", main}, {"list", list}});
}

using JoinedSpaceTest = SessionFixture;

TEST_F(JoinedSpaceTest, NothingStoredAnswersTheDefaultMainAndAnEmptyList) {
  JJ answer = joinedSpaceCacheAnswer("", loadJoinedSpaceSnapshot(kNode, kAcc), {});
  EXPECT_EQ(answer, JJ::parse(R"({"selectedSpaceId":"main",
      "main":{"spaceId":"main","name":"","avatar":{"providerId":"","objectKey":""},"unreadCount":0},"list":[]})"));
  // Blank identifiers read the defaults and write nothing.
  saveJoinedSpaceSnapshot(" ", kAcc, JJ{{"list", JJ::array({Space("s1", 1)})}});
  EXPECT_TRUE(loadJoinedSpaceSnapshot(" ", kAcc).list.empty());
}

// The id always becomes "main", whatever the record says. Permissions lose blank and non-text
// entries, so ["a"," ",3,"b"] becomes ["a","b"]; a value of the wrong type becomes an empty list,
// but an absent key is not added. A spaceMember that is no object is left out.
TEST_F(JoinedSpaceTest, MainRecordsAreNormalised) {
  struct Case {
    const char* name;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"extra keys and own id", R"({"spaceId":"s9","name":"Home","extra":1,"avatar":{"providerId":"p","objectKey":"k","objectId":"o"},
          "permissions":["a"," ",3,"b"],"spaceMember":{"nickname":"n"}})",
       R"({"spaceId":"main","name":"Home","avatar":{"providerId":"p","objectKey":"k"},"permissions":["a","b"],
          "spaceMember":{"nickname":"n"}})"},
      {"wrong types", R"({"name":5,"avatar":"x","permissions":"all","spaceMember":[1]})",
       R"({"spaceId":"main","name":"","avatar":{"providerId":"","objectKey":""},"permissions":[]})"},
      {"not an object", R"("text")", R"({"spaceId":"main","name":"","avatar":{"providerId":"","objectKey":""}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeJoinedMain(JJ::parse(c.value)), JJ::parse(c.expected));
  }
}

TEST_F(JoinedSpaceTest, CacheAnswerAttachesUnreadCountsAndShowsNegativesAsZero) {
  Store(JJ{{"name", "M"}}, JJ::array({Space("s1", 1), Space(" s2 ", 2), JJ("loose"), Space("s3", 3)}));
  // Both the selected id and the stored " s2 " are matched without their padding, so the count 7
  // under "s2" is found. The space s3 has no count and must still show 0, and the loose text has
  // to pass through without an unreadCount being set on it.
  JJ answer = joinedSpaceCacheAnswer(" s2 ", loadJoinedSpaceSnapshot(kNode, kAcc), {{"main", 4}, {"s1", -3}, {"s2", 7}});
  EXPECT_EQ(answer["selectedSpaceId"], "s2");
  EXPECT_EQ(answer["main"]["unreadCount"], 4);
  EXPECT_EQ(answer["list"][0]["unreadCount"], 0);
  EXPECT_EQ(answer["list"][1]["unreadCount"], 7);
  EXPECT_EQ(answer["list"][2], "loose");
  EXPECT_EQ(answer["list"][3]["unreadCount"], 0);
}

TEST_F(JoinedSpaceTest, MergeOrdersByJoinTimeAndKeepsOnlyMemberSpaces) {
  Store(JJ{{"name", "old"}},
        JJ::array({Space("keep", 200, JJ{{"own", "kept key"}}), Space("gone", 50), Space("refetched", 10),
                   Space("vanished", 20), JJ{{"noId", true}}}));
  // The refetched item replaces the stored one, so its join time moves from 10 to the text "300",
  // which has to compare equal to the number 300 of "new". Latest comes first: the two at 300 in
  // id order, then "keep" at 200. The fetched "main" would lead with 999 but is not among the
  // member spaces.
  const JJ fetched = JJ::array({Space("refetched", "300"), Space("new", 300), Space("main", 999), Space("stranger", 5)});
  // The false flag says no main was fetched, so the main passed beside it must be ignored and the
  // stored name "old" stays.
  mergeJoinedSpaceByIds(kNode, kAcc, {" refetched ", "vanished", "new", " "}, false, JJ{{"name", "ignored"}}, fetched,
                        {{"keep", 1}, {"refetched", 2}, {"vanished", 3}, {"new", 4}});

  auto snap = loadJoinedSpaceSnapshot(kNode, kAcc);
  // "gone" is no member space any more; "vanished" was fetched with nothing answered; "stranger"
  // is no member space; equal times go by id.
  EXPECT_EQ(Ids(snap.list), (std::vector<std::string>{"new", "refetched", "keep"}));
  // A space that was not refetched keeps its stored record whole, including keys this code does
  // not know.
  EXPECT_EQ(snap.list[2]["own"], "kept key");
  EXPECT_EQ(snap.main["name"], "old");

  // With no ids asked for and a null list, the member map alone still prunes: only "keep" is left
  // in it, so the other two go. This time the flag is true and the main is replaced.
  mergeJoinedSpaceByIds(kNode, kAcc, {}, true, JJ{{"name", "new main"}}, JJ(), {{"keep", 1}});
  snap = loadJoinedSpaceSnapshot(kNode, kAcc);
  EXPECT_EQ(Ids(snap.list), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(snap.main["name"], "new main");
}

TEST_F(JoinedSpaceTest, JoinTimesAreReadFromNumbersAndTexts) {
  struct Case {
    JJ value;
    int64_t expected;
  };
  // Fractions are cut toward zero, so -7.9 gives -7, and texts are trimmed before reading. Numbers
  // beyond 64 bits stop at the nearest limit instead of wrapping, for texts and floating values
  // alike. A text that is only partly a number, a boolean or null counts as 0.
  const Case cases[] = {
      {JJ(42), 42},           {JJ(-7.9), -7},         {JJ(" 15 "), 15},
      {JJ("1x"), 0},          {JJ("99999999999999999999"), INT64_MAX},
      {JJ("-99999999999999999999"), INT64_MIN},      {JJ(true), 0},
      {JJ(), 0},              {JJ(1e30), INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(joinedSpaceInt64(c.value), c.expected);
  }
}

TEST_F(JoinedSpaceTest, DroppingRemovesTheNamedSpacesAndItemsWithoutId) {
  // The third item has the number 5 as its id, which does not count as one. Blank names leave all
  // four items alone, even that one, but a call that names "b" removes both, leaving "a" and "c".
  Store(JJ{{"name", "M"}}, JJ::array({Space("a", 1), Space("b", 2), JJ{{"spaceId", 5}}, Space("c", 3)}));
  dropJoinedSpaceIds(kNode, kAcc, {" ", ""});  // nothing named: nothing changes
  EXPECT_EQ(loadJoinedSpaceSnapshot(kNode, kAcc).list.size(), 4u);
  dropJoinedSpaceIds(kNode, kAcc, {" b "});
  auto snap = loadJoinedSpaceSnapshot(kNode, kAcc);
  EXPECT_EQ(Ids(snap.list), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(snap.main["name"], "M");
}

// The nickname is compared trimmed with the member's own accountNo, or with the passed fallback
// when the record has none. A missing nickname counts as modified too. Main is not searched for
// here, so it is reported as not found, just like a space outside the list.
TEST_F(JoinedSpaceTest, NicknameCountsAsModifiedUnlessItEqualsTheAccountNumber) {
  auto member = [](JJ m) { return JJ{{"spaceId", "s"}, {"spaceMember", std::move(m)}}; };
  struct Case {
    const char* name;
    JJ item;
    const char* space;
    const char* fallback;
    NickModified expected;
  };
  const Case cases[] = {
      {"equal to own number", member({{"nickname", " 1001 "}, {"accountNo", "1001"}}), "s", "", {true, false}},
      {"equal to fallback", member({{"nickname", "1001"}}), "s", " 1001 ", {true, false}},
      {"different", member({{"nickname", "Ann"}, {"accountNo", "1001"}}), "s", "", {true, true}},
      {"no nickname", member({{"accountNo", "1001"}}), "s", "", {true, true}},
      {"main", member({}), "main", "", {false, false}},
      {"absent", member({}), "t", "", {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the snapshot for each case so that only this case's item can be found.
    Store(JJ(), JJ::array({c.item}));
    auto got = joinedSpaceNickModified(kNode, kAcc, c.space, c.fallback);
    EXPECT_EQ(got.found, c.expected.found);
    EXPECT_EQ(got.modified, c.expected.modified);
  }
}

TEST_F(JoinedSpaceTest, FacePatchesReachMainAndListedSpacesOnly) {
  Store(JJ(), JJ::array({Space("s1", 1, JJ{{"own", 1}})}));
  // Holds the raw stored bytes, so the comparison after the two ineffective patches notices any
  // change at all, even in parts the loaded snapshot would not show.
  const std::string before = *kv::GetBytes(kv::kScopeJoinedSpaceList, joinedSpaceKVKey(kNode, kAcc));
  patchJoinedSpaceMemberFace(kNode, kAcc, "absent", "Ann", {"", "p", "k"});
  // An avatar needs both provider and key; with a blank provider it counts as empty, and with a
  // blank nickname beside it there is nothing to write.
  patchJoinedSpaceMemberFace(kNode, kAcc, "s1", " ", {"o", " ", "k"});  // blank nick, empty avatar
  EXPECT_EQ(*kv::GetBytes(kv::kScopeJoinedSpaceList, joinedSpaceKVKey(kNode, kAcc)), before);

  // The values are stored trimmed and the objectId "o" is dropped. The patch must touch only the
  // nickname and avatar, so the join time and the item's own key are checked afterwards.
  patchJoinedSpaceMemberFace(kNode, kAcc, " s1 ", " Ann ", {"o", " p ", " k "});
  patchJoinedSpaceMemberFace(kNode, kAcc, "main", "Boss", {});
  auto snap = loadJoinedSpaceSnapshot(kNode, kAcc);
  EXPECT_EQ(snap.list[0]["spaceMember"]["nickname"], "Ann");
  EXPECT_EQ(snap.list[0]["spaceMember"]["avatar"], JJ::parse(R"({"providerId":"p","objectKey":"k"})"));
  EXPECT_EQ(snap.list[0]["spaceMember"]["joinTime"], 1);
  EXPECT_EQ(snap.list[0]["own"], 1);
  EXPECT_EQ(snap.main["spaceMember"]["nickname"], "Boss");
}

TEST_F(JoinedSpaceTest, MemberRecordsAreFoundForMainAlwaysAndForListedSpacesOnly) {
  // The id s1 appears twice with join times 1 and 2, and the lookup must settle on the first. The
  // stored " s2 " is padded and its member is a text, which means the space is found but has no
  // usable member.
  Store(JJ(), JJ::array({Space("s1", 1), JJ{{"spaceId", " s2 "}, {"spaceMember", "not an object"}}, Space("s1", 2)}));
  struct Case {
    const char* spaceId;
    // Separate from member, because a known space without a member record differs from an unknown
    // space.
    bool found;
    std::optional<JJ> member;
  };
  const Case cases[] = {
      {"main", true, std::nullopt},  // the default main record has no member
      {" s1 ", true, JJ{{"joinTime", 1}}},  // the first item with the id
      {"s2", true, std::nullopt},
      {"absent", false, std::nullopt},
      {"  ", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = loadJoinedSpaceMemberRecord(kNode, kAcc, c.spaceId);
    EXPECT_EQ(record.found, c.found) << c.spaceId;
    EXPECT_EQ(record.member, c.member) << c.spaceId;
  }
  Store(JJ{{"spaceMember", {{"roleIds", {"r1"}}}}}, JJ::array());
  EXPECT_EQ(loadJoinedSpaceMemberRecord(kNode, kAcc, "main").member, (JJ{{"roleIds", {"r1"}}}));
}

TEST_F(JoinedSpaceTest, MemberSettingsArePatchedKeyByKey) {
  Store(JJ(), JJ::array({Space("s1", 1), JJ{{"spaceId", "s2"}, {"spaceMember", {{"setting", {{"mute", true}, {"pin", 1}}}}}}}));
  // A listed space whose member has no setting reads as empty, the same as main without one and a
  // space that is not listed.
  EXPECT_FALSE(loadJoinedSpaceMemberSetting(kNode, kAcc, "s1"));
  EXPECT_FALSE(loadJoinedSpaceMemberSetting(kNode, kAcc, "main"));
  EXPECT_FALSE(loadJoinedSpaceMemberSetting(kNode, kAcc, "absent"));

  // Only the named key changes: mute goes from true to false and pin stays 1. Where there is no
  // setting yet, the patch creates one, for s1 as for main.
  patchJoinedSpaceMemberSetting(kNode, kAcc, "s2", JJ{{"mute", false}});
  patchJoinedSpaceMemberSetting(kNode, kAcc, "s1", JJ{{"top", 2}});
  patchJoinedSpaceMemberSetting(kNode, kAcc, "main", JJ{{"a", "b"}});
  patchJoinedSpaceMemberSetting(kNode, kAcc, "absent", JJ{{"a", "b"}});
  EXPECT_EQ(*loadJoinedSpaceMemberSetting(kNode, kAcc, "s2"), JJ::parse(R"({"mute":false,"pin":1})"));
  EXPECT_EQ(*loadJoinedSpaceMemberSetting(kNode, kAcc, "s1"), JJ::parse(R"({"top":2})"));
  EXPECT_EQ(*loadJoinedSpaceMemberSetting(kNode, kAcc, " main "), JJ::parse(R"({"a":"b"})"));
  // The patch for "absent" must not add an item, so the list still has its two spaces.
  EXPECT_EQ(loadJoinedSpaceSnapshot(kNode, kAcc).list.size(), 2u);
}

// The eight spaces share one stored snapshot, so each patch rewrites data the other threads are
// changing too. If reading and writing back were not one step, a late writer would put back an old
// copy and erase another thread's key. Each thread adds k0 to k4 to its own space, so every
// setting must end with exactly five keys.
TEST_F(JoinedSpaceTest, PatchesArrivingTogetherAreAllKept) {
  JJ list = JJ::array();
  constexpr int kSpaces = 8;
  for (int i = 0; i < kSpaces; ++i) list.push_back(Space("s" + std::to_string(i), i));
  Store(JJ(), list);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSpaces; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([i] {
      for (int k = 0; k < 5; ++k) {
        patchJoinedSpaceMemberSetting(kNode, kAcc, "s" + std::to_string(i), JJ{{"k" + std::to_string(k), k}});
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kSpaces; ++i) {
    auto setting = loadJoinedSpaceMemberSetting(kNode, kAcc, "s" + std::to_string(i));
    ASSERT_TRUE(setting) << i;
    EXPECT_EQ(setting->size(), 5u) << i;
  }
}

TEST_F(JoinedSpaceTest, ByIdAnswersAreDecodedLeniently) {
  struct Case {
    const char* body;
    bool hasMain;
    size_t listSize;
  };
  // Text that is not a JSON object decodes to an empty result, not an error. A null main counts as
  // absent, but a main of any other value, even 0, counts as present. A list that is not an array
  // yields no items.
  const Case cases[] = {
      {"", false, 0},
      {"{oops", false, 0},
      {"[1]", false, 0},
      {R"({"main":null,"list":null})", false, 0},
      {R"({"main":{"name":"x"},"list":[{"spaceId":"a"},{"spaceId":"b"}]})", true, 2},
      {R"({"main":0,"list":{"a":1}})", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = decodeJoinedSpaceByIdsJSON(c.body);
    EXPECT_EQ(got.hasMain, c.hasMain);
    EXPECT_EQ(got.list.size(), c.listSize);
  }
}

}  // namespace
}  // namespace pc::api_impl::testing
