// The group calls as a host makes them: the call frame's refusals, what each life-cycle call sends
// to the node, what the host is answered and what happens to the local group conversation; and a
// dismissal notice pushed over the long connection reaching the stored conversation row.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "signed_in_host.h"
#include "tools/devnode/group_routes.h"

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;
using devnode::GroupRoutes;
using nlohmann::json;

// Makes group calls as a signed-in host and compares three views of them: the requests the
// development node recorded, the one answer the host received, and the status column read from the
// library's own database file. One host serves the whole suite while the node's group routes are
// renewed for each test, so stored rows outlive a test and the tests that read a row use group ids
// of their own. Such a test first pushes a message and waits for its row, then makes the call or
// pushes the notice and reads the row again.
constexpr const char* kAccount = "acc-grp";

// gtest builds a new fixture object for each test, so what must outlive a test (the host) is
// static, and what must not (the routes with their records) is an ordinary member.
class GroupCallsThroughTheLibrary : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this function, with host already assigned. That is why SetUp looks
  // at setupError() again before a test goes on.
  static void SetUpTestSuite() {
    host = new SignedInHost();
    std::string err = host->Start();
    ASSERT_TRUE(err.empty()) << err;
    err = host->SignIn(kAccount);
    ASSERT_TRUE(err.empty()) << err;
  }
  static void TearDownTestSuite() { delete host; }

  void SetUp() override {
    // The message tests host once more because it is also built when host is null, and reading
    // setupError() through a null pointer would crash instead of reporting.
    ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : "");
    // Fresh routes (and records) per test; a route scripted by an earlier test gets its handler back.
    auto fresh = std::make_unique<GroupRoutes>(host->node().platform().routes(), host->node().auth());
    // The new object is constructed while the old one still exists; after the swap `fresh` holds
    // the old one and destroys it at the end of SetUp. In the first test it ends up holding null.
    routes.swap(fresh);
  }

  // The strings behind both c_str() pointers are temporaries that live until the full expression
  // ends, so they stay valid while CallAsync runs but not after it has returned.
  static CallResult Call(const std::string& op, const json& params, const std::string& tId = "t-grp") {
    return host->lib().CallAsync(op, params.dump().c_str(), host->Ctx(tId).c_str());
  }
  // Parses without exceptions: an answer that is no JSON, such as the empty data of a refused
  // call, becomes a discarded value that fails the comparison instead of throwing out of the test.
  static json Data(const CallResult& r) { return json::parse(r.only().data(), nullptr, false); }
  static void Script(const std::string& name, devnode::ScriptedAnswer answer) {
    host->node().platform().routes().Script("POST", GroupRoutes::Path(name), std::move(answer));
  }

  // A group conversation stored locally: a member's text pushed into it.
  static void StoreGroupConversation(const std::string& groupId) {
    // The node is given the conversation's detail before the message is pushed, so the detail is
    // already there when the message arrives.
    vymodel::ConvVO detail;
    detail.spaceId = "main";
    // StoredStatus selects on conv_type = 101, so the type here and in the message plan must agree
    // with its query or the wait below never sees the row.
    detail.convType = 101;
    detail.convId = groupId;
    detail.showName = "Group " + groupId;
    host->node().messaging().details().Set(detail);
    devnode::MsgPlan m;
    m.convId = groupId;
    m.convType = 101;
    m.sendID = "member-1";
    m.content = jsonx::Raw{json{{"text", "hi " + groupId}}.dump()};
    devnode::PushPlan push;
    push.spaceId = "main";
    push.operationID = "op-" + groupId;
    push.msgs = {m};
    ASSERT_TRUE(host->node().wss().Push(push));
    // The row is written some time after Push returns. Without this wait the call under test could
    // run before there is a row, and a later check that the row is gone would pass with nothing
    // deleted. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { return StoredStatus(groupId).has_value(); })) << groupId;
  }

  // The `status` of the stored group conversation; none when there is no row.
  static std::optional<int> StoredStatus(const std::string& groupId) {
    // The database is searched for by file name below the base directory; if several files had the
    // name, the last one visited would be used.
    fs::path db;
    for (const auto& f : fs::recursive_directory_iterator(host->baseDir())) {
      if (f.path().filename() == "Ombrix_v32.db") db = f.path();
    }
    sqlite3* conn = nullptr;
    std::optional<int> status;
    if (db.empty() || sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // sqlite3_open_v2 can hand out a connection even when it fails, and that one must be closed
      // too. When no file was found conn is still null, and closing null does nothing.
      sqlite3_close(conn);
      return status;
    }
    // The library has the same file open and may be writing to it. Waiting up to 5000 ms for a
    // lock keeps a busy moment from looking like a missing row.
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT status FROM local_conversations_v2 WHERE conv_id = ? AND conv_type = 101",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, groupId.c_str(), -1, SQLITE_TRANSIENT);
      // An empty result means that no row was read, be it because there is none or because the
      // file could not be opened or queried. The deletion checks therefore lean on
      // StoreGroupConversation having read the same row earlier.
      if (sqlite3_step(st) == SQLITE_ROW) status = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(conn);
    return status;
  }

  // A group-dismissed notification (1511) whose group record names `owner`.
  static void PushDismissed(const std::string& groupId, const std::string& owner) {
    // Returns once the notice is pushed, not once it is handled, so callers have to poll for the
    // effect. The message itself belongs to the conversation "notification" of type 201; the
    // dismissed group is named only inside its content.
    devnode::MsgPlan note;
    note.convId = "notification";
    note.convType = 201;
    note.contentType = 1511;
    note.notification = true;
    note.msgFrom = 200;
    // The content is JSON within JSON: tips is dumped to text, and that text becomes the string
    // value of "detail". Passing tips as a nested object would give the notice another shape.
    const json tips{{"group", {{"groupID", groupId}, {"ownerUserID", owner}, {"status", 2}}}};
    note.content = jsonx::Raw{json{{"detail", tips.dump()}}.dump()};
    devnode::PushPlan push;
    push.spaceId = "main";
    push.operationID = "op-dismiss-" + groupId;
    push.msgs = {note};
    ASSERT_TRUE(host->node().wss().Push(push));
  }

  static SignedInHost* host;
  std::unique_ptr<GroupRoutes> routes;
};
SignedInHost* GroupCallsThroughTheLibrary::host = nullptr;

