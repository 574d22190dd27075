// Blacklists as a host uses them: what each call sends to the node, the page reshaped for the host,
// the add and remove loops, and the checks that send nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"
#include "tools/devnode/admin_routes.h"

namespace pc::hostsim {
namespace {

using devnode::BlacklistRoutes;
using devnode::PlatformAnswer;
using nlohmann::json;

// Calls with type 1 end up on the friend paths, those with type 2 on the group paths. The tests
// use these strings as keys to set answers, plan failures and read back the bodies sent.
constexpr const char* kFriendList = "/platform/space/friend/get_black_list";
constexpr const char* kFriendAdd = "/platform/space/friend/add_black";
constexpr const char* kFriendRemove = "/platform/space/friend/remove_black";
constexpr const char* kGroupList = "/platform/space/group/black/list";
constexpr const char* kGroupAdd = "/platform/space/group/black/add";
constexpr const char* kGroupRemove = "/platform/space/group/black/remove";

class BlacklistsThroughTheLibrary : public SignedInSuite<BlacklistsThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-black";

 protected:
  // The routes need the host's node, so nothing is built after a fatal failure in the base SetUp.
  // A new object for each test lets the bodies be indexed from 0.
  void SetUp() override {
    SignedInSuite::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    routes = std::make_unique<BlacklistRoutes>(host->node().platform().routes(), host->node().auth());
  }
  static CallResult Call(const std::string& op, const json& params) {
    return host->lib().CallAsync(op, params.dump().c_str(), host->Ctx("t-black").c_str());
  }
  // The answer's data is itself JSON text and needs a second parse; broken text gives a discarded
  // value, not an exception.
  static json Data(const CallResult& r) { return json::parse(r.only().data(), nullptr, false); }

  std::unique_ptr<BlacklistRoutes> routes;
};

TEST_F(BlacklistsThroughTheLibrary, SearchNormalisesThePageAndCountsMoreFromTheServersTotal) {
  // The list is empty on purpose: hasMore can then come only from the total.
  routes->SetData(kGroupList, R"({"total":45,"list":[]})");
  // Page 0 is asked for as -3, and the size 0 becomes 20. With a total of 45, pages 0 and 1 end at
  // 20 and 40 and leave more; page 2 reaches 60 and does not.
  for (int page : {0, 1, 2}) {
    auto r = Call("SearchBlackList", {{"spaceId", "s1"}, {"type", 2}, {"groupId", " g1 "}, {"keyword", " Bo "},
                                      {"pageNum", page == 0 ? -3 : page}, {"pageSize", 0}});
    ASSERT_EQ(r.only().code(), 0) << r.only().json.dump();
    EXPECT_EQ(Data(r)["hasMore"], page < 2) << page;
    EXPECT_EQ(Data(r)["totalCounts"], 45);
    EXPECT_EQ(Data(r)["resultData"], json::array());
  }
  EXPECT_EQ(routes->Bodies(kGroupList)[0],
            json::parse(R"({"groupId":"g1","keyword":"Bo","pageNum":0,"pageSize":20,"spaceId":"s1"})"));
}

TEST_F(BlacklistsThroughTheLibrary, AccountPagesAreFilteredLocallyAndMappedFromEveryShape) {
  // The records spell the account field in different ways, one of them nested in blackUserInfo,
  // and carry times as seconds, milliseconds, ISO text and an unreadable word.
  routes->SetData(kFriendList, R"({"total":7,"blacks":[
    {"blockUserID":"u1","nickname":"Bob","createTime":1700000000,"spaceId":"s1","avatar":{"providerId":"p","objectKey":"k"}},
    {"blackUserInfo":{"userId":"u2"},"createTime":1700000000000},
    {"BlockUserID":"u3","Nickname":"alice","createdAt":"2024-01-02T03:04:05.5Z"},
    {"nickname":"nobody"},
    {"block_user_id":"BOBBY","CreateTime":"soon","CreatedAt":12}]})");
  auto all = Call("SearchBlackList", {{"spaceId", "s1"}, {"type", 1}, {"pageSize", 10}});
  ASSERT_EQ(all.only().code(), 0) << all.only().json.dump();
  const json members = Data(all)["resultData"];
  ASSERT_EQ(members.size(), 4u) << members;  // the record without an account is skipped
  // What the record lacks is filled in: nodeId is n1, groupId is empty, and accountNo repeats the
  // account. The time 1700000000 is taken as seconds and multiplied by 1000.
  EXPECT_EQ(members[0], json::parse(R"({"spaceId":"s1","nodeId":"n1","groupId":"","accountNo":"u1","accountId":"u1",
    "userAvatar":{"providerId":"p","objectKey":"k"},"userName":"Bob","nickname":"Bob","createTime":1700000000000})"));
  EXPECT_EQ(members[1]["accountId"], "u2");
  EXPECT_EQ(members[1]["accountNo"], "u2");
  // Without a nickname the account id serves as the name.
  EXPECT_EQ(members[1]["userName"], "u2");
  // Already in milliseconds, so it is not multiplied again.
  EXPECT_EQ(members[1]["createTime"], 1700000000000);
  // The ISO time is 1704164645 seconds after the epoch, and its half second adds the final 500.
  EXPECT_EQ(members[2]["createTime"], 1704164645500);
  // "soon" is no time, so CreatedAt is used instead: 12 seconds become 12000.
  EXPECT_EQ(members[3]["createTime"], 12000);
  EXPECT_EQ(routes->Bodies(kFriendList)[0], json::parse(R"({"pageNum":0,"pageSize":10,"spaceId":"s1"})"));

  auto bob = Call("SearchBlackList", {{"spaceId", "s1"}, {"type", 1}, {"keyword", " BOB "}});
  // The trimmed keyword matches in any case: Bob by nickname, BOBBY by the account id.
  EXPECT_EQ(Data(bob)["resultData"].size(), 2u);
  EXPECT_EQ(Data(bob)["totalCounts"], 7);  // the server's, unfiltered
  EXPECT_FALSE(routes->Bodies(kFriendList)[1].contains("keyword"));

  // The page size of 50 is replaced by 1. Page 3 then ends at 4 of 7, so more remain; with 50 it
  // would end at 200 and hasMore would be false.
  auto count = Call("GetBlackListMemberCount", {{"spaceId", "s1"}, {"type", 1}, {"pageNum", 3}, {"pageSize", 50}});
  // Counted with pages of one: more after page 3 of 7.
  EXPECT_EQ(count.only().data(), R"({"hasMore":true,"resultData":null,"totalCounts":7})");
  EXPECT_EQ(routes->Bodies(kFriendList)[2], json::parse(R"({"pageNum":3,"pageSize":1,"spaceId":"s1"})"));
}

