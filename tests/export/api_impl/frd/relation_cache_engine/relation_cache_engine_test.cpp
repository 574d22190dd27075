// The relation account cache over the real engine: the writes, the store of another space, the
// loads at sign-in and on a space switch, the sign-out, the friend pages, the show marks and the
// member event.
#include <gtest/gtest.h>

#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/conv/sender/sender_profiles.h"
#include "export/api_impl/core/instance/relation_cache_reads.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "pkg/ccontext/notify_space.h"
#include "relation_engine_fixture.h"

namespace pc::api_impl::relation_cache {
namespace {

using nlohmann::json;

// Drives the relation account cache through its own functions on a real engine and checks it in
// three places: the instance's in-memory maps, the stored rows of a space, and the payloads sent
// to the host. The engine tests sign in before they touch the cache, because the sign-in loads the
// maps of the selected space. Writes then go through the setters, and a NotifySpaceBinding in
// scope sends a write to another space. Direct looks at the maps take the instance's lock in
// shared mode. The set arithmetic and the role list parser are tested without an engine.
vymodel::AvatarRef Avatar(const std::string& objectId, const std::string& provider, const std::string& key) {
  return vymodel::AvatarRef{objectId, provider, key};
}

// Written entries reach the store; the load after the next sign-in has them back (without the
// avatar's object id); a write of a task bound to another space reaches only that space's row;
// the space switch loads the other space only; a sign-out empties both maps.
TEST_F(RelationEngineTest, TheCacheFollowsWritesSignInsSwitchesAndSignOut) {
  // Saved before the sign-in so that the load at sign-in finds it. Nothing rebuilds the marks
  // between here and the first hasShowMark check, so a mark seen there comes from that load.
  ASSERT_EQ(systemcfg::SaveRoleMarkListCache("n1", "main", R"({"list":[{"roleId":"r","accountIdList":["u1"]}]})"),
            nullptr);
  SignIn();
  EXPECT_TRUE(EntriesWith("seam=loadPersistedRelationCaches").empty());
  EXPECT_TRUE(core::hasShowMark(Inst(), " u1 "));

  // Account ids are trimmed: " u1 " and "u1" address one entry, which is read back below as "u1".
  setFrdRemark(Inst(), " u1 ", "Buddy");
  setAccountNick(Inst(), "u1", "  Nick ");
  // A blank nickname is dropped rather than written, so the trimmed "Nick" of the line before
  // survives.
  setAccountNick(Inst(), "u1", "   ");
  setAccountAvatar(Inst(), "u1", Avatar("o1", "p1", "k1"));
  // An avatar with a blank object key does not replace a usable one, even though its object id and
  // provider are filled. The checks below still find o1 and k1.
  setAccountAvatar(Inst(), "u1", Avatar("o2", "p2", " "));
  setFrdRemark(Inst(), "  ", "nobody");
  auto cached = core::relationAccount(Inst(), "u1");
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->remark, "Buddy");
  EXPECT_EQ(cached->accountNick, "Nick");
  EXPECT_EQ(cached->accountAvatar.objectId, "o1");
  EXPECT_EQ(cached->accountAvatar.objectKey, "k1");
  EXPECT_FALSE(core::relationAccount(Inst(), "").has_value());

  {
    // The binding holds until the end of the block. The instance's selected space stays "main"
    // meanwhile, so the two writes go to a space that is not the one held in memory.
    ccontext::NotifySpaceBinding other("s2");
    setAccountNick(Inst(), "u1", "Elsewhere");
    setFrdRemark(Inst(), "u9", "Only there");
  }
  // The map holds the selected space's entries, so neither the new nickname of u1 nor the new
  // account u9 may show up in it.
  EXPECT_EQ(core::relationAccount(Inst(), "u1")->accountNick, "Nick");
  EXPECT_FALSE(core::relationAccount(Inst(), "u9").has_value());
  auto mainRow = StoredRow("main", "u1");
  auto otherRow = StoredRow("s2", "u1");
  ASSERT_TRUE(mainRow && otherRow);
  EXPECT_EQ(mainRow->AccountNick, "Nick");
  EXPECT_EQ(mainRow->Remark, "Buddy");
  EXPECT_EQ(otherRow->AccountNick, "Elsewhere");
  // The row of "s2" starts empty instead of being copied from the cached entry of "main";
  // otherwise "Buddy" and "k1" would leak from one space into the other.
  EXPECT_EQ(otherRow->Remark, "");
  EXPECT_EQ(otherRow->AvatarObjectKey, "");
  // A second write there starts from the stored row of that space.
  {
    ccontext::NotifySpaceBinding other("s2");
    setFrdRemark(Inst(), "u1", "Far");
  }
  EXPECT_EQ(StoredRow("s2", "u1")->AccountNick, "Elsewhere");
  EXPECT_EQ(StoredRow("s2", "u1")->Remark, "Far");