// ---- the call frame ----

TEST_F(GroupCallsThroughTheLibrary, FrameRefusals) {
  struct Case {
    const char* name;
    json params;
    int64_t code;
  };
  // The last two rows differ only in the group id, which is a number in one and absent in the
  // other: the wrong kind answers 50999, a missing value 50110.
  const Case cases[] = {
      // No space: refused before the parameters are read, so the wrong kind is not reported.
      {"no_space", {{"groupId", 5}}, 50110},
      {"group_id_number", {{"spaceId", "main"}, {"groupId", 5}}, 50999},
      {"group_id_missing", {{"spaceId", "main"}}, 50110},
  };
  for (const auto& c : cases) {
    auto r = Call("GrpDisband", c.params);
    EXPECT_EQ(r.only().code(), c.code) << c.name;
  }
  EXPECT_TRUE(routes->Requests("dismiss").empty());
}

TEST_F(GroupCallsThroughTheLibrary, NotSignedInIsRefusedOnTheCallingThread) {
  ASSERT_EQ(host->SignOut(), "");
  auto r = Call("GrpQuit", {{"spaceId", "main"}, {"groupId", "g-x"}});
  EXPECT_EQ(r.only().code(), 50102);
  EXPECT_EQ(r.only().strCode(), "err_not_logged_in");
  // Answered before the export returned, on the host's own thread: no worker was started.
  EXPECT_EQ(r.only().thread, r.callingThread);
  EXPECT_TRUE(routes->Requests("quit").empty());
  // The host is shared, so the tests that follow need it signed in again.
  ASSERT_EQ(host->SignIn(kAccount), "");
}

