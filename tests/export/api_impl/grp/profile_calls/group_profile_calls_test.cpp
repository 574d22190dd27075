// The own member record on in-process cores (which account it names, and its refusal without one),
// and the control patch the host's update turns into.
#include <gtest/gtest.h>

#include "answer_recorder.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/group_calls.h"
#include "export/api_impl/grp/profile_calls/host_records.h"
#include "export/api_impl/grp/profile_calls/install.h"

namespace pc::api_impl::group_profile_calls {
namespace {

using nlohmann::json;
using test_support::AnswerRecorder;

// Exercises the group profile calls in process, and the patch built from a host's control update.
// The member record test installs the call bodies, builds a signed-in core for each case and waits
// on a recorder for the answer, which covers the route from the core's method to the JSON handed
// back. Install() comes before the calls or the lookup of the installed table. The patch test
// needs neither a core nor an installation.
class OwnMemberRecordTest : public pc::testing::CoreEnvTest {
 protected:
  // Signed in while no engine runs: the own account is only what the instance itself knows.
  static core::CorePtr SignedInCore(const std::string& accountId, const std::string& cachedAccountId) {
    auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000c0de");
    inst->loggedIn = true;
    inst->accountID = accountId;
    // An empty text leaves the cache unset, but a blank one such as "  " is stored, so
    // "blank_both" also covers a cached id that trims to nothing.
    if (!cachedAccountId.empty()) {
      core::accountCache cache;
      cache.Info.accountId = cachedAccountId;
      inst->accountCacheValue = cache;
    }
    return std::make_shared<core::Core>(inst);
  }
};

// The cached id is preferred and the login id serves when there is none. Both are trimmed, so "
// acc-cache " beats "acc-login" and blanks count as no account. The login flag is true in every
// case, so 50102 comes from the missing account id.
TEST_F(OwnMemberRecordTest, TheCachedAccountWinsAndNoAccountAtAllIsNotSignedIn) {
  Install();
  struct Case {
    const char* name;
    const char* login;
    const char* cached;
    int32_t code;
    const char* accountId;
  };
  const Case cases[] = {
      {"neither", "", "", 50102, ""},
      {"blank_both", "  ", "  ", 50102, ""},
      {"login_only", " acc-login ", "", 0, "acc-login"},
      {"cache_wins", "acc-login", " acc-cache ", 0, "acc-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cb = std::make_shared<AnswerRecorder>();
    SignedInCore(c.login, c.cached)->GrpGetMyMemberInfo(R"({"spaceId":"main","groupId":"g1"})", "t-me", cb);
    const auto a = cb->Wait();
    EXPECT_EQ(a.code, c.code) << a.text();
    if (c.code != 0) {
      EXPECT_EQ(a.strCode, "err_not_logged_in");
      continue;
    }
    // With no engine to supply a profile the record holds defaults: role 20, not a manager, empty
    // nicknames, and the account id in place of a showName. The whole object is compared, so an
    // extra key fails as well as a missing one.
    EXPECT_EQ(json::parse(a.data),
              (json{{"nodeId", ""}, {"groupId", "g1"}, {"accountId", c.accountId}, {"nickname", ""},
                    {"groupNickname", ""}, {"showName", c.accountId}, {"avatar", nullptr}, {"role", 20},
                    {"isManager", false}, {"frdStatus", 3}}));
  }
}

TEST_F(OwnMemberRecordTest, EveryProfileAndApplicationCallIsInstalled) {
  Install();
  const core::GroupCalls calls = core::InstalledGroupCalls();
  // The pairs point into the local copy `calls`, which therefore has to outlive the loop.
  for (const auto& [name, body] : std::initializer_list<std::pair<const char*, const core::GroupCalls::Body*>>{
           {"GrpUpdateInfo", &calls.GrpUpdateInfo},
           {"GrpUpdateMyMemberInfo", &calls.GrpUpdateMyMemberInfo},
           {"GrpGetProfileInfo", &calls.GrpGetProfileInfo},
           {"GrpGetMyMemberInfo", &calls.GrpGetMyMemberInfo},
           {"GrpGetMyRole", &calls.GrpGetMyRole},
           {"GrpGetMemberRole", &calls.GrpGetMemberRole},
           {"GrpGetMemberListPageInfo", &calls.GrpGetMemberListPageInfo},
           {"GrpGetJoinedList", &calls.GrpGetJoinedList},
           {"GrpGetControlInfo", &calls.GrpGetControlInfo},
           {"GrpSetControlInfo", &calls.GrpSetControlInfo},
           {"GrpGetMyUseControlInfo", &calls.GrpGetMyUseControlInfo},
           {"GrpApplyJoin", &calls.GrpApplyJoin},
           {"GrpGetApplyResult", &calls.GrpGetApplyResult},
           {"GrpAgreeApply", &calls.GrpAgreeApply},
           {"GrpRejectApply", &calls.GrpRejectApply},
           {"GrpGetAuditInfo", &calls.GrpGetAuditInfo},
       }) {
    EXPECT_TRUE(*body) << name;
  }
}

// Keys are trimmed before they are checked, so "memberLimit " and " muteNum" are still left out,
// and a key of blanks is dropped. Values pass through unchanged: the null inside "nested" stays
// and does not remove its key.
TEST(GroupControlPatch, KeysTrimmedAndPlatformKeptKeysLeftOut) {
  const ControlUpdate update{{" allowAtAll ", true},
                             {"MuteNum", 1},
                             {" muteNum", 2},
                             {"memberLimit ", 3},
                             {"forceCloseReadStatus", true},
                             {"enableReadStatusModify", false},
                             {"   ", "blank key"},
                             {"muteType", "admin"},
                             {"nested", {{"a", nullptr}}}};
  EXPECT_EQ(settingPatchFromUpdate(update),
            (json{{"allowAtAll", true}, {"muteType", "admin"}, {"nested", {{"a", nullptr}}}}));
}

}  // namespace
}  // namespace pc::api_impl::group_profile_calls