  ASSERT_EQ(engine_runtime::logoutOmbrixLocal(&Inst(), "t-out"), nullptr);
  {
    // The shared lock is scoped so that it is released before the next sign-in, which fills these
    // same maps.
    std::shared_lock lock(Inst().mu);
    EXPECT_TRUE(Inst().selectedSpaceMemberRelationCacheMap.empty());
    EXPECT_TRUE(Inst().selectedSpaceShowMarkMap.empty());
  }
  // The sign-out left both maps empty, so whatever the checks below find was read back from the
  // store.
  SignIn();
  cached = core::relationAccount(Inst(), "u1");
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->remark, "Buddy");
  EXPECT_EQ(cached->accountNick, "Nick");
  EXPECT_EQ(cached->accountAvatar.providerId, "p1");
  EXPECT_EQ(cached->accountAvatar.objectKey, "k1");
  EXPECT_EQ(cached->accountAvatar.objectId, "");
  EXPECT_FALSE(core::relationAccount(Inst(), "u9").has_value());
  EXPECT_TRUE(core::hasShowMark(Inst(), "u1"));

  // The reload takes no space argument and works on the instance's current space, so the space has
  // to be set first.
  Inst().setCurrentSpaceId("s2");
  reloadSelectedSpaceCachesOnSwitch(Inst());
  EXPECT_EQ(core::relationAccount(Inst(), "u1")->accountNick, "Elsewhere");
  EXPECT_EQ(core::relationAccount(Inst(), "u9")->remark, "Only there");
  // The role mark list was saved for "main" alone, so the mark of u1 must disappear with the
  // switch.
  EXPECT_FALSE(core::hasShowMark(Inst(), "u1"));
  {
    std::shared_lock lock(Inst().mu);
    // The two entries are u1 and u9, the accounts written while "s2" was bound.
    EXPECT_EQ(Inst().selectedSpaceMemberRelationCacheMap.size(), 2u);
  }
}

// Shows how a page of friend rows merges into existing entries: the remark follows the page even
// when that clears it, while a nickname or avatar is replaced only by a usable new value. Both the
// map and the stored row are checked for the remark.
TEST_F(RelationEngineTest, FriendPagesClearRemarksAndKeepFaces) {
  SignIn();
  // These three accounts start with every field filled, so a field that gets wiped can be told
  // from one that was never set. "f-new" is left out on purpose, to cover an entry made by the
  // page itself.
  for (const char* id : {"f-ended", "f-deleted", "f-blank"}) {
    setFrdRemark(Inst(), id, "old remark");
    setAccountNick(Inst(), id, "old nick");
    setAccountAvatar(Inst(), id, Avatar("", "p", "k-old"));
  }
  // An ended row clears the remark and its own remark and nickname are ignored. For "f-blank" the
  // blank remark clears "old remark", the blank nickname leaves "old nick", and the avatar without
  // a provider leaves "k-old". The last row has a blank account and must make no entry.
  const std::vector<FriendPullRow> rows{
      {.AccountId = " f-ended ", .Remark = "ignored", .Nickname = "ignored", .Status = kFriendRowEnded},
      {.AccountId = "f-blank", .Remark = "  ", .Nickname = " ", .Avatar = Avatar("", "", "k-none")},
      {.AccountId = "f-new", .Remark = " Pal ", .Nickname = " Newbie ", .Avatar = Avatar("o", "p", "k-new")},
      {.AccountId = "  ", .Remark = "no one"},
  };
  // Deleted friends come as a separate id list. Its ids are trimmed like those of the rows, and
  // the empty one is skipped.
  applyFriendPullToRelationCache(Inst(), rows, {" f-deleted ", ""});
  const struct {
    const char* id;
    const char* remark;
    const char* nick;
    const char* key;
  } want[] = {
      {"f-ended", "", "old nick", "k-old"},
      {"f-deleted", "", "old nick", "k-old"},
      {"f-blank", "", "old nick", "k-old"},
      {"f-new", "Pal", "Newbie", "k-new"},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.id);
    auto cached = core::relationAccount(Inst(), w.id);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->remark, w.remark);
    EXPECT_EQ(cached->accountNick, w.nick);
    EXPECT_EQ(cached->accountAvatar.objectKey, w.key);
    EXPECT_EQ(StoredRow("main", w.id)->Remark, w.remark);
  }
  std::shared_lock lock(Inst().mu);
  // Three seeded accounts plus "f-new" make four; a fifth entry would mean that a blank id had
  // been stored.
  EXPECT_EQ(Inst().selectedSpaceMemberRelationCacheMap.size(), 4u);
}

