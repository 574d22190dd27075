// The own member face per space: read from member records, remembered, told to the host only for
// the shown space, kept on the signed-in slot for "main", changed through the member profile call
// and fetched for an empty slot.
#include <gtest/gtest.h>

#include "answer_recorder.h"
#include "compat/vymodel/ids.h"
#include "pkg/ccontext/notify_space.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "export/api_impl/space/face/space_face.h"
#include "export/api_impl/space/face/space_face_calls.h"
#include "space_face_fixture.h"

namespace pc::api_impl::space_face {
namespace {

using nlohmann::json;

// The argument order is object id, provider, key, as in AvatarRef's own members; all three are
// strings, so a mix-up would still compile.
vymodel::AvatarRef Avatar(const std::string& id, const std::string& provider, const std::string& key) {
  return vymodel::AvatarRef{id, provider, key};
}

TEST(SpaceFaceRecords, FacesOfMemberRecords) {
  struct Case {
    const char* what;
    json member;
    const char* nick;
    const char* provider;
    const char* key;
    int64_t version;
    // Emptiness depends on the nickname and the avatar's key alone. A provider without a key, or a
    // version such as 12, does not make a face count as filled.
    bool empty;
  };
  const Case cases[] = {
      {"every member", {{"nickname", " Nick "}, {"avatar", {{"providerId", "p"}, {"objectKey", "k"}, {"objectId", "o"}}}, {"version", 7}}, "Nick", "p", "k", 7, false},
      {"a version as text, a nickname of another type", {{"nickname", 5}, {"version", " 12 "}}, "", "", "", 12, true},
      {"an avatar that is no object", {{"avatar", "k"}, {"nickname", "  "}}, "", "", "", 0, true},
      {"an avatar without a key is empty", {{"avatar", {{"providerId", "p"}}}}, "", "p", "", 0, true},
      {"no object", json::array({1}), "", "", "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const core::spaceSelfFace face = faceFromMemberMap(joined_space::Json(c.member));
    EXPECT_EQ(face.nickname, c.nick);
    EXPECT_EQ(face.avatar.providerId, c.provider);
    EXPECT_EQ(face.avatar.objectKey, c.key);
    // The object id is not taken over from a member record, even where the first case supplies
    // "o".
    EXPECT_EQ(face.avatar.objectId, "");
    EXPECT_EQ(face.version, c.version);
    EXPECT_EQ(face.isEmpty(), c.empty);
  }
}

// Found and filled are separate answers: a listed space without a member record is found with an
// empty nickname, while an unlisted or blank id is not found at all.
TEST_F(SpaceFaceTest, JoinedFacesAreFoundForListedSpacesOnly) {
  StoreJoined({{"spaceMember", {{"nickname", "Home me"}}}},
              json::array({json{{"spaceId", "s1"}}, json{{"spaceId", "s2"}, {"spaceMember", {{"nickname", "S2 me"}, {"version", 3}}}}}));
  EXPECT_EQ(loadJoinedSpaceMemberFace("n1", "acc1", "main").nickname, "Home me");
  const auto bare = loadJoinedSpaceMemberFace("n1", "acc1", "s1");
  EXPECT_TRUE(bare.found);
  EXPECT_EQ(bare.nickname, "");
  EXPECT_FALSE(loadJoinedSpaceMemberFace("n1", "acc1", "s9").found);
  EXPECT_FALSE(loadJoinedSpaceMemberFace("n1", "acc1", " ").found);
  // This form takes node and account from the instance and trims the space id.
  const auto s2 = joinedSpaceMemberFace(*inst_, " s2 ");
  EXPECT_TRUE(s2.found);
  EXPECT_EQ(s2.nickname, "S2 me");
  EXPECT_EQ(s2.version, 3);
}

// The joined-space record: extra members of main go at the next save, "main" is always found, an
// unlisted space never; the current space is the task's bound one, else the shown one.
TEST_F(SpaceFaceTest, TheRecordAndTheCurrentSpace) {
  // Saving keeps the name and avatar of main but drops "introduction". The id " s1 " is matched by
  // "s1" below, so blanks around it do not matter.
  StoreJoined({{"name", "Home"}, {"avatar", {{"providerId", "p"}, {"objectKey", "k"}}}, {"introduction", "gone"}},
              json::array({json{{"spaceId", " s1 "}, {"spaceMember", "text"}}}));
  const json main = json(Stored().main);
  EXPECT_FALSE(main.contains("introduction"));
  EXPECT_EQ(main["name"], "Home");
  EXPECT_EQ(main["avatar"]["objectKey"], "k");
  auto record = joined_space::loadJoinedSpaceMemberRecord("n1", "acc1", "main");
  // Main has no member entry in this record, so being found says nothing about whether there is
  // one.
  EXPECT_TRUE(record.found);
  EXPECT_FALSE(record.member);
  record = joined_space::loadJoinedSpaceMemberRecord("n1", "acc1", "s1");
  EXPECT_TRUE(record.found) << "a member that is no object: found, without a record";
  EXPECT_FALSE(record.member);
  EXPECT_FALSE(joined_space::loadJoinedSpaceMemberRecord("n1", "acc1", "s2").found);

  inst_->setCurrentSpaceId("s1");
  EXPECT_EQ(inst_->currentSpaceId(), "s1");
  // While the binding lives, currentSpaceId() answers with the bound space; uiSpaceId() ignores it
  // and keeps naming the shown one. Code that decides what the host sees has to ask the latter.
  ccontext::NotifySpaceBinding bound("s7");
  EXPECT_EQ(inst_->currentSpaceId(), "s7");
  EXPECT_EQ(inst_->uiSpaceId(), "s1");
}

// The shown space's face: remembered, copied to the engine, told to the host in its exact form; the
// nickname verdict of the cached account follows it.
TEST_F(SpaceFaceTest, TheShownSpacesFaceReachesEngineHostAndNicknameVerdict) {
  // The nickname verdict is kept on the cached account, so there must be one before a face is
  // applied.
  CacheAccount("no-1");
  // An empty space and account stand for the shown space and the instance's own account, which is
  // why "main" appears in the event below.
  applyVisibleMemberFace(*inst_, "", "", " Nick ", Avatar("o1", "p1", "k1"), 5, true);
  auto events = HostPayloads("OnJoinedSpaceChanged");
  ASSERT_EQ(events.size(), 1u);
  // The text is compared whole, so the order of the keys counts as well as their values.
  EXPECT_EQ(events[0],
            R"({"action":"space_member_face_changed","spaceId":"main","payload":{"nickname":"Nick","avatar":{"objectId":"o1","providerId":"p1","objectKey":"k1"}}})");
  EXPECT_EQ(engine_->Journal(), (std::vector<std::string>{"sender:p1/k1"}));
  ASSERT_TRUE(Remembered("main"));
  // A task bound to another space still tells the host.
  {
    ccontext::NotifySpaceBinding bound("s9");
    applyVisibleMemberFace(*inst_, "main", "acc1", "Bound", {}, 5, true);
  }
  ASSERT_EQ(HostEvents("OnJoinedSpaceChanged").size(), 2u);
  applyVisibleMemberFace(*inst_, "", "", " Nick ", Avatar("o1", "p1", "k1"), 5, false);
  // With the last argument false the face is still remembered and the verdict updated; only the
  // event is left out. "Nick" differs from the account number "no-1", so the nickname counts as
  // modified.
  EXPECT_EQ(Remembered("main")->version, 5);
  EXPECT_TRUE(inst_->getAccountCache()->HasModifyNick);

  // The account number as nickname is the default one; no emit asked: no event.
  applyVisibleMemberFace(*inst_, "main", "acc1", "no-1", Avatar("", "p2", "k2"), 6, false);
  EXPECT_FALSE(inst_->getAccountCache()->HasModifyNick);
  EXPECT_EQ(HostEvents("OnJoinedSpaceChanged").size(), 2u);
  // A blank space becomes "main". An empty object id is left out of the avatar, while an empty
  // provider and key stay in.
  EXPECT_EQ(currentSpaceFacePayload(" ", "n", Avatar("", "", "")),
            R"({"action":"space_member_face_changed","spaceId":"main","payload":{"nickname":"n","avatar":{"providerId":"","objectKey":""}}})");
  // A face naming another account leaves the verdict alone.
  applyVisibleMemberFace(*inst_, "main", "acc2", "Other", {}, 7, false);
  // "Other" differs from "no-1" and would have turned the verdict to true; it is still false, so
  // the face of acc2 did not touch it.
  EXPECT_FALSE(inst_->getAccountCache()->HasModifyNick);
}

TEST_F(SpaceFaceTest, AFaceOfAnotherSpaceIsRememberedButNeitherToldNorCopied) {
  // An event is asked for here, yet "main" is the shown space: the last argument permits an event
  // but does not force one.
  applyVisibleMemberFace(*inst_, " s1 ", "acc1", "Far", Avatar("", "p", "k"), 2, true);
  ASSERT_TRUE(Remembered("s1"));
  EXPECT_EQ(Remembered("s1")->nickname, "Far");
  EXPECT_TRUE(HostEvents("OnJoinedSpaceChanged").empty());
  EXPECT_TRUE(engine_->Journal().empty());
  // An empty face is never remembered.
  applyVisibleMemberFace(*inst_, "s2", "acc1", "  ", Avatar("o", "p", " "), 1, true);
  // The avatar has an object id and a provider, but its key is blank, so together with the blank
  // nickname nothing is left to remember.
  EXPECT_FALSE(Remembered("s2"));
}

// The signed-in slot follows the main face whichever space is shown. The host does not hear of it,
// because "s1" is on screen.
TEST_F(SpaceFaceTest, AMainFaceReachesTheSignedInSlotWhileAnotherSpaceIsShown) {
  StoreSignedInSlot("Old", Avatar("", "p0", "k0"));
  inst_->setCurrentSpaceId("s1");
  applyVisibleMemberFace(*inst_, "main", "", " Main me ", Avatar("", "pm", "km"), 4, true);
  auto slot = session_persist::loginedAccountSnapshot("acc1");
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->Nickname, "Main me");
  EXPECT_EQ(slot->Avatar.objectKey, "km");
  // Checks only that no event names "main", so events about other spaces would not fail the test.
  for (const auto& e : HostEvents("OnJoinedSpaceChanged")) EXPECT_NE(e.value("spaceId", ""), "main") << e.dump();
}

// The result tells whether the stored record has a member entry, not whether a face was
// remembered. For "s1" the entry is an empty object: the answer is true and nothing is remembered.
TEST_F(SpaceFaceTest, PulledFacesAnswerWhetherTheRecordHasAMemberEntry) {
  StoreJoined(json::object(),
              json::array({json{{"spaceId", "s1"}, {"spaceMember", json::object()}}, json{{"spaceId", "s2"}},
                           json{{"spaceId", "s3"}, {"spaceMember", {{"nickname", "Three"}, {"translateLangs", json::array({"de"})}}}}}));
  EXPECT_TRUE(applyPulledJoinedMemberFace(*inst_, "s1")) << "an empty member record still counts";
  EXPECT_FALSE(Remembered("s1"));
  EXPECT_FALSE(applyPulledJoinedMemberFace(*inst_, "s2"));
  EXPECT_FALSE(applyPulledJoinedMemberFace(*inst_, "s9"));
  EXPECT_FALSE(applyPulledJoinedMemberFace(*inst_, " "));
  // Languages are taken only for the shown space with a cached account.
  EXPECT_TRUE(applyPulledJoinedMemberFace(*inst_, "s3"));
  EXPECT_EQ(Remembered("s3")->nickname, "Three");
  {
    std::shared_lock lock(inst_->mu);
    // The nickname of "s3" was taken, its languages were not: "s3" is not the shown space and no
    // account is cached. Both are put right before the second call.
    EXPECT_FALSE(inst_->spaceTranslateLangs.contains("s3"));
  }
  CacheAccount();
  {
    // The lock ends with this block. The instance mutex is not recursive, so holding it into the
    // next call, which updates fields it guards, could deadlock.
    std::unique_lock lock(inst_->mu);
    inst_->spaceId = "s3";
  }
  EXPECT_TRUE(applyPulledJoinedMemberFace(*inst_, "s3"));
  std::shared_lock lock(inst_->mu);
  ASSERT_TRUE(inst_->spaceTranslateLangs.contains("s3"));
  EXPECT_EQ(inst_->spaceTranslateLangs.at("s3").front().code, "de");
}

TEST_F(SpaceFaceTest, TheStoredMainFaceGoesOntoTheSlotOnlyWhenItHasOne) {
  StoreSignedInSlot("Before");
  // The blank nickname trims to nothing, so the stored face is empty and must not overwrite
  // "Before" on the slot.
  StoreJoined({{"spaceMember", {{"nickname", " "}}}}, json::array());
  applyLocalMainMemberFaceToSlot(*inst_);
  EXPECT_EQ(session_persist::loginedAccountSnapshot("acc1")->Nickname, "Before");
  StoreJoined({{"spaceMember", {{"nickname", "Stored"}, {"avatar", {{"providerId", "p"}, {"objectKey", "k"}}}}}}, json::array());
  // Names the same node and account that the shorter call above takes from the instance.
  applyLocalMainMemberFaceToSlot(*inst_, "n1", "acc1");
  EXPECT_EQ(session_persist::loginedAccountSnapshot("acc1")->Nickname, "Stored");
  EXPECT_EQ(session_persist::loginedAccountSnapshot("acc1")->Avatar.objectKey, "k");
}

// Replaces the joined-space fetch with one that notes the ids asked for and returns a text chosen
// by the test, so both the number of fetches and their content can be checked.
class EnsureMainSlotTest : public SpaceFaceTest {
 protected:
  void SetUp() override {
    SpaceFaceTest::SetUp();
    conv_watermark::installWatermarkSeam(
        &conv_watermark::WatermarkSeams::fetchJoinedSpaceByIds,
        std::function<std::expected<std::string, errs::Error>(const core::CoreInstancePtr&, const std::vector<std::string>&)>(
            [this](const core::CoreInstancePtr&, const std::vector<std::string>& ids) -> std::expected<std::string, errs::Error> {
              asked_.push_back(ids);
              return answer_;
            }));
  }
  void TearDown() override {
    // The installed function captures this fixture and the seam outlives it, so it has to be
    // removed before the object is destroyed.
    conv_watermark::resetWatermarkSeams();
    SpaceFaceTest::TearDown();
  }
  std::vector<std::vector<std::string>> asked_;
  // Read at the moment of the fetch, so a test can change it between calls.
  std::string answer_;
};

TEST_F(EnsureMainSlotTest, ASlotWithAFaceIsLeftAloneAndAnEmptyOneGetsTheFetchedMain) {
  const json list = json::array({json{{"spaceId", "s1"}, {"name", "One"}}});
  StoreJoined({{"name", "Old home"}}, list);
  StoreSignedInSlot("Has one");
  answer_ = R"({"main":{"name":"Home","spaceMember":{"nickname":"Fetched","translateLangs":["de"]}},"list":[]})";
  // The slot already has a nickname, so no fetch takes place and the prepared answer is not used.
  ensureMainMemberSlot(*inst_, "atk");
  EXPECT_TRUE(asked_.empty());

  StoreSignedInSlot("");
  ensureMainMemberSlot(*inst_, "  ");
  EXPECT_TRUE(asked_.empty()) << "no token, no fetch";
  // Each of these is fetched but yields no usable main object, so the stored record has to survive
  // unchanged.
  for (const char* missing : {R"({"list":[]})", R"({"main":null})", "not json"}) {
    answer_ = missing;
    ensureMainMemberSlot(*inst_, "atk");
    EXPECT_EQ(json(Stored().main)["name"], "Old home") << missing;
  }
  answer_ = R"({"main":{"name":"Home","extra":1,"spaceMember":{"nickname":"Fetched","translateLangs":["de"]}},"list":[]})";
  ensureMainMemberSlot(*inst_, "atk");
  // Three unusable answers plus the good one make four. The calls for the filled slot and for the
  // blank token add none.
  ASSERT_EQ(asked_.size(), 4u);
  EXPECT_EQ(asked_.back(), std::vector<std::string>{"main"});
  const auto snap = Stored();
  EXPECT_EQ(json(snap.main)["name"], "Home");
  EXPECT_FALSE(json(snap.main).contains("extra"));
  // The answer carries an empty list, but only "main" was asked for, so taking over its list would
  // drop "s1".
  EXPECT_EQ(json(snap.list), list) << "the stored list is kept";
  EXPECT_EQ(session_persist::loginedAccountSnapshot("acc1")->Nickname, "Fetched");
  std::shared_lock lock(inst_->mu);
  EXPECT_EQ(inst_->spaceTranslateLangs.at("main").front().code, "de");
}

TEST_F(SpaceFaceTest, TheDefaultNicknameQuestionAnswersTrueWithoutACachedAccount) {
  // The nickname equals the account number, which is the unmodified default. The record alone
  // would therefore give "false", so a "true" below must come from the missing account.
  StoreJoined(json::object(), json::array({json{{"spaceId", "s1"}, {"spaceMember", {{"nickname", "no-1"}, {"accountNo", "no-1"}}}}}));
  // As the library links it: the verdict of a listed space comes from its member record.
  core::SetJoinedSpaceNickModified([](const std::string& node, const std::string& account, const std::string& space,
                                      const std::string& accountNo) {
    const auto nick = joined_space::joinedSpaceNickModified(node, account, space, accountNo);
    return core::NickModified{nick.found, nick.modified};
  });
  inst_->setCurrentSpaceId("s1");
  EXPECT_EQ(SpaceMemberModifyDefaultNickSync(*core_, R"({"spaceId":"s1"})", "t1"), "true");
  CacheAccount("no-1");
  // Empty parameters fall back to the current space "s1". With the account cached, "no-1" is
  // compared with "no-1" and the answer turns to "false".
  EXPECT_EQ(SpaceMemberModifyDefaultNickSync(*core_, "", "t1"), "false");
  {
    std::unique_lock lock(inst_->mu);
    // Signing out changes the kind of answer: an error text takes the place of true or false.
    inst_->loggedIn = false;
  }
  EXPECT_NE(SpaceMemberModifyDefaultNickSync(*core_, "", "t1").find("error"), std::string::npos);
  // This hook is process-wide and the fixture's TearDown does not reset it, so the test has to
  // clear it itself.
  core::SetJoinedSpaceNickModified({});
}

// Refusals before any request: no space, nothing to change, no token.
TEST_F(SpaceFaceTest, MemberInfoRefusalsNameTheirCause) {
  struct Case {
    const char* what;
    const char* params;
    int32_t code;
  };
  const Case cases[] = {
      {"no space", R"({"nickname":"N"})", 50110},
      {"a blank nickname and an avatar with a blank key", R"({"spaceId":"s1","nickname":" ","avatar":{"providerId":"p","objectKey":" "}})", 50110},
      {"no token for the slot", R"({"spaceId":"s1","nickname":"N"})", 50102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cb = std::make_shared<test_support::AnswerRecorder>();
    SpaceUpdateMemberInfo(*core_, c.params, "t-member", cb);
    EXPECT_EQ(cb->Wait().code, c.code);
  }
  // A refused call must leave no trace, neither in the stored joined list nor among the remembered
  // faces.
  EXPECT_TRUE(Stored().list.empty());
  EXPECT_FALSE(Remembered("s1"));
}

}  // namespace
}  // namespace pc::api_impl::space_face