TEST_F(GroupCallsThroughTheLibrary, ABlankTaskIdSendsNoTidHeaderAndMemosRunInMain) {
  ASSERT_EQ(Call("GrpDisband", {{"spaceId", "sp-1"}, {"groupId", "g-tid"}}, "").only().code(), 0);
  // There is no spaceId in this call; convType 200 alone makes it run in "main", as the second
  // recorded body shows.
  ASSERT_EQ(Call("GrpDisband", {{"convType", 200}, {"groupId", "g-memo"}}, "t-named").only().code(), 0);
  const auto reqs = routes->Requests("dismiss");
  // Fatal, because the lines below index both requests. The first call was answered before the
  // second was made, so reqs[0] is the one with the blank task id.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].Header("tid").has_value());
  EXPECT_EQ(json::parse(reqs[0].body)["spaceId"], "sp-1");
  EXPECT_EQ(reqs[1].Header("tid"), "t-named");
  EXPECT_EQ(json::parse(reqs[1].body)["spaceId"], "main");
}

// ---- life cycle ----

TEST_F(GroupCallsThroughTheLibrary, QuitAnsweredNotInGroupStillDeletesTheConversation) {
  StoreGroupConversation("g-quit");
  // Neither text of this failure says that the account is not in the group, so the code 1203 alone
  // has to be recognised. The next test is the reverse: an unrelated code with NotInGroupYet in
  // its message.
  Script("quit", GroupRoutes::Failure(1203, "GROUP_MEMBER", "member gone"));
  auto r = Call("GrpQuit", {{"spaceId", "main"}, {"groupId", "g-quit"}});
  EXPECT_EQ(r.only().code(), 0) << r.only().text;
  EXPECT_EQ(Data(r), (json{{"ok", true}}));
  // A scripted answer takes the place of the route's handler, so the quit is looked up by path in
  // the node's own log rather than in `routes`.
  const auto reqs = host->node().platform().log().Snapshot();
  size_t quits = 0;
  for (const auto& q : reqs) quits += q.path == GroupRoutes::Path("quit");
  // The log belongs to the shared node and not to this test's routes, hence a lower bound instead
  // of an exact count.
  EXPECT_GE(quits, 1u);
  EXPECT_FALSE(StoredStatus("g-quit").has_value());
}

TEST_F(GroupCallsThroughTheLibrary, OwnerQuitNotInGroupYetByMessageStillLeaves) {
  StoreGroupConversation("g-oq");
  Script("quit", GroupRoutes::Failure(4001, "GROUP_ERR", "member NotInGroupYet"));
  auto r = Call("GrpOwnerQuit", {{"spaceId", "main"}, {"convId", "g-oq"}, {"transferToMember", "  "}});
  EXPECT_EQ(Data(r), (json{{"ok", true}})) << r.only().text;
  // Only the conversation id named the group; a blank new owner means no hand-over.
  EXPECT_TRUE(routes->Requests("transfer").empty());
  EXPECT_FALSE(StoredStatus("g-oq").has_value());
}

TEST_F(GroupCallsThroughTheLibrary, OwnerQuitWhoseTransferFailsSendsNoQuit) {
  StoreGroupConversation("g-keep");
  Script("transfer", GroupRoutes::Failure(1304, "NOT_MEMBER", "new owner is no member"));
  // The blanks around the new owner must be gone from the transfer request, which is checked
  // against "acc-b" below.
  auto r = Call("GrpOwnerQuit", {{"spaceId", "main"}, {"groupId", "g-keep"}, {"transferToMember", " acc-b "}});
  EXPECT_EQ(r.only().code(), 1304);
  EXPECT_EQ(r.only().strCode(), "NOT_MEMBER");
  EXPECT_TRUE(routes->Requests("quit").empty());
  // An empty optional is unequal to 0, so this proves both that the row still exists and that its
  // status did not change.
  EXPECT_EQ(StoredStatus("g-keep"), 0);
  size_t transfers = 0;
  for (const auto& q : host->node().platform().log().Snapshot()) {
    if (q.path != GroupRoutes::Path("transfer")) continue;
    ++transfers;
    EXPECT_EQ(json::parse(q.body)["newOwnerAccountId"], "acc-b");
  }
  // The tests declared before this one send no transfer, so the count is that of this call: one
  // attempt and no retry.
  EXPECT_EQ(transfers, 1u);
}