// A mark that comes or goes shows the peer's single chat again; a rebuild with the same list shows
// nothing; a list of another space or an unreadable one is read as it should be.
TEST_F(RelationEngineTest, ShowMarkChangesRefreshOnlyTheChangedSingleChats) {
  // No role list is saved yet, so the marks start out empty and the first rebuild has something to
  // add.
  SignIn();
  // Both peers get a chat, so the silence of "peer-b" after the first rebuild comes from its
  // unchanged mark and not from a missing conversation.
  StoreConv(100, "peer-a");
  StoreConv(100, "peer-b");
  // The list is a bare array here and an object with a "list" field further down; both shapes are
  // accepted.
  ASSERT_EQ(systemcfg::SaveRoleMarkListCache("n1", "main", R"([{"roleId":"r","accountIdList":[" peer-a "]}])"), nullptr);
  // The rebuild runs because " main " equals the selected space once trimmed.
  rebuildSelectedSpaceShowMarkMapIfCurrent(Inst(), "n1", " main ");
  ASSERT_EQ(ItemsOf("peer-a").size(), 1u);
  EXPECT_EQ(ItemsOf("peer-a")[0].value("roleMarkShow", false), true);
  EXPECT_TRUE(ItemsOf("peer-b").empty());

  // ItemsOf counts from the start of the test, so a count still at one means that neither call
  // sent anything: the first finds the same marks again, the second names a space that is not
  // selected.
  rebuildSelectedSpaceShowMarkMap(Inst(), "n1");
  rebuildSelectedSpaceShowMarkMapIfCurrent(Inst(), "n1", "s2");
  EXPECT_EQ(ItemsOf("peer-a").size(), 1u);

  ASSERT_EQ(systemcfg::SaveRoleMarkListCache("n1", "main", R"({"list":[{"roleId":"r","accountIdList":["peer-b"]}]})"),
            nullptr);
  // One rebuild moves the mark from "peer-a" to "peer-b", so both chats are shown again, once
  // each: the first for the mark it lost, the second for the one it gained.
  rebuildSelectedSpaceShowMarkMap(Inst(), " n1 ");
  ASSERT_EQ(ItemsOf("peer-a").size(), 2u);
  // A lost mark is told by the absence of the field, not by a false value.
  EXPECT_FALSE(ItemsOf("peer-a")[1].contains("roleMarkShow"));
  ASSERT_EQ(ItemsOf("peer-b").size(), 1u);
  EXPECT_EQ(ItemsOf("peer-b")[0].value("roleMarkShow", false), true);

  // Unreadable text counts as an empty list instead of keeping the old marks, so "peer-b" loses
  // its mark and its chat is shown once more.
  ASSERT_EQ(systemcfg::SaveRoleMarkListCache("n1", "main", "not json"), nullptr);
  rebuildSelectedSpaceShowMarkMap(Inst(), "n1");
  EXPECT_EQ(ItemsOf("peer-b").size(), 2u);
  EXPECT_FALSE(core::hasShowMark(Inst(), "peer-b"));
}

