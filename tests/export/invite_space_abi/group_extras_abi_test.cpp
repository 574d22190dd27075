// The group calls on announcements, robots, invitation codes and copies as a host makes them:
// what each sends to the node, what the host is answered, and the join refresh of a copied group.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "signed_in_suite.h"
#include "tools/devnode/group_routes.h"
#include "tools/devnode/invite_space_routes.h"

namespace pc::hostsim {
namespace {

using devnode::InviteSpaceRoutes;
using nlohmann::json;

constexpr const char* kGrpExtraAccount = "acc-grp-extra";
// The list, latest and mark-all-as-read calls all post to this path, so data set for it decides
// the answer of all three.
constexpr const char* kAnnounceList = "/platform/space/group/announceListGet";
constexpr const char* kAnnounceAdd = "/platform/space/group/announceAdd";
constexpr const char* kAnnounceUpdate = "/platform/space/group/announceUpdate";
constexpr const char* kAnnounceDelete = "/platform/space/group/announceDelete";
constexpr const char* kRobotList = "/platform/space/group/robot/subscribe_list";
constexpr const char* kRobotAdd = "/platform/space/group/robot/add";
constexpr const char* kRobotDelete = "/platform/space/group/robot/delete";
constexpr const char* kRobotUpdate = "/platform/space/group/robot/update";
constexpr const char* kGroupCopy = "/platform/space/group/copy";
constexpr const char* kInviteGenerate = "/platform/space/inviteCode/generate";

// The class passes itself to its base as a template argument. kAccount is public because the base
// could not read it from the derived class otherwise.
class GroupExtrasThroughTheLibrary : public SignedInSuite<GroupExtrasThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kGrpExtraAccount;

 protected:
  void SetUp() override {
    SignedInSuite::SetUp();
    // An ASSERT inside the base's SetUp leaves only that function, so the failure has to be
    // checked here before host is used.
    if (::testing::Test::HasFatalFailure()) return;
    // Each test gets new routes with no requests recorded. That is what lets tests expect a
    // RequestCount of 0 or read Bodies(...)[0] as their own first request, although the host and
    // its node live on between tests.
    auto fresh = std::make_unique<InviteSpaceRoutes>(host->node().platform().routes(), host->node().auth());
    routes.swap(fresh);
  }

  // Hands back the whole result, and the tests take the envelope with only(). The params and
  // context strings outlive the call because temporaries last until the end of the full
  // expression.
  static CallResult Call(const std::string& op, const json& params) {
    return host->lib().CallAsync(op, params.dump().c_str(), host->Ctx("t-extra").c_str());
  }
  // Does not throw on bad text. Empty data gives a discarded value, so tests that expect ""
  // compare data() directly.
  static json Data(const CallResult& r) { return json::parse(r.only().data(), nullptr, false); }
  // Sets a prepared answer for a POST to the path; the tests use it to make the node refuse a
  // call.
  static void Script(const std::string& path, devnode::ScriptedAnswer answer) {
    host->node().platform().routes().Script("POST", path, std::move(answer));
  }

