// Sender profiles learnt from group messages, kept in memory and in the shared store, and the
// name, avatar and role shown for a message.


#include "../../grp/relation/relation_fixture.h"
#include "compat/kv/kv.h"
#include "export/api_impl/conv/sender/install.h"
#include "export/api_impl/conv/sender/sender_display.h"
#include "export/api_impl/conv/sender/sender_profiles.h"
#include "pkg/kvstore/store.h"

namespace pc::api_impl::conv_sender {
namespace {

using sdk_struct::MsgStruct;

// Fixture that gives a test its own key-value store under the base fixture's dir_, with the sender
// hooks installed. The expected values below rely on inst_ being signed in as acc1 on node n1.
// Whatever is set through free functions rather than on inst_ would outlast the test, so TearDown
// has to undo it.
class SenderProfiles : public group_relation::RelationStoreTest {
 protected:
  void SetUp() override {
    RelationStoreTest::SetUp();
    kv::SetEnvTypeSource([] { return 3; });
    OpenStore();
    Install();
  }
  void TearDown() override {
    core::SetLookupSelfSpaceMemberFace(nullptr);
    core::SetEngineSelfSender(nullptr);
    // Closed while the base fixture, which provides dir_, is still set up, because the store's
    // path lies in that directory.
    kvstore::CloseCurrent();
    kv::SetEnvTypeSource(nullptr);
    RelationStoreTest::TearDown();
  }
  // A null result means the store opened. The ASSERT returns from this helper, not from its
  // caller, so SetUp still goes on to Install() after a failure.
  void OpenStore() { ASSERT_EQ(kvstore::GenSharedKvStore((dir_ / "kv").string()), nullptr); }

