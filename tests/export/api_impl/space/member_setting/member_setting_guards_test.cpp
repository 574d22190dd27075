// The refusals of the member setting calls on a real instance with a fake engine: a slot without an
// access token, a missing instance, an account nobody signed in as. A cached switch still answers
// without a token, since it asks the platform nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "compat/errcode/errcode.h"
#include "engine_fake.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/space/member_setting/member_setting_calls.h"
#include "export/api_impl/space/member_setting/setting_reads.h"
#include "export/api_impl/space/member_setting/setting_writes.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "listener_fakes.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::space_member_setting {
namespace {

using nlohmann::json;

// Gives each test a core for node n1 and account acc1 with two joined spaces. "s-cached" has a
// stored setting that can answer without a request, while "s-bare" has an empty member, so a read
// of its switch has to go past the snapshot and meets the token check.
class MemberSettingGuards : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    // The last value is the platform word. For darwin the notice switch lives in notifyMacArm64,
    // the key stored below for s-cached.
    platform_session::SetDeviceSnapshot({"dev-1", "machine", "en_US", "darwin"});
    core_ = listener_test::MakeCore("n1", "acc1");
    inst_ = core_->Inst();
    active_.Set(core_);
    joined_space::saveJoinedSpaceSnapshot(
        "n1", "acc1",
        joined_space::Json{{"main", joined_space::Json::object()},
                           {"list", joined_space::Json::array(
                                        {{{"spaceId", "s-cached"},
                                          {"spaceMember", {{"setting", {{"notifyMacArm64", 0}, {"friendNeedVerify", false}}}}}},
                                         {{"spaceId", "s-bare"}, {"spaceMember", json::object()}}})}});
  }
  void TearDown() override {
    // The listener queue is stopped while the core is still the active one; only then are the
    // active core and the device values cleared.
    inst_->quitInstanceListenerQueue();
    active_.Set(nullptr);
    platform_session::SetDeviceSnapshot({});
    CoreEnvTest::TearDown();
  }

  // Runs one call with a recorder of its own and blocks until it has answered, so tests can
  // compare results directly. The callback is shared because the call may still hold it when it
  // returns.
  test_support::Answer Run(void (*call)(core::Core&, const std::string&, const std::string&, api_intf::RltCallbackPtr),
                           const json& params) {
    auto cb = std::make_shared<test_support::AnswerRecorder>();
    call(*core_, params.dump(), "t-guard", cb);
    return cb->Wait();
  }

  listener_test::ActiveCoreScope active_;
  core::CorePtr core_;
  core::CoreInstancePtr inst_;
};

TEST_F(MemberSettingGuards, WithoutAnAccessTokenOnlyACachedSwitchAnswers) {
  // Refused although s-cached has a stored setting: this call checks the token before it looks at
  // the snapshot. The switch read further down does it the other way round and can answer.
  EXPECT_EQ(Run(&SpaceGetApplyFrdCfg, {{"spaceId", "s-cached"}}).code, errcode::kNotLoggedIn) << "checked first";
  EXPECT_EQ(Run(&SpaceGetMemberNoticeSwitchOpen, {{"spaceId", "s-bare"}}).code, errcode::kNotLoggedIn);
  EXPECT_EQ(Run(&SpaceSetMemberNoticeSwitchOpen, {{"spaceId", "s-cached"}, {"open", true}}).code,
            errcode::kNotLoggedIn);
  EXPECT_EQ(Run(&SpaceModifyApplyFrdCfg, {{"spaceId", "s-cached"}, {"params", {{"addByFriendQrCode", true}}}}).code,
            errcode::kNotLoggedIn);
  EXPECT_EQ(Run(&SpaceGetMemberProfileInfo, {{"spaceId", "s-cached"}, {"accountId", "peer"}}).code,
            errcode::kNotLoggedIn);

  const auto cached = Run(&SpaceGetMemberNoticeSwitchOpen, {{"spaceId", " s-cached "}});
  EXPECT_TRUE(cached.ok) << cached.code;
  // Parsing with exceptions turned off makes a malformed answer a failed comparison instead of an
  // exception. The stored 0 is answered as false, and the padded id still finds s-cached.
  EXPECT_EQ(json::parse(cached.data, nullptr, false), (json{{"value", false}}));
  // The refused calls asked for an open switch and a changed friend setting, so a local patch made
  // before the token check would show up here.
  EXPECT_EQ(joined_space::loadJoinedSpaceMemberSetting("n1", "acc1", "s-cached"),
            (joined_space::Json{{"notifyMacArm64", 0}, {"friendNeedVerify", false}}))
      << "nothing was patched by the refused calls";
}

TEST_F(MemberSettingGuards, NoInstanceNoAccountAndNoSpaceAreRefusedBeforeAnyRequest) {
  const auto ctx = ccontext::Context::Background();
  // Each refusal has its own code: a missing instance gives kCoreNotReady and a blank space id
  // kArgs, even though this instance has no token either.
  auto none = loadSpaceApplyFrdSetting(nullptr, ctx, "t", "s-cached");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(errcode::CallbackError(none.error()).code, errcode::kCoreNotReady);
  auto blank = loadSpaceApplyFrdSetting(inst_, ctx, "t", "  ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(errcode::CallbackError(blank.error()).code, errcode::kArgs);
  auto noSwitch = resolveSpaceMemberNoticeSwitchOpen(nullptr, ctx, "t", "s-cached");
  ASSERT_FALSE(noSwitch.has_value());
  EXPECT_EQ(errcode::CallbackError(noSwitch.error()).code, errcode::kCoreNotReady);
  EXPECT_FALSE(uiSpaceMemberSetting(nullptr).has_value());

  // An update with no keys is refused as a bad argument, so an empty object never reaches the
  // platform as a request.
  auto empty = postPlatformAccountSettingUpdate(ctx, inst_, "t", json::object());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(errcode::CallbackError(empty.error()).code, errcode::kArgs);

  const auto nobody = listener_test::MakeCore("n1", "");
  auto noAccount = loadSpaceApplyFrdSetting(nobody->Inst(), ctx, "t", "s-cached");
  ASSERT_FALSE(noAccount.has_value());
  EXPECT_EQ(errcode::CallbackError(noAccount.error()).code, errcode::kAcctNotFound);
  // The patch returns nothing, so the read on the next line is what shows that no setting appeared
  // for an instance without an account.
  applySpaceFriendSettingLocalPatch(nobody->Inst().get(), "s-cached", {{"allowAddByInviteCode", true}});
  EXPECT_FALSE(uiSpaceMemberSetting(nobody->Inst().get()).has_value());
  // TearDown stops only the queue of inst_, so this second core has to stop its own.
  nobody->Inst()->quitInstanceListenerQueue();

  // The loader itself reads the snapshot without needing a token; the refusal seen in the first
  // test belongs to the call around it. The account id is filled in from the instance, since the
  // stored setting has none.
  auto cached = loadSpaceApplyFrdSetting(inst_, ctx, "t", "s-cached");
  ASSERT_TRUE(cached.has_value());
  EXPECT_FALSE(cached->FriendNeedVerify);
  EXPECT_EQ(cached->AccountID, "acc1");
}

}  // namespace
}  // namespace pc::api_impl::space_member_setting