TEST_F(BlacklistsThroughTheLibrary, EmptyAndUndecodablePages) {
  auto empty = Call("SearchBlackList", {{"spaceId", "s1"}, {"type", 1}});
  EXPECT_EQ(empty.only().data(), R"({"hasMore":false,"resultData":[],"totalCounts":0})");
  // A total that is no number fails the whole call; it is not read as 0.
  routes->SetData(kFriendList, R"({"total":"many","blacks":[]})");
  EXPECT_EQ(Call("SearchBlackList", {{"spaceId", "s1"}, {"type", 1}}).only().code(), 50999);
  // The record's own group and node win over the asked g1 and the default node.
  routes->SetData(kGroupList, R"({"total":2,"list":[{"accountID":"a9","groupId":"g-own","nodeId":"n-own"}]})");
  auto group = Call("SearchBlackList", {{"spaceId", "s1"}, {"type", 2}, {"groupId", "g1"}});
  EXPECT_EQ(Data(group)["resultData"][0]["groupId"], "g-own");
  EXPECT_EQ(Data(group)["resultData"][0]["nodeId"], "n-own");
}

TEST_F(BlacklistsThroughTheLibrary, AccountAddsGoOnPastDuplicatesAndRemovesStopAtTheFirstFailure) {
  // This error and the "disk full" one below share the code 500 and the name DB, so the message
  // text alone marks a duplicate that the loop may pass over.
  routes->FailFor(kFriendAdd, "u2", PlatformAnswer::Error(500, "DB", "E11000 Duplicate Key error"));
  auto add = Call("AddBlackListMember", {{"spaceId", "s1"}, {"type", 1}, {"memberIds", {" u1 ", "", "u2", "u3"}}});
  EXPECT_EQ(add.only().code(), 0);
  EXPECT_EQ(add.only().data(), "true");
  // The blank id is dropped and the other three are sent, u3 even though u2 failed before it.
  ASSERT_EQ(routes->Bodies(kFriendAdd).size(), 3u);
  EXPECT_EQ(routes->Bodies(kFriendAdd)[0], json::parse(R"({"blockAccountId":"u1","spaceId":"s1"})"));

  routes->FailFor(kFriendAdd, "u5", PlatformAnswer::Error(500, "DB", "disk full"));
  auto failed = Call("AddBlackListMember", {{"spaceId", "s1"}, {"type", 1}, {"memberIds", {"u5", "u6"}}});
  EXPECT_EQ(failed.only().code(), 500);
  // Three requests from the first call and one for u5; u6 is not sent after the failure.
  EXPECT_EQ(routes->Bodies(kFriendAdd).size(), 4u);

  routes->FailFor(kFriendRemove, "u2", PlatformAnswer::Error(1300, "NOT_FOUND", "not found"));
  auto remove = Call("RemoveBlackListMember", {{"spaceId", "s1"}, {"type", 1}, {"memberIds", {"u1", "u2", "u3"}}});
  EXPECT_EQ(remove.only().code(), 1300);
  EXPECT_EQ(remove.only().strCode(), "NOT_FOUND");
  // u1 and the failing u2; a "not found" ends the removal, unlike a duplicate when adding.
  EXPECT_EQ(routes->Bodies(kFriendRemove).size(), 2u);

  // Only blank ids: nothing to send, and true.
  const size_t before = routes->RequestCount();
  // This holds for type 1 only: with type 2 a list of blank ids is refused, as BadCallsSendNothing
  // shows.
  auto blanks = Call("AddBlackListMember", {{"spaceId", "s1"}, {"type", 1}, {"memberIds", {" ", ""}}});
  EXPECT_EQ(blanks.only().data(), "true");
  EXPECT_EQ(routes->RequestCount(), before);
}