  // An empty key gives a message with no avatar at all. CreateTime is fixed at 5 so that a profile
  // which fell back to it can be told from one that took sendTime.
  static MsgStruct GroupMsg(std::string sender, std::string nick, std::string key, int64_t sendTime,
                            std::string space = "main") {
    MsgStruct m;
    m.SendID = std::move(sender);
    m.SessionType = 101;
    m.SenderNickname = std::move(nick);
    // The key is tested here before the next line moves it away; the other order would read a
    // moved-from string.
    m.ProviderId = key.empty() ? "" : "p";
    m.ObjectKey = std::move(key);
    m.SendTime = sendTime;
    m.CreateTime = 5;
    m.SpaceId = std::move(space);
    return m;
  }
  // Reads through the real lookup, which may answer from memory or from the store; call Forget()
  // first when the store has to answer.
  std::optional<core::convSenderProfile> Profile(std::string_view sender, std::string_view space = "main") {
    return lookupConvSenderProfile(inst_.get(), space, "g1", 101, sender);
  }
  // Empties the memory map alone, under the instance's lock, and leaves the stored profiles in
  // place.
  void Forget() {
    std::unique_lock lock(inst_->mu);
    inst_->convSenderProfileMap.clear();
  }
};

// The cases share one instance and one store, so each uses a sender of its own; a reused sender
// would start with the profile an earlier case left.
TEST_F(SenderProfiles, WhatAGroupMessageTeaches) {
  const struct {
    const char* name;
    std::vector<MsgStruct> seen;
    std::optional<std::string> nick;  // none: no profile
    std::string avatarKey;
    int64_t sendTime;
  } cases[] = {
      {"no nickname and no avatar records nothing", {GroupMsg("u1", " ", "", 10)}, std::nullopt, "", 0},
      {"a send time of 0 takes the creation time", {GroupMsg("u2", "Ann", "", 0)}, "Ann", "", 5},
      {"an older message changes nothing", {GroupMsg("u3", "New", "k2", 20), GroupMsg("u3", "Old", "k1", 10)}, "New",
       "k2", 20},
      {"an equally old message changes nothing", {GroupMsg("u4", "A", "", 20), GroupMsg("u4", "B", "", 20)}, "A", "",
       20},
      {"a newer nickname keeps the avatar", {GroupMsg("u5", "A", "k1", 10), GroupMsg("u5", "B", "", 20)}, "B", "k1",
       20},
      {"a blank space is main", {GroupMsg("u6", "Sp", "", 10, " ")}, "Sp", "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The messages are fed in the listed order. The group id carries blanks here while Profile
    // asks for plain g1, so a hit also shows that the id is trimmed.
    for (const auto& m : c.seen) observeConvSenderFromMsg(inst_.get(), 101, " g1 ", &m);
    const auto p = Profile(c.seen.front().SendID);
    ASSERT_EQ(p.has_value(), c.nick.has_value());
    // The first case expects no profile, and an empty optional must not be dereferenced.
    if (!p) continue;
    EXPECT_EQ(p->nick, *c.nick);
    EXPECT_EQ(p->avatar.objectKey, c.avatarKey);
    EXPECT_EQ(p->sendTime, c.sendTime);
  }
  // The key joins space, group, type and sender with underscores after trimming them, and a blank
  // space turns into main.
  EXPECT_EQ(convSenderProfileKey(" ", " g1 ", 101, " u6 "), "main_g1_101_u6");
  EXPECT_TRUE(lookupConvSenderProfile(inst_.get(), "", "g1", 101, "u6").has_value());
  // Single chats never record or read profiles.
  const MsgStruct single = GroupMsg("u7", "Solo", "", 10);
  observeConvSenderFromMsg(inst_.get(), 100, "u7", &single);
  EXPECT_FALSE(lookupConvSenderProfile(inst_.get(), "main", "u7", 100, "u7").has_value());
  EXPECT_FALSE(Profile("u7").has_value());
}

// The two cached relations and one learnt profile are arranged so that each source of a name or
// avatar has a case where it wins. The blanks around the stored names check that the shown name is
// trimmed.
TEST_F(SenderProfiles, NamesAvatarsAndRolesInTheirOrder) {
  {
    std::unique_lock lock(inst_->mu);
    inst_->selectedSpaceMemberRelationCacheMap["u1"] = {" Remark ", "CachedNick", {}};
    inst_->selectedSpaceMemberRelationCacheMap["u2"] = {"", " CachedNick ", {}};
    inst_->spaceFaces["s1"] = {" Face ", {"", "pf", "kf"}, 3};
  }
  // Send time 50 is later than the 10 of the messages shown below, so this profile is newer than
  // what u2's old message says.
  const MsgStruct learnt = GroupMsg("u2", "Profiled", "kp", 50);
  observeConvSenderFromMsg(inst_.get(), 101, "g1", &learnt);

  // The remark decides only the name: the avatar for this message is still its own km.
  const MsgStruct fromU1 = GroupMsg("u1", "OnMsg", "km", 10);
  // Carries a nickname but no avatar. The profile from time 50 beats the nickname from time 10,
  // and kp fills in for the absent avatar.
  const MsgStruct fromU2Old = GroupMsg("u2", "OnMsg", "", 10);
  const MsgStruct single = GroupMsg("u2", " OnMsg ", "", 10);
  const MsgStruct bare = GroupMsg("u2", "", "", 10);
  // The sender equals the account id passed to the resolvers, which makes the message an own one;
  // its space s1 picks the face set above.
  MsgStruct own = GroupMsg("acc1", "", "", 10, "s1");
  const struct {
    const char* name;
    int32_t type;
    const MsgStruct* msg;
    std::string shown;
    std::string avatarKey;
  } cases[] = {
      {"a friend remark first", 101, &fromU1, "Remark", "km"},
      {"then the group profile", 101, &fromU2Old, "Profiled", "kp"},
      {"a single chat: the message's own nickname", 100, &single, "OnMsg", ""},
      {"a single chat: then the cached nickname", 100, &bare, "CachedNick", ""},
      {"own messages: the face of their space", 101, &own, "Face", "kf"},
  };
  // The single-chat cases pass g1 too, yet u2's profile learnt there is not used: the name comes
  // from the message or the cached relation, and the avatar stays empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveConvSenderDisplayName(inst_.get(), "acc1", c.type, "g1", c.msg), c.shown);
    EXPECT_EQ(resolveConvSenderAvatar(inst_.get(), "acc1", c.type, "g1", c.msg).objectKey, c.avatarKey);
  }

  // With this row the owner resolves to 100, an admin to 60, and an unlisted or blank sender to
  // 20. In a single chat the result is 0 even for u1, who owns the group.
  StoreGroup("g1", {{"owner", "u1"}, {"admins", {"u2"}}});
  EXPECT_EQ(resolveConvSenderGroupRole(inst_.get(), 101, "g1", " u1 "), 100);
  EXPECT_EQ(resolveConvSenderGroupRole(inst_.get(), 101, "g1", "u2"), 60);
  EXPECT_EQ(resolveConvSenderGroupRole(inst_.get(), 101, "g1", "u3"), 20);
  EXPECT_EQ(resolveConvSenderGroupRole(inst_.get(), 101, "g1", " "), 20);
  EXPECT_EQ(resolveConvSenderGroupRole(inst_.get(), 100, "g1", "u1"), 0);
}

TEST_F(SenderProfiles, ProfilesOutliveTheMemoryOfOneSignIn) {
  const MsgStruct m = GroupMsg("u1", "Kept", "k1", 10);
  observeConvSenderFromMsg(inst_.get(), 101, "g1", &m);
  // A sign-out forgets memory; the store is reopened as by a restart.
  inst_->clearAccountInfo();
  // The account is part of the stored key, so it has to be set again before the lookup can find
  // acc1's profile.
  inst_->accountID = "acc1";
  kvstore::CloseCurrent();
  OpenStore();
  auto p = Profile("u1");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->nick, "Kept");
  EXPECT_EQ(p->avatar.objectKey, "k1");
  // After a reload from the store, an older observation still does not win.
  Forget();
  const MsgStruct older = GroupMsg("u1", "Older", "", 9);
  // Memory is empty at this point, so the time 9 has to be compared with the stored 10; comparing
  // with memory alone would let Older win.
  observeConvSenderFromMsg(inst_.get(), 101, "g1", &older);
  EXPECT_EQ(Profile("u1")->nick, "Kept");
}

// The stored key carries node and account: another account of the same group id sees nothing; a
// profile stored under the key without them is still read.
TEST_F(SenderProfiles, StoredProfilesBelongToOneNodeAndAccount) {
  const MsgStruct m = GroupMsg("u1", "Mine", "", 10);
  observeConvSenderFromMsg(inst_.get(), 101, "g1", &m);
  EXPECT_TRUE(kv::GetBytes(kv::kScopeConvSender, "n1|acc1|main_g1_101_u1").has_value());
  EXPECT_FALSE(kv::GetBytes(kv::kScopeConvSender, "main_g1_101_u1").has_value());

  // Without this, memory could answer the next lookup and the stored key would not be tested.
  Forget();
  // Only the node changes, so a stored profile would now have to be under n2|acc1| to belong to
  // this sign-in.
  inst_->cfg->selectNodeId = "n2";
  EXPECT_FALSE(Profile("u1").has_value());

  // Written directly under the short key while the node is n2. Nothing was observed for u9, so
  // only this entry can answer the lookup.
  ASSERT_EQ(kv::PutBytes(kv::kScopeConvSender, "main_g1_101_u9", R"({"nick":"Legacy","avatar":{"providerId":"","objectKey":""},"sendTime":7})"),
            nullptr);
  auto legacy = Profile("u9");
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->nick, "Legacy");
}

