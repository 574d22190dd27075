/*
 * Exercises the table of API routes and the paging helper built on it. Route tests send requests
 * to a scripted node and then read its log to check path and body, so they cover what really
 * travels. Paging tests mostly replace the network with a function that serves a chosen number of
 * items and notes which pages were asked for. The last one joins both halves by paging over a real
 * route value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../network/fixture.h"
#include "pkg/api/page.h"
#include "pkg/api/routes.h"

namespace pc::api {
namespace {

using network::testing::MessagingFixture;

// Every value once, in table order, with its request sent as built by default.
template <class... A>
std::vector<std::string> ExecuteAll(const ccontext::ContextPtr& ctx, const A&... apis) {
  std::vector<std::string> routes;
  // Sends one default request and notes its route. The fold below uses the comma operator, which
  // runs left to right, so position i in the result is the i-th argument and can be matched with
  // the i-th request in the node's log.
  auto one = [&](const auto& a) {
    // The parameter deduces as a const reference, so the qualifiers must be stripped before the
    // nested Request type can be named.
    typename std::remove_cvref_t<decltype(a)>::Request req{};
    EXPECT_EQ(a.Execute(ctx, req), nullptr) << a.Route();
    routes.emplace_back(a.Route());
  };
  (one(apis), ...);
  return routes;
}

TEST_F(MessagingFixture, EveryRouteReachesItsPath) {
  // The order matters: UpdateSelfUserInfoEx has to stay first, because the loop below exempts
  // index 0 from carrying a space. A route added to this list needs both counts of 37 raised.
  auto routes = ExecuteAll(Ctx(), UpdateSelfUserInfoEx, AddFriend, DeleteFriend, GetSelfUnhandledApplyCount,
                           AddFriendResponse, UpdateFriends, AddBlack, RemoveBlack, GetBlackList, ClearConversationMsg,
                           ClearAllMsg, DeleteMsgs, RevokeMsg, MarkConversationAsRead, SetConversationHasReadSeq,
                           PullMsgResult, CreateGroup, SetGroupInfoEx, JoinGroup, QuitGroup, GetGroupMemberList,
                           InviteUserToGroup, GetJoinedGroupList, KickGroupMember, TransferGroup,
                           GetGroupApplicationUnhandledCount, AcceptGroupApplication, DismissGroup, MuteGroupMember,
                           CancelMuteGroupMember, MuteGroup, CancelMuteGroup, SetGroupMemberInfo,
                           GetConversationDetail, SetConversations, FcmUpdateToken, SetAppBadge);
  ASSERT_EQ(routes.size(), 37u);
  auto sent = node_->log().Snapshot();
  ASSERT_EQ(sent.size(), 37u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].path, routes[i]);
    auto body = nlohmann::json::parse(sent[i].body);
    // Only the own-profile update goes out without the space.
    EXPECT_EQ(body.contains("spaceId"), i != 0) << routes[i];
  }
  // Several operations share one path and differ only in the body. CancelMuteGroup is one of them;
  // the next test shows it as a mute of zero seconds.
  EXPECT_EQ(std::count(routes.begin(), routes.end(), "/platform/space/group/mute"), 4);
}

TEST_F(MessagingFixture, BodiesInTheirJsonForms) {
  // Only three members are set, and the expected body holds just those plus the space. Members
  // left unset are omitted, so the server can tell "not changed" from a value.
  vymodel::SetConversationsReq pin;
  pin.convId = "c1";
  pin.convType = 100;
  pin.isPinned = 1;
  ASSERT_EQ(SetConversations.Execute(Ctx(), pin), nullptr);
  ASSERT_EQ(CancelMuteGroup.Execute(Ctx(), CancelMuteGroupRequest("g1")), nullptr);
  protocol::group::KickGroupMemberReq kick;
  kick.GroupID = "g1";
  ASSERT_EQ(KickGroupMember.Execute(Ctx(), kick), nullptr);
  protocol::group::SetGroupInfoExReq info;
  info.GroupID = "g1";
  info.GroupName.Mut().Value = "new name";
  ASSERT_EQ(SetGroupInfoEx.Execute(Ctx(), info), nullptr);
  DeleteMsgsHTTPReq del;
  del.convId = "c";
  // This is 2^53 + 1, the first whole number a double cannot hold. If the sequence passed through
  // floating point on its way to the body, it would come out as 9007199254740992.
  del.seqs = {9007199254740993};
  // The context names its own space, so the body carries "s2" where the earlier requests carry
  // "space-cfg". None of these requests sets the space itself.
  ASSERT_EQ(DeleteMsgs.Execute(Ctx("op", "s2"), del), nullptr);

  auto sent = node_->log().Snapshot();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].body, R"({"convId":"c1","convType":100,"isPinned":1,"spaceId":"space-cfg"})");
  EXPECT_EQ(sent[1].path, "/platform/space/group/mute");
  EXPECT_EQ(sent[1].body, R"({"groupID":"g1","muteSeconds":0,"spaceId":"space-cfg"})");
  auto k = nlohmann::json::parse(sent[2].body);
  // Checks for the key before its value: an unset list must travel as an explicit null, which is
  // different from leaving the key out as the conversation request does.
  EXPECT_TRUE(k.contains("kickedUserIDs") && k["kickedUserIDs"].is_null());
  EXPECT_TRUE(k.contains("sendMessage") && k["sendMessage"].is_null());
  EXPECT_EQ(k["reason"], "");
  auto g = nlohmann::json::parse(sent[3].body);
  EXPECT_EQ(g["groupName"], "new name");  // wrapper values travel bare
  EXPECT_TRUE(g["notification"].is_null());
  EXPECT_EQ(sent[4].body, R"({"convId":"c","convType":0,"seqs":[9007199254740993],"spaceId":"s2"})");
}

TEST_F(MessagingFixture, InvokeDecodesAndExecuteDropsData) {
  devnode::EnvelopeAnswer pulled;
  // The sequence again needs more than 53 bits, this time to check decoding.
  pulled.data = R"({"msgs":[{"sendID":"u1","tSeq":9007199254740993,"senderNickname":"N"}],"hasMore":true,"curSeq":12})";
  node_->Script(PullMsgResult.Route().data(), pulled);
  auto resp = PullMsgResult.Invoke(Ctx(), PullMsgResultReq{.spaceId = "", .convId = "c", .convType = 100, .wantUi = 20, .startSeq = 0, .direction = "up"});
  ASSERT_TRUE(resp) << errs::Text(resp.error());
  ASSERT_EQ(resp->msgs.size(), 1u);
  EXPECT_EQ(resp->msgs[0].TSeq, 9007199254740993);
  EXPECT_EQ(resp->msgs[0].SenderNickname, "N");
  EXPECT_TRUE(resp->hasMore);
  EXPECT_EQ(resp->curSeq, 12);
  // The same route answered with a body full of data, yet Execute reports only whether it failed.
  EXPECT_EQ(PullMsgResult.Execute(Ctx(), {}), nullptr);

  node_->ScriptError(PullMsgResult.Route().data(), 1200, "m", "d");
  auto failed = PullMsgResult.Invoke(Ctx(), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(errs::AsCodeError(failed.error())->Code(), 1200);
}

using protocol::relation::GetPaginationBlacksReq;
using protocol::relation::GetPaginationBlacksResp;
using protocol::sdkws::BlackInfo;
using Call = std::function<std::expected<GetPaginationBlacksResp, errs::Error>(const ccontext::ContextPtr&,
                                                                               const GetPaginationBlacksReq&)>;
using Items = std::function<std::vector<BlackInfo>(const GetPaginationBlacksResp&)>;

// A server of `total` blacks; records the (pageNumber, showNumber) of each request.
Call FakeServer(int64_t total, std::vector<std::pair<int, int>>& seen, int fail_on_page = 0) {
  return [total, &seen, fail_on_page](const ccontext::ContextPtr&,
                                      const GetPaginationBlacksReq& r) -> std::expected<GetPaginationBlacksResp, errs::Error> {
    seen.emplace_back(r.Pagination->PageNumber, r.Pagination->ShowNumber);
    if (r.Pagination->PageNumber == fail_on_page) return std::unexpected(errs::New("boom"));
    GetPaginationBlacksResp resp;
    // Creates the list even when no item follows, so an empty page is a present, empty list and
    // not an absent one.
    auto& list = resp.Blacks.emplace();
    int64_t from = int64_t(r.Pagination->PageNumber - 1) * r.Pagination->ShowNumber;
    for (int64_t i = from; i < std::min<int64_t>(total, from + r.Pagination->ShowNumber); ++i) list.emplace_back();
    return resp;
  };
}

// Paging stops at the first page that is not full. With 10 items and 3 a page the answers hold 3,
// 3, 3 and 1, which makes four requests. A page size of 0 stands for 200.
TEST(Page, PageSizeStartAndEnd) {
  Items items = [](const GetPaginationBlacksResp& r) { return r.GetBlacks(); };
  struct Case {
    int64_t total;
    int32_t show;
    int32_t start_page;
    size_t requests;
    size_t got;
  } cases[] = {
      {199, 0, 0, 1, 199},  // 200 a page: one short page
      {200, 0, 0, 2, 200},  // a full page asks again; the empty second ends it
      {450, 0, -3, 3, 450},
      {10, 3, 7, 4, 10},  // any starting page number: always from 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    std::vector<std::pair<int, int>> seen;
    GetPaginationBlacksReq req;
    // With both numbers zero the request keeps no pagination at all, so those rows also check that
    // Page supplies one itself.
    if (c.show || c.start_page) {
      req.Pagination.Mut().ShowNumber = c.show;
      req.Pagination.Mut().PageNumber = c.start_page;
    }
    auto got = Page(req, ccontext::Context::Background(), FakeServer(c.total, seen), items);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), c.got);
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen.front(), std::make_pair(1, c.show ? c.show : 200));
  }
}

TEST(Page, FailureGivesNoPartialListAndEndlessServersAreCutOff) {
  Items items = [](const GetPaginationBlacksResp& r) { return r.GetBlacks(); };
  std::vector<std::pair<int, int>> seen;
  // The first two pages deliver 400 items before page 3 fails. The result is the error alone, so a
  // caller cannot mistake those 400 for the full list.
  auto failed = Page(GetPaginationBlacksReq{}, ccontext::Context::Background(), FakeServer(1000, seen, 3), items);
  ASSERT_FALSE(failed);
  EXPECT_EQ(errs::Text(failed.error()), "boom");

  seen.clear();
  GetPaginationBlacksReq small;
  small.Pagination.Mut().ShowNumber = 1;
  // The huge total keeps every page full, so only Page's own limits can end the loop. Halving the
  // maximum leaves room for the server's addition of a page size.
  auto endless = Page(small, ccontext::Context::Background(), FakeServer(INT64_MAX / 2, seen), items);
  ASSERT_FALSE(endless);
  EXPECT_EQ(errs::AsCodeError(endless.error())->Code(), 10006);
  EXPECT_EQ(seen.size(), 1000u);  // the page bound

  seen.clear();
  GetPaginationBlacksReq big;
  // At 5000 items a page the 40 requests add up to 200000 items, well before the limit of 1000
  // pages is reached. Both limits are needed, since either alone would let the other kind of
  // request run on.
  big.Pagination.Mut().ShowNumber = 5000;
  endless = Page(big, ccontext::Context::Background(), FakeServer(INT64_MAX / 2, seen), items);
  ASSERT_FALSE(endless);
  EXPECT_EQ(seen.size(), 40u);  // the item bound
}

TEST_F(MessagingFixture, PageOverARoute) {
  std::vector<nlohmann::json> blacks;
  for (int i = 0; i < 250; ++i) blacks.push_back({{"ownerUserID", "b" + std::to_string(i)}});
  // 250 items at the default 200 a page take two requests, 200 and then 50, and the short second
  // page ends the loop. Checking the last item shows that the pages were joined in order.
  node_->ScriptPaged(GetBlackList.Route().data(), "blacks", blacks);
  auto got = PageOf<decltype(GetBlackList), BlackInfo>(GetBlackList, {}, Ctx(),
                                                       [](const GetPaginationBlacksResp& r) { return r.GetBlacks(); });
  ASSERT_TRUE(got) << errs::Text(got.error());
  ASSERT_EQ(got->size(), 250u);
  EXPECT_EQ(got->back().OwnerUserID, "b249");
  EXPECT_EQ(node_->log().Count(), 2u);
}

}  // namespace
}  // namespace pc::api
