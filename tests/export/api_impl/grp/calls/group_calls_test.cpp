// The group call frame on in-process cores, and the records and request rules of the group calls.
#include <gtest/gtest.h>

#include <atomic>

#include "answer_recorder.h"
#include "compat/platform/transport/http_error.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/group_calls.h"
#include "export/api_impl/grp/calls/group_members.h"
#include "export/api_impl/grp/calls/group_records.h"
#include "export/api_impl/grp/calls/install.h"
#include "export/api_impl/grp/calls/not_in_group_yet.h"
#include "export/api_impl/grp/calls/run_group_async.h"
#include "export/api_impl/grp/conv/group_relation.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::group_calls {
namespace {

using nlohmann::json;
using test_support::AnswerRecorder;

// Checks the frame around group calls and the conversions and request rules those calls rely on,
// all without a running engine. The frame tests build a core by hand, make a call and read the
// answer from an AnswerRecorder, whose Wait gives the result once the call has answered. The
// remaining tests are tables over plain functions: platform records in, the host's JSON, a request
// body, a verdict or a role out.
class GroupFrameTest : public pc::testing::CoreEnvTest {
 protected:
  // A core whose instance is marked signed in while no engine runs.
  static core::CorePtr SignedInCore() {
    auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000c001");
    inst->loggedIn = true;
    return std::make_shared<core::Core>(inst);
  }
};

// With no instance there is nothing to run the work on, so the refusal is given on the caller's
// thread. Answered() is checked before Wait(), since waiting would also accept a late answer from
// a worker.
TEST_F(GroupFrameTest, ACoreWithoutInstanceIsRefusedWithoutAWorker) {
  Install();
  auto c = std::make_shared<core::Core>(nullptr);
  auto cb = std::make_shared<AnswerRecorder>();
  c->GrpQuit(R"({"spaceId":"main","groupId":"g1"})", "t-1", cb);
  ASSERT_TRUE(cb->Answered()) << "answered before the call returned";
  EXPECT_EQ(cb->Wait().code, 50103);
  EXPECT_EQ(cb->Wait().strCode, "err_core_not_ready");
}

// The frame takes the space from the request, trims " sp-7 " and binds it twice: to the context
// and to the running task. An empty task id makes the frame generate an operation id for the
// context, while the scope keeps the host's empty value.
TEST_F(GroupFrameTest, TheWorkSeesTheSpaceAndAGeneratedOperationIdButTheHostsBlankTaskId) {
  auto c = SignedInCore();
  auto cb = std::make_shared<AnswerRecorder>();
  runGroupOperation(*c, "GrpTest", R"({"spaceId":" sp-7 ","groupId":"g"})", "", cb, [](const GroupCallScope& s) -> GroupAnswer {
    // The work hands back what it saw as its answer, so the checks can run on the test's own
    // thread after the wait.
    return nlohmann::ordered_json{{"op", ccontext::OperationID(s.ctx.get())}, {"tId", s.tId}, {"space", ccontext::BoundSpaceId(s.ctx.get())}, {"task", ccontext::NotifySpaceOfG()}};
  });
  const auto a = cb->Wait();
  ASSERT_TRUE(a.ok) << a.text();
  const json seen = json::parse(a.data);
  // The id is generated, so its presence is all that can be checked.
  EXPECT_FALSE(seen["op"].get<std::string>().empty());
  EXPECT_EQ(seen["tId"], "");
  EXPECT_EQ(seen["space"], "sp-7");
  EXPECT_EQ(seen["task"], "sp-7");
}

// An exception out of the work must end up as an answer with code 50999; if the frame let it
// escape, the host's callback would go unanswered.
TEST_F(GroupFrameTest, AFailureThrownByTheWorkIsTheCallsAnswer) {
  auto c = SignedInCore();
  auto cb = std::make_shared<AnswerRecorder>();
  runGroupOperation(*c, "GrpTest", R"({"spaceId":"main"})", "t-2", cb, [](const GroupCallScope&) -> GroupAnswer {
    return nlohmann::ordered_json(json::parse("{").dump());  // throws: the text is no JSON
  });
  EXPECT_EQ(cb->Wait().code, 50999);
}

// Installing fills some of the entries and leaves others empty. A call whose entry is empty must
// still answer the host, here with 50101.
TEST_F(GroupFrameTest, LifeCycleBodiesAreInstalledAndTheOthersStayDefault) {
  Install();
  const core::GroupCalls calls = core::InstalledGroupCalls();
  EXPECT_TRUE(calls.GrpQuit);
  EXPECT_TRUE(calls.GrpListInviteFriends);
  EXPECT_FALSE(calls.GrpAddRobot);
  auto cb = std::make_shared<AnswerRecorder>();
  // The core is signed in, so the code comes from the default body and not from the refusal of a
  // core without an instance.
  SignedInCore()->GrpAddRobot("{}", "t-3", cb);
  EXPECT_EQ(cb->Wait().code, 50101);
}

// A null record and one without a group id give no group; a name alone is not enough.
TEST(GroupRecords, PlatformGroupToVY) {
  EXPECT_FALSE(platformGroupToVY(json()));
  EXPECT_FALSE(platformGroupToVY(json{{"groupName", "no id"}}));
  // Keys are accepted in several spellings, and types are brought into line: the number 77 becomes
  // the text "77" and the text "12" the number 12. The avatar loses its object id on the way.
  auto info = platformGroupToVY(json{{"group_id", " g9 "},
                                     {"SpaceId", "sp"},
                                     {"GroupNo", 77},
                                     {"GroupName", "N"},
                                     {"groupAvatar", {{"objectId", "o"}, {"providerId", "p"}, {"objectKey", "k"}}},
                                     {"memberNum", "12"}});
  ASSERT_TRUE(info);
  // Compared as text, so the order of the fields and the missing object id are part of what is
  // checked.
  EXPECT_EQ(jsonx::Write(*info),
            R"({"spaceId":"sp","groupId":"g9","groupNo":"77","groupName":"N","groupAvatar":{"providerId":"p","objectKey":"k"},"memberNum":12})");
}

// The shown name is the first one filled out of display name, remark, group nickname, nickname and
// account id. "only_user_id" therefore shows "u1", and a row with a remark "R" and a group
// nickname "G" shows "R". A row without an account gives no member.
TEST(GroupRecords, PlatformMemberRowToVY) {
  struct Case {
    const char* name;
    json row;
    const char* want;  // the member's JSON; "" for none
  };
  const Case cases[] = {
      {"only_user_id", {{"userID", "u1"}},
       R"({"nodeId":"n1","spaceId":"","groupId":"g1","accountId":"u1","nickname":"","groupNickname":"","showName":"u1","avatar":null,"role":20,"frdStatus":3})"},
      {"display_name_wins", {{"accountId", "u2"}, {"displayName", "D"}, {"remark", "R"}, {"frdStatus", 1}},
       R"({"nodeId":"n1","spaceId":"","groupId":"g1","accountId":"u2","nickname":"","groupNickname":"","showName":"D","avatar":null,"role":20,"frdStatus":1})"},
      {"remark_then_group_nickname", {{"UserID", "u3"}, {"groupNickname", "G"}, {"nickname", "N"}, {"remark", "R"}},
       R"({"nodeId":"n1","spaceId":"","groupId":"g1","accountId":"u3","nickname":"N","groupNickname":"G","showName":"R","avatar":null,"role":20,"frdStatus":3})"},
      {"group_nickname_then_nickname", {{"userID", "u4"}, {"nickname", "N"}, {"avatar", {{"providerId", "p"}, {"objectKey", "k"}}}},
       R"({"nodeId":"n1","spaceId":"","groupId":"g1","accountId":"u4","nickname":"N","groupNickname":"","showName":"N","avatar":{"providerId":"p","objectKey":"k"},"role":20,"frdStatus":3})"},
      {"no_account", {{"nickname", "N"}}, ""},
  };
  for (const auto& c : cases) {
    // The last argument is the friend status for rows that carry none; "display_name_wins" has its
    // own 1 and keeps it. The node id is trimmed.
    auto m = platformMemberRowToVY(" n1 ", "g1", c.row, 3);
    EXPECT_EQ(m ? jsonx::Write(*m) : "", c.want) << c.name;
  }
}

// Account ids win over a keyword, and a keyword wins over paging, so one kind of filter is sent at
// a time. A blank keyword counts as none. The page number is raised to at least 0, a page size of
// 0 becomes 20, and 101 is cut to 100.
TEST(GroupRequests, MemberPageBody) {
  struct Case {
    std::vector<std::string> ids;
    int32_t pageNum, pageSize;
    const char* keyword;
    json want;
  };
  const Case cases[] = {
      {{"a", "b"}, 3, 50, "kw", {{"groupId", "g"}, {"accountIds", {"a", "b"}}}},
      {{}, 3, 50, " kw ", {{"groupId", "g"}, {"keyword", "kw"}}},
      {{}, -2, 0, "  ", {{"groupId", "g"}, {"pageNum", 0}, {"pageSize", 20}}},
      {{}, 4, 101, "", {{"groupId", "g"}, {"pageNum", 4}, {"pageSize", 100}}},
      {{}, 0, 100, "", {{"groupId", "g"}, {"pageNum", 0}, {"pageSize", 100}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platformGroupMembersBody("g", c.ids, c.pageNum, c.pageSize, c.keyword), c.want) << c.want.dump();
  }
}

// One sign is enough: the code 1203, the string code, or the phrase in the message, even when
// another error wraps it. No error at all and a neighbouring code such as 1204 do not count.
TEST(GroupRequests, NotInGroupYetErrors) {
  struct Case {
    const char* name;
    errs::Error err;
    bool want;
  };
  const Case cases[] = {
      {"none", nullptr, false},
      {"code_1203", transport::NewHTTPError(1203, "X", "y"), true},
      {"str_code", transport::NewHTTPError(4000, "GroupNotInGroupYet", "y"), true},
      {"message", transport::NewHTTPError(4000, "X", "user NotInGroupYet"), true},
      {"wrapped_text", errs::WrapMsg(errs::New("rpc: NotInGroupYet"), "quit"), true},
      {"other_code", transport::NewHTTPError(1204, "NOT_OWNER", "not owner"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlatformNotInGroupYetError(c.err), c.want) << c.name;
}

// Both sides are trimmed before comparing, so the stored " own " matches "own". A blank account or
// a missing relation falls back to the plain member's 20 instead of failing.
TEST(GroupRelation, RoleOfAnAccount) {
  group_conv::GroupRelationPayload rel;
  rel.owner = " own ";
  rel.admins = {" ad1", "ad2 "};
  struct Case {
    const char* account;
    bool withRelation;
    int32_t want;
  };
  const Case cases[] = {
      {"own", true, 100}, {" ad1 ", true, 60}, {"ad2", true, 60}, {"x", true, 20},
      {"  ", true, 20},   {"own", false, 20},
  };
  for (const auto& c : cases) {
    auto r = c.withRelation ? std::optional(rel) : std::nullopt;
    EXPECT_EQ(group_conv::groupRoleFromRelation(r, c.account), c.want) << c.account;
  }
  // The holder keeps the relation as JSON text in a string field. Text that cannot be read gives
  // no relation at all, which callers can tell from a relation with an empty owner.
  auto held = group_conv::groupRelationFromHolder(json{{"groupRelation", R"({"owner":"o","admins":["a"]})"}});
  ASSERT_TRUE(held);
  EXPECT_EQ(held->owner, "o");
  EXPECT_FALSE(group_conv::groupRelationFromHolder(json{{"groupRelation", "not json"}}));
}

}  // namespace
}  // namespace pc::api_impl::group_calls