// The changed ids are the symmetric difference in sorted order: {a, b} against {b, c} gives a and
// c, since b is in both. Equal sets give nothing, which is what keeps a repeated rebuild silent.
TEST(ShowMarkSets, ChangedIdsAreThoseInExactlyOneSet) {
  using Set = std::map<std::string, bool>;
  EXPECT_EQ(showMarkAccountIdsChanged(Set{{"a", true}, {"b", true}}, Set{{"b", true}, {"c", true}}),
            (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(showMarkAccountIdsChanged(Set{{"a", true}}, Set{{"a", true}}).empty());
  // Ids are trimmed, blank ones are dropped and the roles are merged: " a " of the first role and
  // "a" of the second end up as one key.
  EXPECT_EQ(showMarkMapFromRoleMarkListJSON(R"([{"accountIdList":[" a ",""," "]},{"accountIdList":["b","a"]}])"),
            (Set{{"a", true}, {"b", true}}));
  EXPECT_TRUE(showMarkMapFromRoleMarkListJSON("").empty());
}

// The member event: the avatar of the fields, else of the sender profile, else null; the remark
// only when not blank; the nickname falls back to the shown name; the role from the stored relation.
TEST_F(RelationEngineTest, GroupMemberEventPayloads) {
  SignIn();
  // The relation stored with the conversation decides the role: "boss" as owner gets 100, "adm" as
  // admin 60, and an account named in neither place 20.
  StoreConv(101, "g-mem", 0, "Team", json{{"owner", "boss"}, {"admins", {"adm"}}});
  // The profile's name "Adm" differs from the shown name "Adm Shown" on purpose: the expected
  // nickname is the shown name, so only the avatar comes from the profile.
  conv_sender::upsertConvSenderProfile(Inst(), "main", "g-mem", 101, "adm", "Adm", Avatar("", "pp", "kk"), 10);
  const struct {
    const char* name;
    std::string showName;
    GroupMemberFields fields;
    json member;  // null: nothing sent
  } cases[] = {
      {"no avatar, no remark", "", {.accountId = "u-plain"},
       {{"nodeId", "n1"}, {"groupId", "g-mem"}, {"accountId", "u-plain"}, {"nickname", ""}, {"groupNickname", ""},
        {"showName", ""}, {"avatar", nullptr}, {"role", 20}}},
      {"owner with fields", "Shown",
       {.accountId = " boss ", .nickname = "Nick", .groupNickname = "GN", .avatar = Avatar("o", "p", "k"),
        .remark = " R "},
       {{"nodeId", "n1"}, {"groupId", "g-mem"}, {"accountId", "boss"}, {"nickname", "Nick"}, {"groupNickname", "GN"},
        {"showName", "Shown"}, {"avatar", {{"providerId", "p"}, {"objectKey", "k"}, {"objectId", "o"}}}, {"role", 100},
        {"remark", "R"}}},
      {"avatar of the sender profile", "Adm Shown", {.accountId = "adm", .remark = "  "},
       {{"nodeId", "n1"}, {"groupId", "g-mem"}, {"accountId", "adm"}, {"nickname", "Adm Shown"},
        {"groupNickname", ""}, {"showName", "Adm Shown"}, {"avatar", {{"providerId", "pp"}, {"objectKey", "kk"}}},
        {"role", 60}}},
      {"blank account", "x", {.accountId = "  "}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = groupMemberChangedPayload(Inst(), " g-mem ", c.showName, c.fields);
    // A refused call returns an empty string. It has to be handled before the parse below, which
    // would throw on empty text.
    if (c.member.is_null()) {
      EXPECT_EQ(payload, "");
      continue;
    }
    const json body = json::parse(payload);
    EXPECT_EQ(body["groupId"], "g-mem");
    EXPECT_EQ(body["spaceId"], "main");
    EXPECT_EQ(body["groupMember"], c.member);
  }
  // A blank group id is refused even though the account is a valid one.
  EXPECT_EQ(groupMemberChangedPayload(Inst(), "  ", "x", {.accountId = "boss"}), "");
  // Of the two emits the second has no group id and therefore an empty payload, so the host must
  // see exactly one event.
  emitOnGroupMemberChanged(Inst(), "g-mem", "", {.accountId = "u-plain"});
  emitOnGroupMemberChanged(Inst(), "", "", {.accountId = "u-plain"});
  EXPECT_EQ(HostEvents("OnGroupMemberChanged").size(), 1u);
}

}  // namespace
}  // namespace pc::api_impl::relation_cache