TEST_F(BlacklistsThroughTheLibrary, GroupChangesAreOneRequest) {
  for (const char* op : {"AddBlackListMember", "RemoveBlackListMember"}) {
    auto r = Call(op, {{"spaceId", "s1"}, {"type", 2}, {"groupId", " g1 "}, {"memberIds", {" a ", "", "b"}}});
    EXPECT_EQ(r.only().data(), "true") << op;
  }
  // Comparing the whole vector checks the number of requests along with the content: both accounts
  // travel in one body, trimmed and without the blank one.
  EXPECT_EQ(routes->Bodies(kGroupAdd),
            (std::vector<json>{json::parse(R"({"groupId":"g1","accountIds":["a","b"],"spaceId":"s1"})")}));
  EXPECT_EQ(routes->Bodies(kGroupRemove).size(), 1u);
}

TEST_F(BlacklistsThroughTheLibrary, BadCallsSendNothing) {
  struct Case {
    const char* op;
    json params;
    int64_t code;
  };
  // A wrong value gives 50110: no usable space, a type other than 1 or 2, a group call without a
  // group, or no members. A type sent as the string "1" cannot be decoded and gives 50999.
  // json::array() is spelled out because a bare {} would not make an array.
  const Case cases[] = {
      {"SearchBlackList", {{"type", 1}}, 50110},
      {"SearchBlackList", {{"spaceId", "s1"}, {"type", 3}}, 50110},
      {"SearchBlackList", {{"spaceId", "s1"}, {"type", 2}, {"groupId", "  "}}, 50110},
      {"SearchBlackList", {{"spaceId", "s1"}, {"type", "1"}}, 50999},
      {"GetBlackListMemberCount", {{"spaceId", "s1"}, {"type", 2}}, 50110},
      {"AddBlackListMember", {{"spaceId", "s1"}, {"type", 1}, {"memberIds", json::array()}}, 50110},
      {"AddBlackListMember", {{"spaceId", "s1"}, {"type", 0}, {"memberIds", {"a"}}}, 50110},
      {"AddBlackListMember", {{"spaceId", "s1"}, {"type", 2}, {"groupId", "g1"}, {"memberIds", {" "}}}, 50110},
      {"RemoveBlackListMember", {{"spaceId", "s1"}, {"type", 2}, {"groupId", ""}, {"memberIds", {"a"}}}, 50110},
      {"RemoveBlackListMember", {{"spaceId", " "}, {"type", 1}, {"memberIds", {"a"}}}, 50110},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.op, c.params).only().code(), c.code) << c.op << " " << c.params.dump();
  }
  // Checked once at the end, this covers all the cases above, since the routes are new for this
  // test.
  EXPECT_EQ(routes->RequestCount(), 0u);
}

}  // namespace
}  // namespace pc::hostsim