TEST_F(GroupCallsThroughTheLibrary, OwnerQuitWithTransferHandsOverThenQuits) {
  StoreGroupConversation("g-hand");
  auto r = Call("GrpOwnerQuit", {{"spaceId", "main"}, {"groupId", "g-hand"}, {"transferToMember", "acc-b"}});
  EXPECT_EQ(Data(r), (json{{"ok", true}}));
  ASSERT_EQ(routes->Bodies("transfer").size(), 1u);
  EXPECT_EQ(routes->Bodies("transfer")[0], (json{{"groupId", "g-hand"}, {"newOwnerAccountId", "acc-b"}, {"spaceId", "main"}}));
  // Comparing the whole vector checks the body and also that exactly one quit was sent.
  EXPECT_EQ(routes->Bodies("quit"), (std::vector<json>{{{"groupId", "g-hand"}, {"spaceId", "main"}}}));
  EXPECT_FALSE(StoredStatus("g-hand").has_value());
}

TEST_F(GroupCallsThroughTheLibrary, DisbandDeletesTheConversation) {
  StoreGroupConversation("g-disband");
  auto r = Call("GrpDisband", {{"spaceId", "main"}, {"groupId", "g-disband"}});
  EXPECT_EQ(Data(r), (json{{"ok", true}}));
  // Read without waiting: the row has to be gone by the time the call answers.
  EXPECT_FALSE(StoredStatus("g-disband").has_value());
}

TEST_F(GroupCallsThroughTheLibrary, ServerRefusalsReachTheHostWithTheServersCodes) {
  StoreGroupConversation("g-refused");
  Script("set_admin", GroupRoutes::Failure(1401, "NO_PERMISSION", "only the owner"));
  // This answer carries both signs that the quit tests see forgiven, the code 1203 and the text
  // NotInGroupYet, so a disband must not act on either of them.
  Script("dismiss", GroupRoutes::Failure(1203, "NotInGroupYet", "not in group"));
  struct Case {
    const char* op;
    json params;
    int64_t code;
    const char* strCode;
  };
  const Case cases[] = {
      {"GrpSetAdmin", {{"spaceId", "main"}, {"groupId", "g-refused"}, {"accountId", "acc-b"}}, 1401, "NO_PERMISSION"},
      {"GrpRemoveAdmin", {{"spaceId", "main"}, {"groupId", "g-refused"}, {"accountId", "acc-b"}}, 1401, "NO_PERMISSION"},
      // Only a quit forgives "not in group": a disband refused so is the call's error.
      {"GrpDisband", {{"spaceId", "main"}, {"groupId", "g-refused"}}, 1203, "NotInGroupYet"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.op, c.params);
    EXPECT_EQ(r.only().code(), c.code) << c.op;
    EXPECT_EQ(r.only().strCode(), c.strCode) << c.op;
    EXPECT_EQ(r.only().data(), "") << c.op;
  }
  EXPECT_EQ(StoredStatus("g-refused"), 0);
}

TEST_F(GroupCallsThroughTheLibrary, SetAndRemoveAdminSendTheFlag) {
  // Both calls use the one route set_admin and differ in the flag they send; the order of this
  // list decides which body is at index 0 and which at index 1 below.
  for (const char* op : {"GrpSetAdmin", "GrpRemoveAdmin"}) {
    auto r = Call(op, {{"spaceId", "main"}, {"groupId", "g1"}, {"accountId", "acc-b"}});
    EXPECT_EQ(Data(r), (json{{"ok", true}})) << op;
  }
  const auto bodies = routes->Bodies("set_admin");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["isAdmin"], true);
  EXPECT_EQ(bodies[1]["isAdmin"], false);
  EXPECT_EQ(bodies[1]["accountId"], "acc-b");
}