  std::unique_ptr<InviteSpaceRoutes> routes;
};

// ---- announcements ----

TEST_F(GroupExtrasThroughTheLibrary, AGroupWithoutAnnouncementsListsNoneAndHasNoLatest) {
  routes->SetData(kAnnounceList, json{{"announcements", json::array()}});
  auto list = Call("GrpGetAnnounceList", {{"spaceId", "main"}, {"groupId", "g1"}});
  ASSERT_EQ(list.only().code(), 0) << list.only().text;
  // Having none looks different in the two calls: the list answers an empty array, the latest an
  // empty string.
  EXPECT_EQ(list.only().data(), "[]");
  auto latest = Call("GrpGetLatestAnnounce", {{"spaceId", "main"}, {"groupId", "g1"}});
  ASSERT_EQ(latest.only().code(), 0) << latest.only().text;
  EXPECT_EQ(latest.only().data(), "");
  // Comparing the whole vector checks the number and order of requests too. Both calls ask for
  // page 0, the list with 50 entries and the latest with just 1.
  EXPECT_EQ(routes->Bodies(kAnnounceList),
            (std::vector<json>{{{"groupId", "g1"}, {"pageNum", 0}, {"pageSize", 50}, {"spaceId", "main"}},
                               {{"groupId", "g1"}, {"pageNum", 0}, {"pageSize", 1}, {"spaceId", "main"}}}));
}

TEST_F(GroupExtrasThroughTheLibrary, AnnouncementsAreMappedAndEmptyOnesDropped) {
  // Four entries, two of which survive: the id may be named announcementId or announceId, while
  // the entry without an id and the plain string are dropped.
  routes->SetData(kAnnounceList,
                  json{{"announcements",
                        {{{"announcementId", "a1"},
                          {"content", " hello "},
                          {"publisherNickname", "Pat"},
                          {"pinned", "TRUE"},
                          {"gmtCreate", 1700000000000},
                          {"groupID", "g-other"},
                          {"avatar", {{"providerId", "p"}, {"objectKey", "k"}}}},
                         {{"announceId", "a2"}},
                         {{"pinned", true}},
                         "not an object"}}});
  auto r = Call("GrpGetAnnounceList", {{"spaceId", "main"}, {"groupId", "g1"}});
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  // Compared as text, so field order is part of the check. For a1, " hello " is trimmed, "TRUE"
  // becomes true and the server's "g-other" wins over the requested g1. a2 has no group of its own
  // and falls back to g1, and its other missing fields get "", null, false or 0.
  EXPECT_EQ(r.only().data(),
            R"([{"announceId":"a1","groupId":"g-other","nodeId":"n1","authorNick":"Pat",)"
            R"("authorAvatar":{"providerId":"p","objectKey":"k"},"content":"hello","pinned":true,"type":0,)"
            R"("updateTime":1700000000000},)"
            R"({"announceId":"a2","groupId":"g1","nodeId":"n1","authorNick":"","authorAvatar":null,"content":"",)"
            R"("pinned":false,"type":0,"updateTime":0}])");
  // The newest is the first the server lists.
  auto latest = Call("GrpGetLatestAnnounce", {{"spaceId", "main"}, {"groupId", "g1"}});
  // The prepared data still holds several entries although the call asks for one, so the first
  // must be picked without comparing times.
  EXPECT_EQ(Data(latest)["announceId"], "a1");
}

TEST_F(GroupExtrasThroughTheLibrary, AnnouncementListAnswersThatAreNoObjectFail) {
  // An array is valid JSON but not the object these calls need. Each must fail, and not pass it
  // off as a group without announcements.
  routes->SetData(kAnnounceList, json::array({1}));
  for (const char* op : {"GrpGetAnnounceList", "GrpGetLatestAnnounce", "GrpMarkAllAnnounceAsRead"}) {
    EXPECT_EQ(Call(op, {{"spaceId", "main"}, {"groupId", "g1"}}).only().code(), 50999) << op;
  }
}

TEST_F(GroupExtrasThroughTheLibrary, AddAndUpdateAnswerTheAnnouncementOrOk) {
  struct Case {
    const char* name;
    const char* op;
    const char* path;
    json params;
    json data;  // the node's answer
    json body;  // what the node received
    json answer;
  };
  // The node's answer has just an id and a content; everything else here is what the mapping fills
  // in, with groupId taken from the request.
  const json mapped{{"announceId", "a9"}, {"groupId", "g1"},   {"nodeId", "n1"},      {"authorNick", ""}, {"authorAvatar", nullptr},
                    {"content", "new"},   {"pinned", false},   {"type", 0},           {"updateTime", 0}};
  // Three outcomes for a successful call: no "announcement" in the data gives {"ok":true}, one
  // with an id gives the mapped object, and one without an id maps to nothing and gives {}. Sent
  // content keeps its blanks, as " c " shows, unlike content that is read.
  const Case cases[] = {
      {"add_without_announcement", "GrpAddAnnounce", kAnnounceAdd, {{"spaceId", "main"}, {"groupId", "g1"}, {"content", " c "}},
       json{{"id", 1}}, {{"groupId", "g1"}, {"content", " c "}, {"pinned", false}, {"spaceId", "main"}}, {{"ok", true}}},
      {"add_with_announcement", "GrpAddAnnounce", kAnnounceAdd, {{"spaceId", "main"}, {"groupId", "g1"}, {"content", "new"}},
       json{{"announcement", {{"announcementId", "a9"}, {"content", "new"}}}},
       {{"groupId", "g1"}, {"content", "new"}, {"pinned", false}, {"spaceId", "main"}}, mapped},
      {"add_announcement_mapping_to_nothing", "GrpAddAnnounce", kAnnounceAdd,
       {{"spaceId", "main"}, {"groupId", "g1"}, {"content", "x"}}, json{{"announcement", {{"pinned", true}}}},
       {{"groupId", "g1"}, {"content", "x"}, {"pinned", false}, {"spaceId", "main"}}, json::object()},
      // An empty content is sent as it is.
      {"update_empty_content", "GrpUpdateAnnounce", kAnnounceUpdate, {{"spaceId", "main"}, {"groupId", "g1"}, {"announceId", "a9"}},
       json(nullptr), {{"groupId", "g1"}, {"announcementId", "a9"}, {"content", ""}, {"spaceId", "main"}}, {{"ok", true}}},
  };
  for (const auto& c : cases) {
    // Set anew in each round, because the add cases share one path and would otherwise see the
    // data of the case before.
    routes->SetData(c.path, c.data);
    auto r = Call(c.op, c.params);
    ASSERT_EQ(r.only().code(), 0) << c.name << " " << r.only().text;
    EXPECT_EQ(Data(r), c.answer) << c.name;
    ASSERT_FALSE(routes->Bodies(c.path).empty()) << c.name;
    // The last body is the one of this case, since earlier cases posted to the same path.
    EXPECT_EQ(routes->Bodies(c.path).back(), c.body) << c.name;
  }
}

TEST_F(GroupExtrasThroughTheLibrary, DeleteAnswersOkOrTheServersError) {
  auto ok = Call("GrpDeleteAnnounce", {{"spaceId", "main"}, {"groupId", "g1"}, {"announceId", "a1"}});
  EXPECT_EQ(Data(ok), (json{{"ok", true}}));
  // The host's announceId goes out under the name announcementId.
  EXPECT_EQ(routes->Bodies(kAnnounceDelete)[0], (json{{"groupId", "g1"}, {"announcementId", "a1"}, {"spaceId", "main"}}));
  Script(kAnnounceDelete, devnode::GroupRoutes::Failure(1401, "NO_PERMISSION", "only managers"));
  auto refused = Call("GrpDeleteAnnounce", {{"spaceId", "main"}, {"groupId", "g1"}, {"announceId", "a1"}});
  // The server's code and text reach the host unchanged, and a failed call carries no data, so
  // {"ok":true} cannot be mistaken for its result.
  EXPECT_EQ(refused.only().code(), 1401);
  EXPECT_EQ(refused.only().strCode(), "NO_PERMISSION");
  EXPECT_EQ(refused.only().data(), "");
}

TEST_F(GroupExtrasThroughTheLibrary, MarkAllAsReadAndTheLatestUnreadAnswerWithoutFailing) {
  routes->SetData(kAnnounceList, json{{"announcements", {{{"announcementId", "a5"}}}}});
  EXPECT_EQ(Data(Call("GrpMarkAllAnnounceAsRead", {{"spaceId", "main"}, {"groupId", "g1"}})), (json{{"ok", true}}));
  // Empty data is accepted here, whereas an array makes the same call fail with 50999.
  routes->SetRawData(kAnnounceList, "");
  EXPECT_EQ(Data(Call("GrpMarkAllAnnounceAsRead", {{"spaceId", "main"}, {"groupId", "g1"}})), (json{{"ok", true}}));
  const size_t sent = routes->RequestCount();
  // Answers an empty string with code 0 and asks the node nothing, as the unchanged request count
  // shows. Unlike the latest call, it takes the group as convId.
  auto unread = Call("GrpGetLatestUnreadAnnounce", {{"spaceId", "main"}, {"convId", "g1"}});
  EXPECT_EQ(unread.only().code(), 0) << unread.only().text;
  EXPECT_EQ(unread.only().data(), "");
  EXPECT_EQ(routes->RequestCount(), sent);
}

TEST_F(GroupExtrasThroughTheLibrary, MissingRequiredValuesSendNothing) {
  struct Case {
    const char* op;
    json params;
  };
  // Each row leaves out or blanks one required value. The names are not interchangeable: the
  // latest announcement needs groupId and refuses convId. An empty content is refused when adding,
  // though an update may send one, and a space of blanks counts as missing.
  const Case cases[] = {
      {"GrpAddAnnounce", {{"spaceId", "main"}, {"groupId", "g1"}, {"content", ""}}},
      {"GrpAddAnnounce", {{"spaceId", "main"}, {"content", "c"}}},
      {"GrpUpdateAnnounce", {{"spaceId", "main"}, {"groupId", "g1"}}},
      {"GrpDeleteAnnounce", {{"spaceId", "main"}, {"announceId", "a1"}}},
      {"GrpGetAnnounceList", {{"spaceId", "main"}}},
      {"GrpGetLatestAnnounce", {{"spaceId", "main"}, {"convId", "g1"}}},
      {"GrpGetLatestUnreadAnnounce", {{"spaceId", "main"}}},
      {"GrpMarkAllAnnounceAsRead", {{"spaceId", "main"}}},
      {"GrpGenerateQrCode", {{"convType", 200}, {"groupId", "g1"}}},
      {"GrpCopy", {{"spaceId", "main"}}},
      {"GrpCopy", {{"convType", 200}, {"convId", "g1"}}},
      {"GrpCopy", {{"spaceId", "  "}, {"convId", "g1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.op, c.params).only().code(), 50110) << c.op << " " << c.params.dump();
  // Zero is right for the whole test, because SetUp made the routes anew.
  EXPECT_EQ(routes->RequestCount(), 0u);
}

// ---- robots ----

TEST_F(GroupExtrasThroughTheLibrary, RobotListMarksEveryObjectWithTheNodeAndGroup) {
  // For robots the requested group overrides the server's: "server-says" becomes "g1". This is the
  // reverse of announcements, where a group named by the server is kept. The entry that is plain
  // text is dropped.
  routes->SetData(kRobotList, json{{"list", {{{"robotId", "r1"}, {"groupId", "server-says"}}, {{"robotId", "r2"}}, "text"}}});
  auto r = Call("GrpGetRobotSubcribeList", {{"spaceId", "main"}, {"groupId", "g1"}, {"nodeId", "other-node"}});
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  EXPECT_EQ(Data(r), json::parse(R"([{"groupId":"g1","nodeId":"n1","robotId":"r1"},{"groupId":"g1","nodeId":"n1","robotId":"r2"}])"));
  // The host passed "other-node", but the request carries the session's own n1.
  EXPECT_EQ(routes->Bodies(kRobotList)[0], (json{{"nodeId", "n1"}, {"groupId", "g1"}, {"spaceId", "main"}}));

  // No data at all counts as an empty list and not as an error.
  routes->SetRawData(kRobotList, "");
  EXPECT_EQ(Call("GrpGetRobotSubcribeList", {{"spaceId", "main"}, {"groupId", "g1"}}).only().data(), "[]");
}

TEST_F(GroupExtrasThroughTheLibrary, AddRobotWithoutDataStillNamesTheGroup) {
  // The answer when the node gives no data: an empty result that still names node and group, so
  // the host can tell which group it belongs to.
  const json empty{{"groupId", "g1"}, {"hasMore", false}, {"nodeId", "n1"}, {"resultData", json::array()}};
  // Data that is missing and data that is null must lead to the same answer.
  for (const char* raw : {"", "null"}) {
    routes->SetRawData(kRobotAdd, raw);
    auto r = Call("GrpAddRobot", {{"spaceId", "main"}, {"groupId", "g1"}, {"robotName", " Bot "}, {"robotType", 3}});
    ASSERT_EQ(r.only().code(), 0) << raw << " " << r.only().text;
    EXPECT_EQ(Data(r), empty) << "data " << raw;
  }
  routes->SetData(kRobotAdd, json{{"robotId", "r7"}});
  // With an object as data, its fields are kept and the node and group are added; hasMore and
  // resultData belong to the empty answer.
  EXPECT_EQ(Data(Call("GrpAddRobot", {{"spaceId", "main"}, {"groupId", "g1"}})),
            (json{{"robotId", "r7"}, {"nodeId", "n1"}, {"groupId", "g1"}}));
  // The first recorded body is from the first round of the loop. The robot's name keeps its
  // blanks, and the avatar that was not given is sent as an empty string.
  EXPECT_EQ(routes->Bodies(kRobotAdd)[0], (json{{"nodeId", "n1"}, {"groupId", "g1"}, {"robotName", " Bot "}, {"robotAvatar", ""},
                                              {"robotType", 3}, {"spaceId", "main"}}));
}

TEST_F(GroupExtrasThroughTheLibrary, DeleteAndUpdateRobotSendBlankIdsAndAnswerTrue) {
  // Without a group or robot the call is still sent, with empty strings for both, whereas the
  // announcement calls refuse a missing id with 50110. Success is the bare text true and not an
  // object.
  ASSERT_EQ(Call("GrpDeleteRobot", {{"spaceId", "main"}}).only().data(), "true");
  EXPECT_EQ(routes->Bodies(kRobotDelete)[0], (json{{"nodeId", "n1"}, {"groupId", ""}, {"robotId", ""}, {"spaceId", "main"}}));
  ASSERT_EQ(Call("GrpUpdateRobot", {{"spaceId", "main"}, {"groupId", "g1"}, {"robotId", "r1"}, {"robotName", "N"}}).only().data(), "true");
  EXPECT_EQ(routes->Bodies(kRobotUpdate)[0], (json{{"nodeId", "n1"}, {"groupId", "g1"}, {"robotId", "r1"}, {"robotName", "N"},
                                                 {"robotAvatar", ""}, {"spaceId", "main"}}));
  // A refusal by the node must come through as its own code with empty data, so "true" does not
  // stand for every answer.
  Script(kRobotDelete, devnode::GroupRoutes::Failure(1701, "ROBOT_GONE", "no such robot"));
  auto refused = Call("GrpDeleteRobot", {{"spaceId", "main"}, {"groupId", "g1"}, {"robotId", "r1"}});
  EXPECT_EQ(refused.only().code(), 1701);
  EXPECT_EQ(refused.only().data(), "");
}

// ---- invitation code and copies ----

TEST_F(GroupExtrasThroughTheLibrary, GroupQrCodeWithoutAGroupIsStillAsked) {
  routes->SetInviteEndTime(json(0));
  // The space is trimmed and the host's node "x" is replaced by n1. A missing group is sent as an
  // empty string, but a missing space is refused, as MissingRequiredValuesSendNothing shows.
  auto r = Call("GrpGenerateQrCode", {{"spaceId", " main "}, {"nodeId", "x"}});
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  const json body{{"nodeId", "n1"}, {"spaceId", "main"}, {"groupId", ""}, {"type", 1}};
  EXPECT_EQ(routes->Bodies(kInviteGenerate)[0], body);
  // The echo and its end time, without a validity text for 0.
  json want = body;
  // The end time 0 is passed on as it is, and the comparison of the whole object would catch an
  // added validity text.
  want["endTime"] = 0;
  EXPECT_EQ(Data(r), want);
}

TEST_F(GroupExtrasThroughTheLibrary, CopyAnswersTheObjectAndRefreshesTheNewGroup) {
  // No groupInfo: the answer as decoded.
  auto plain = Call("GrpCopy", {{"spaceId", " main "}, {"convId", "g-src"}, {"nodeId", "other"}});
  ASSERT_EQ(plain.only().code(), 0) << plain.only().text;
  // The answer has no groupInfo and is handed over unchanged. It also shows the source convId
  // going out as groupId and the host's "other" replaced by n1.
  EXPECT_EQ(Data(plain), (json{{"spaceId", "main"}, {"nodeId", "n1"}, {"groupId", "g-src"}}));
  EXPECT_EQ(routes->Bodies(kGroupCopy)[0], (json{{"spaceId", "main"}, {"nodeId", "n1"}, {"groupId", "g-src"}}));

  // The new group has a local conversation: the refresh shows it in the folder list again.
  const std::string newGroup = "g-copy-new";
  vymodel::ConvVO detail;
  detail.spaceId = "main";
  detail.convType = 101;
  detail.convId = newGroup;
  detail.showName = "Copied";
  // The details are in place before the push, so they are there when the message makes the new
  // conversation known.
  host->node().messaging().details().Set(detail);
  devnode::MsgPlan m;
  m.convId = newGroup;
  m.convType = 101;
  m.sendID = "member-1";
  m.content = jsonx::Raw{json{{"text", "hi"}}.dump()};
  devnode::PushPlan push;
  push.spaceId = "main";
  push.operationID = "op-copy";
  push.msgs = {m};
  ASSERT_TRUE(host->node().wss().Push(push));
  // Looks for the group id anywhere in the event's text, so the check does not depend on how the
  // folder list is laid out.
  auto showsNewGroup = [&](const Envelope& e) { return e.data().find(newGroup) != std::string::npos; };
  // Waits for the event caused by the push, so that it is not taken for the refresh after the
  // copy.
  ASSERT_TRUE(host->WaitForEventWhere("OnFolderConvListChanged", showsNewGroup));
  auto count = [&] {
    size_t n = 0;
    // The bool adds 1 for each event that names the new group and 0 for the others.
    for (const auto& e : host->Events("OnFolderConvListChanged")) n += showsNewGroup(e);
    return n;
  };
  // Taken after the push has shown the group and before the copy, so that a later rise can be put
  // down to the copy's refresh.
  const size_t before = count();

  // Now the answer names the new group in groupInfo, which is what sets off the refresh; the host
  // must still get the object unchanged.
  routes->SetData(kGroupCopy, json{{"groupInfo", {{"groupId", newGroup}, {"groupName", "Copy"}}}});
  auto copied = Call("GrpCopy", {{"spaceId", "main"}, {"convId", "g-src"}});
  ASSERT_EQ(copied.only().code(), 0) << copied.only().text;
  EXPECT_EQ(Data(copied), (json{{"groupInfo", {{"groupId", newGroup}, {"groupName", "Copy"}}}}));
  // The refresh need not be finished when the call answers, so the count is polled until it passes
  // the earlier one.
  EXPECT_TRUE(SignedInHost::WaitUntil([&] { return count() > before; }));
}

}  // namespace
}  // namespace pc::hostsim