// A newer profile recorded between an older one's memory update and its store write: the store
// ends with the newer one, as memory does.
TEST_F(SenderProfiles, TheStoreNeverKeepsAnOlderProfileThanMemory) {
  bool nested = false;
  // The hook runs inside the outer call, once Older is in memory but not yet stored. Newer with
  // time 20 is then recorded completely, and when the outer call resumes it must not write its
  // time 10 over it. The nested call reaches the hook as well, so the flag stops endless
  // recursion.
  detail::SetBeforeProfileStoreWrite([&] {
    if (nested) return;
    nested = true;
    upsertConvSenderProfile(*inst_, "main", "g1", 101, "u1", "Newer", {}, 20);
  });
  upsertConvSenderProfile(*inst_, "main", "g1", 101, "u1", "Older", {}, 10);
  // The hook refers to the local flag, so it must be gone before this test returns.
  detail::SetBeforeProfileStoreWrite(nullptr);
  EXPECT_EQ(Profile("u1")->nick, "Newer");
  // Read straight from the store, since Profile can be answered by memory and would not show a
  // stale stored copy.
  const auto disk = loadConvSenderProfileKV("n1|acc1|main_g1_101_u1");
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->nick, "Newer");
  EXPECT_EQ(disk->sendTime, 20);
}

TEST_F(SenderProfiles, TheOwnFaceOfASpace) {
  {
    std::unique_lock lock(inst_->mu);
    inst_->spaceFaces["main"] = {"MainFace", {"", "p", "k"}, 4};
  }
  const core::SelfSpaceFace face = conv_sender::lookupSelfSpaceMemberFace(*inst_, " ");
  EXPECT_TRUE(face.found);
  EXPECT_EQ(face.nickname, "MainFace");
  EXPECT_EQ(face.version, 4);
  EXPECT_FALSE(conv_sender::lookupSelfSpaceMemberFace(*inst_, "s9").found);
  // The second source, for spaces that have no entry in spaceFaces. It reports a face as found
  // only for n1, acc1 and s9, so the arguments have to arrive in that order.
  SetJoinedSpaceMemberFace([](const std::string& node, const std::string& account, const std::string& space) {
    return core::SelfSpaceFace{node == "n1" && account == "acc1" && space == "s9", {}, "Joined", 1};
  });
  EXPECT_EQ(conv_sender::lookupSelfSpaceMemberFace(*inst_, "s9").nickname, "Joined");
  SetJoinedSpaceMemberFace(nullptr);
}