TEST_F(GroupCallsThroughTheLibrary, PullSendsTrimmedMembersAndAnswersTheGroup) {
  auto r = Call("GrpPull", {{"spaceId", "main"},
                            {"groupName", " Team "},
                            {"inviteMemberList", {{{"accountId", " a1 "}}, {{"accountId", "  "}}, {{"accountId", "a2"}}}}});
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  EXPECT_EQ(routes->Bodies("create")[0],
            (json{{"groupName", "Team"}, {"memberAccountIds", {"a1", "a2"}}, {"spaceId", "main"}}));
  // Compared as text and not as parsed JSON, so the order of the keys and the absence of further
  // ones are part of the check.
  EXPECT_EQ(r.only().data(),
            R"({"groupInfo":{"spaceId":"main","groupId":"grp-created","groupNo":"1001","groupName":"Team",)"
            R"("groupAvatar":{"providerId":"pv-1","objectKey":"grp-avatar"},"memberNum":3}})");

  // Without a list and a name: an empty list and "".
  ASSERT_EQ(Call("GrpPull", {{"spaceId", "main"}, {"groupName", nullptr}}).only().code(), 0);
  EXPECT_EQ(routes->Bodies("create")[1], (json{{"groupName", ""}, {"memberAccountIds", json::array()}, {"spaceId", "main"}}));
}

TEST_F(GroupCallsThroughTheLibrary, PullWithoutAGroupInTheAnswerFails) {
  struct Case {
    const char* name;
    devnode::ScriptedAnswer answer;
    int64_t code;
  };
  // The node reports success with code 0 here; the call fails only because the group in the data
  // has no groupId, so the error is the library's own.
  devnode::ScriptedAnswer noGroup;
  noGroup.body = R"({"code":0,"data":{"group":{"groupName":"no id"}}})";
  const Case cases[] = {
      {"data_null", GroupRoutes::NullData(), 50999},
      {"group_without_id", noGroup, 50999},
  };
  for (const auto& c : cases) {
    Script("create", c.answer);
    auto r = Call("GrpPull", {{"spaceId", "main"}, {"groupName", "x"}});
    EXPECT_EQ(r.only().code(), c.code) << c.name << " " << r.only().text;
    EXPECT_EQ(r.only().strCode(), "err_core_unknown") << c.name;
  }
  // A body that is no JSON at all is the transport's failure, still one error answer.
  Script("create", GroupRoutes::NotJSON());
  auto r = Call("GrpPull", {{"spaceId", "main"}});
  EXPECT_NE(r.only().code(), 0) << r.only().text;
}

TEST_F(GroupCallsThroughTheLibrary, CheckOnlyOneMemberIsTrueOnlyForATotalOfOne) {
  struct Case {
    json data;
    const char* answer;
  };
  // The total may come as the number 1 or the text "1". The member rows play no part: a total of 1
  // beside an empty list still answers true.
  const Case cases[] = {
      {{{"total", 1}, {"members", json::array()}}, "true"},
      {{{"total", "1"}}, "true"},
      {{{"total", 2}}, "false"},
      {{{"total", 0}}, "false"},
      {json::object(), "false"},  // no total
  };
  for (const auto& c : cases) {
    routes->SetData("members", c.data);
    auto r = Call("GrpCheckOnlyOneMember", {{"spaceId", "main"}, {"groupId", "g1"}});
    EXPECT_EQ(r.only().data(), c.answer) << c.data.dump();
  }
  // The count is taken from the total, so a page of one row is enough to ask for.
  EXPECT_EQ(routes->Bodies("members")[0], (json{{"groupId", "g1"}, {"pageNum", 0}, {"pageSize", 1}, {"spaceId", "main"}}));
}