// Within a page each space's own face is looked up once and every message gets that face; a
// page opened inside another leaves the outer one's faces; the next page sees a changed face.
TEST_F(SenderProfiles, APageLooksUpEachSpacesOwnFaceOnce) {
  int lookups = 0;
  std::string nick = "Before";
  // The answer is built from the space it was asked for, so a face handed to the wrong space shows
  // up in both name and provider. The counter tells a real read from a remembered one.
  SetJoinedSpaceMemberFace([&](const std::string&, const std::string&, const std::string& space) {
    ++lookups;
    return core::SelfSpaceFace{true, {"", "p-" + space, "k"}, nick + " in " + space, 1};
  });
  EXPECT_EQ(conv_sender::lookupSelfSpaceMemberFace(*inst_, "s9").nickname, "Before in s9");
  EXPECT_EQ(conv_sender::lookupSelfSpaceMemberFace(*inst_, "s9").nickname, "Before in s9");
  EXPECT_EQ(lookups, 2) << "outside a page every lookup reads";
  lookups = 0;
  {
    const SelfFacePerPage page;
    // Five lookups name two spaces, s9 and s8, so two reads are expected; the padded form has to
    // share the entry of plain s9.
    for (const char* space : {"s9", " s9 ", "s8", "s9", "s8"}) {
      const core::SelfSpaceFace face = conv_sender::lookupSelfSpaceMemberFace(*inst_, space);
      const std::string trimmed = std::string(space).find("s9") != std::string::npos ? "s9" : "s8";
      EXPECT_TRUE(face.found) << space;
      EXPECT_EQ(face.nickname, "Before in " + trimmed) << space;
      EXPECT_EQ(face.avatar.providerId, "p-" + trimmed) << space;
    }
    {
      const SelfFacePerPage inner;
      // The source would now say Changed, so still getting Before shows that the inner page uses
      // the face the outer one remembered.
      nick = "Changed";
      EXPECT_EQ(conv_sender::lookupSelfSpaceMemberFace(*inst_, "s9").nickname, "Before in s9");
    }
    EXPECT_EQ(conv_sender::lookupSelfSpaceMemberFace(*inst_, "s8").nickname, "Before in s8");
    EXPECT_EQ(lookups, 2) << "one lookup per space of the page";
  }
  // With the page closed nothing is remembered: this is the third read, and it sees the new name.
  EXPECT_EQ(conv_sender::lookupSelfSpaceMemberFace(*inst_, "s9").nickname, "Changed in s9");
  EXPECT_EQ(lookups, 3);
  // The installed function captures locals by reference, so it must not stay installed after they
  // are gone.
  SetJoinedSpaceMemberFace(nullptr);
}

}  // namespace
}  // namespace pc::api_impl::conv_sender

namespace pc::api_impl::conv_sender {
namespace {

// The account cache's avatar sync reaches the engine's sender fields through the installed face.
class SenderFieldsEngine : public engine::StatusOnlyUserContext {
 public:
  bool SetSelfSenderAvatar(const std::string& providerId, const std::string& objectKey) override {
    set = providerId + "/" + objectKey;
    return true;
  }
  // Starts as a value the setter cannot produce, because that always puts in a slash. A call with
  // two empty strings leaves "/", which differs from no call at all.
  std::string set = "unset";
};

TEST(OwnSenderFields, TheFaceOfTheShownSpaceReachesTheEngine) {
  Install();
  auto engine = std::make_shared<SenderFieldsEngine>();
  auto inst = std::make_shared<core::CoreInstance>(engine, "0000fa01");
  inst->spaceFaces["main"] = {"Me", {"", "pf", "kf"}, 1};
  inst->syncSelfSenderAvatar();
  EXPECT_EQ(engine->set, "pf/kf");
  // Another space without a face clears the fields.
  inst->spaceId = "s2";
  inst->syncSelfSenderAvatar();
  EXPECT_EQ(engine->set, "/");
  // This test has no fixture to undo Install(), so it clears the hooks itself.
  core::SetLookupSelfSpaceMemberFace(nullptr);
  core::SetEngineSelfSender(nullptr);
}

}  // namespace
}  // namespace pc::api_impl::conv_sender