TEST_F(GroupCallsThroughTheLibrary, MembershipBodies) {
  struct Case {
    const char* op;
    json params;
    const char* route;
    json body;
  };
  // Trimming differs from value to value: the account ids of an invite list, the group id and the
  // keyword lose their blanks, while the account to eject and the cursor are sent as given. A page
  // size of 0 becomes 100, and joinMsg does not appear in the invite body.
  const Case cases[] = {
      {"GrpPullMemberTo",
       {{"spaceId", "main"}, {"groupId", "g1"}, {"joinMsg", "hi"}, {"inviteMemberList", {{{"accountId", " b1"}}}}},
       "invite",
       {{"groupId", "g1"}, {"inviteAccountIds", {"b1"}}, {"spaceId", "main"}}},
      {"GrpEjectMember",
       {{"spaceId", "main"}, {"groupId", "g1"}, {"accountId", " b2 "}},
       "kick",
       {{"groupId", "g1"}, {"kickAccountIds", {" b2 "}}, {"addToBlack", false}, {"spaceId", "main"}}},
      {"GrpTransferOwner",
       {{"spaceId", "main"}, {"groupId", "g1"}, {"accountId", "b3"}},
       "transfer",
       {{"groupId", "g1"}, {"newOwnerAccountId", "b3"}, {"spaceId", "main"}}},
      {"GrpListInviteFriends",
       {{"spaceId", "main"}, {"groupId", " g1 "}, {"cursor", " c1 "}, {"pageSize", 0}, {"keyword", " bo "}},
       "invite_friends",
       {{"groupId", "g1"}, {"cursor", " c1 "}, {"pageSize", 100}, {"keyword", "bo"}, {"spaceId", "main"}}},
  };
  for (const auto& c : cases) {
    auto r = Call(c.op, c.params);
    ASSERT_EQ(r.only().code(), 0) << c.op << " " << r.only().text;
    const auto bodies = routes->Bodies(c.route);
    ASSERT_EQ(bodies.size(), 1u) << c.op;
    EXPECT_EQ(bodies[0], c.body) << c.op;
  }
}

TEST_F(GroupCallsThroughTheLibrary, MissingRequiredValuesSendNothing) {
  struct Case {
    const char* op;
    json params;
  };
  // Blank counts as missing: an invite list whose only account id is a blank, or a group id of
  // blanks, is refused just like an absent one.
  const Case cases[] = {
      {"GrpPullMemberTo", {{"spaceId", "main"}, {"groupId", "g1"}, {"inviteMemberList", {{{"accountId", " "}}}}}},
      {"GrpEjectMember", {{"spaceId", "main"}, {"groupId", "g1"}}},
      {"GrpTransferOwner", {{"spaceId", "main"}, {"groupId", "g1"}}},
      {"GrpOwnerQuit", {{"spaceId", "main"}}},
      {"GrpSetAdmin", {{"spaceId", "main"}, {"accountId", "a"}}},
      {"GrpListInviteFriends", {{"spaceId", "main"}, {"groupId", "  "}}},
      {"GrpCheckOnlyOneMember", {{"spaceId", "main"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.op, c.params).only().code(), 50110) << c.op;
  for (const auto& name : GroupRoutes::Names()) EXPECT_TRUE(routes->Requests(name).empty()) << name;
}

TEST_F(GroupCallsThroughTheLibrary, InviteFriendsAnswersTheDataObjectUnchanged) {
  routes->SetData("invite_friends", json{{"list", {{{"accountId", "f1"}}}}, {"cursor", "next"}, {"hasMore", true}});
  auto r = Call("GrpListInviteFriends", {{"spaceId", "main"}, {"groupId", "g1"}});
  EXPECT_EQ(Data(r), (json{{"list", {{{"accountId", "f1"}}}}, {"cursor", "next"}, {"hasMore", true}}));
}

// ---- dismissal through the long connection ----

TEST_F(GroupCallsThroughTheLibrary, ADismissalByAnotherMarksTheConversationAndByTheOwnAccountDeletesIt) {
  StoreGroupConversation("g-dis-other");
  StoreGroupConversation("g-dis-self");
  // The two notices differ, apart from the group, only in the owner they name. Another account
  // leaves the row with status 4, while the signed-in account makes the row disappear.
  PushDismissed("g-dis-other", "someone-else");
  PushDismissed("g-dis-self", kAccount);
  // A missing row is unequal to 4, so a wrongly deleted conversation runs into the timeout here
  // instead of passing.
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return StoredStatus("g-dis-other") == 4; }))
      << StoredStatus("g-dis-other").value_or(-1);
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return !StoredStatus("g-dis-self").has_value(); }));
}

}  // namespace
}  // namespace pc::hostsim
