/*
 * Checks the helpers that build platform requests and read their answers. The fixture tests script
 * an answer on the local node, call a helper, then compare the returned value and the request body
 * found in the node's log. The request helpers need a signed-in slot, so those tests sign in first
 * unless the missing token is the point. Parsers and key builders are fed literal inputs, and
 * their tables mix accepted, defaulted and refused values.
 */
#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "export/api_impl/core/platform_session/apply_list_page.h"
#include "export/api_impl/core/platform_session/conv_list_item_key.h"
#include "export/api_impl/core/platform_session/conversation_calls.h"
#include "export/api_impl/core/platform_session/friend_group_posts.h"
#include "export/api_impl/core/platform_session/me_permissions.h"
#include "fixture.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::testing {
namespace {

using namespace platform_session;
using Json = nlohmann::json;

// Uses the host mapping alone, without looking for a server answer first as CodeOf does; the
// failures checked with it arise before a request is sent.
int CallbackCode(const errs::Error& err) { return errcode::CallbackError(err).code; }

class PlatformHelpersTest : public SessionFixture {
 protected:
  // A slot whose stored token the node accepts.
  void SignInCurrent() { SignIn("atk-current", "rtk-0"); }
  // The data is pasted in as raw JSON, so "null" gives {"code":0,"data":null} and a text value
  // would need its own quotes.
  void Answer(const std::string& path, const std::string& data) {
    node_->routes().Script("POST", path, {.body = R"({"code":0,"data":)" + data + "}"});
  }
  // Gives a null Json when nothing was sent, so the comparison fails instead of calling back() on
  // an empty vector.
  Json LastBody(const std::string& path) const {
    auto reqs = RequestsTo(path);
    return reqs.empty() ? Json() : Json::parse(reqs.back().body);
  }
};

constexpr const char* kDelete = "/platform/space/conversation/delete";
constexpr const char* kSet = "/platform/space/conversation/set";
constexpr const char* kPull = "/platform/space/conversation/pullList";

TEST_F(PlatformHelpersTest, ConversationDeleteSendsTrimmedIdsAndRefusesBlankOnes) {
  SignInCurrent();
  Answer(kDelete, "null");
  // A blank space or conversation id is reported as kConvGone, not as the kArgs that the set body
  // and pull list use.
  EXPECT_EQ(CallbackCode(postPlatformConversationDelete(kCtx, host_.get(), "t", " ", "c1", 1)), errcode::kConvGone);
  EXPECT_EQ(CallbackCode(postPlatformConversationDelete(kCtx, host_.get(), "t", "s1", "  ", 1)), errcode::kConvGone);
  EXPECT_TRUE(RequestsTo(kDelete).empty());

  EXPECT_EQ(postPlatformConversationDelete(kCtx, host_.get(), "t", " s1 ", " c1 ", 2), nullptr);
  // Both ids arrive trimmed, unlike the set body below, which trims just the space.
  EXPECT_EQ(LastBody(kDelete), Json({{"spaceId", "s1"}, {"convId", "c1"}, {"convType", 2}}));
  EXPECT_EQ(RequestsTo(kDelete).back().Header("Atk"), "atk-current");
}

TEST_F(PlatformHelpersTest, ConversationSetBodyKeepsTheIdAndLetsGivenFieldsWin) {
  struct Case {
    std::string space, conv;
    Json fields;
    Json want;  // null: 50110
  } cases[] = {
      {" s1 ", " c1 ", Json::object(), {{"spaceId", "s1"}, {"convId", " c1 "}, {"convType", 1}}},
      {"s1", "c1", {{"isPinned", 1}, {"convType", 7}}, {{"spaceId", "s1"}, {"convId", "c1"}, {"convType", 7}, {"isPinned", 1}}},
      {"s1", "c1", {{"big", 9007199254740993LL}}, {{"spaceId", "s1"}, {"convId", "c1"}, {"convType", 1}, {"big", 9007199254740993LL}}},
      {"", "c1", Json::object(), nullptr},
      {"s1", "\t", Json::object(), nullptr},
  };
  // The first case trims " s1 " to "s1" but keeps " c1 " as given; blankness is still checked on
  // the conversation id, so a lone tab is refused. A given convType of 7 beats the argument 1. The
  // value 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that integers stay
  // integers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.dump());
    auto body = buildPlatformConversationSetBody(c.space, 1, c.conv, c.fields);
    if (c.want.is_null()) {
      ASSERT_FALSE(body);
      EXPECT_EQ(CallbackCode(body.error()), errcode::kArgs);
    } else {
      ASSERT_TRUE(body);
      EXPECT_EQ(*body, c.want);
    }
  }

  SignInCurrent();
  Answer(kSet, "{}");
  auto body = buildPlatformConversationSetBody("s2", 1, "c1", {{"recvOpt", 2}});
  ASSERT_TRUE(body);
  EXPECT_EQ(postPlatformConversationSet(kCtx, host_.get(), "t", *body), nullptr);
  EXPECT_EQ(LastBody(kSet), *body);  // its own space is kept, not replaced by the call's
}

TEST_F(PlatformHelpersTest, PullListDefaultsPageSizeAndTypeAndReadsATextBaseline) {
  SignInCurrent();
  Answer(kPull, R"({"convList":[{"spaceId":"s1","convType":1,"convId":"c1","maxTSeq":9007199254740993}],
                    "changeList":[],"hasMore":true,"cursor":"k2","reset":true,"baseline":"1700000000123"})");
  // The two zeros ask for the defaults: page size 0 is sent as 20 and type 0 as 1. The space is
  // trimmed, while baseline 42 and cursor "k1" go out unchanged.
  auto page = fetchPlatformPullListPage(kCtx, host_.get(), "t", " s1 ", 42, "k1", 0, 0);
  ASSERT_TRUE(page) << errs::Text(page.error());
  EXPECT_EQ(LastBody(kPull),
            Json({{"spaceId", "s1"}, {"baseline", 42}, {"cursor", "k1"}, {"pageSize", 20}, {"type", 1}}));
  ASSERT_EQ(page->ConvList.size(), 1u);
  EXPECT_EQ(page->ConvList[0].convId, "c1");
  EXPECT_EQ(page->ConvList[0].maxTSeq, 9007199254740993LL);
  EXPECT_TRUE(page->ChangeList.empty());
  EXPECT_TRUE(page->HasMore);
  EXPECT_EQ(page->Cursor, "k2");
  EXPECT_TRUE(page->Reset);
  // The answer carries the baseline as a text, and it still comes back as a number.
  EXPECT_EQ(page->Baseline, 1700000000123LL);

  // Values other than zero replace the defaults. The returned page is ignored because just the
  // sent body matters here.
  fetchPlatformPullListPage(kCtx, host_.get(), "t", "s1", 0, "", 50, 3);
  EXPECT_EQ(LastBody(kPull)["pageSize"], 50);
  EXPECT_EQ(LastBody(kPull)["type"], 3);
}

TEST_F(PlatformHelpersTest, PullListAnswerBaselineForms) {
  struct Case {
    std::string data;
    int64_t baseline;
  } cases[] = {
      {"", 0},
      {R"({"baseline":77})", 77},
      {R"({"baseline":" 9223372036854775807 "})", INT64_MAX},
      {R"({"baseline":"12x"})", 0},
      {R"({"baseline":true})", 0},
      {R"({"baseline":null})", 0},
      {R"({"baseline":1.5})", 0},
  };
  // An unusable baseline becomes 0 and the page is still returned. "12x" is not read as 12, and
  // 1.5 is not cut to 1, while the blanks around the largest int64 text are ignored. Empty data
  // counts as an empty page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto page = parsePlatformPullListPage(c.data);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Baseline, c.baseline);
  }
  // Broken JSON and a list of the wrong type fail the whole page, unlike a bad baseline.
  EXPECT_FALSE(parsePlatformPullListPage("{"));
  EXPECT_FALSE(parsePlatformPullListPage(R"({"convList":"x"})"));
}

// One rule reads every pull baseline: numbers and decimal texts, nothing else.
TEST_F(PlatformHelpersTest, PullBaselineReadsWholeNumbersAndDecimalTexts) {
  const std::pair<Json, int64_t> cases[] = {
      {Json("42"), 42},       {Json(42), 42},          {Json("x"), 0},
      {Json(" -7 "), -7},     {Json(42.0), 42},        {Json(41.5), 0},
      {Json(1e19), 0},        {Json(18446744073709551615ULL), 0},
      {Json("99999999999999999999"), 0},               {Json(), 0},
      {Json::array({1}), 0},  {Json(""), 0},
  };
  // 42.0 is whole and gives 42, while 41.5 gives 0 rather than 41. 1e19 and 18446744073709551615
  // exceed the int64 maximum of 9223372036854775807 and give 0; a plain cast would turn the latter
  // into -1. A result of 0 can therefore mean either zero or unreadable.
  for (const auto& [value, want] : cases) EXPECT_EQ(parsePullBaseline(value), want) << value.dump();
}

TEST_F(PlatformHelpersTest, PullListNeedsATokenFirstThenASpace) {
  // Token and space are both missing here, so kNotLoggedIn shows that the token is checked first.
  auto noToken = fetchPlatformPullListPage(kCtx, host_.get(), "t", "", 0, "", 0, 0);
  ASSERT_FALSE(noToken);
  EXPECT_EQ(CallbackCode(noToken.error()), errcode::kNotLoggedIn);
  SignInCurrent();
  auto noSpace = fetchPlatformPullListPage(kCtx, host_.get(), "t", "  ", 0, "", 0, 0);
  ASSERT_FALSE(noSpace);
  EXPECT_EQ(CallbackCode(noSpace.error()), errcode::kArgs);
  // SignIn writes to the store and sets the node's tokens directly, so it adds nothing to the log
  // and the count covers both refused calls.
  EXPECT_EQ(node_->log().Count(), 0u);
}

TEST_F(PlatformHelpersTest, EmptyPullAnswerIsAnEmptyPage) {
  SignInCurrent();
  // Scripted by hand because Answer always writes a data member, and this answer must lack one.
  node_->routes().Script("POST", kPull, {.body = R"({"code":0})"});
  auto page = fetchPlatformPullListPage(kCtx, host_.get(), "t", "s1", 0, "", 0, 0);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->ConvList.empty());
  EXPECT_FALSE(page->HasMore);
  EXPECT_EQ(page->Baseline, 0);
}

TEST_F(PlatformHelpersTest, PullSpaceIsTheBoundSpaceElseTheInstanceSpace) {
  host_->uiSpace = " ui ";
  // Without a binding the instance's space is used, trimmed from " ui " to "ui".
  EXPECT_EQ(pullSpaceId(host_.get()), "ui");
  {
    // The binding lasts for this block; after its end the instance's space is in force again.
    ccontext::NotifySpaceBinding bind(" bound ");
    EXPECT_EQ(pullSpaceId(host_.get()), "bound");
  }
  EXPECT_EQ(pullSpaceId(host_.get()), "ui");
  EXPECT_EQ(pullSpaceId(nullptr), "");
}

TEST_F(PlatformHelpersTest, FriendAndGroupPostsRefreshAnExpiredTokenOnce) {
  SignIn();  // the stored token is stale
  auth_->AddProtectedEcho("POST", "/platform/space/friend/list");
  auth_->AddProtectedEcho("POST", "/platform/space/group/info");
  ccontext::NotifySpaceBinding bind("s9");
  // This call meets the expired token and triggers the refresh. The bound "s9" is added to the
  // body beside the given page.
  auto f = postPlatformFriend(kCtx, host_.get(), "t1", "/platform/space/friend/list", {{"page", 1}});
  ASSERT_TRUE(f) << errs::Text(f.error());
  EXPECT_EQ(Json::parse(*f)["body"], Json({{"page", 1}, {"spaceId", "s9"}}));
  auto g = postPlatformGroup(kCtx, host_.get(), "t2", "/platform/space/group/info", {{"groupId", "g1"}});
  ASSERT_TRUE(g) << errs::Text(g.error());
  EXPECT_EQ(Json::parse(*g)["body"]["groupId"], "g1");
  // The second post finds the renewed token in the slot, so the count stays at one for both calls.
  EXPECT_EQ(auth_->Count("POST", devnode::kRefreshRoutePath), 1u);

  auto none = postPlatformGroup(kCtx, nullptr, "t3", "/platform/space/group/info", Json::object());
  ASSERT_FALSE(none);
  EXPECT_EQ(CallbackCode(none.error()), errcode::kCoreNotReady);
}

TEST(ApplyListPage, TopLevelRequestsStandInForAnEmptyDataList) {
  // No data object is present, so the two top-level requests fill data.requests.
  auto page = parseApplyListPageRaw(
      R"({"lastCursor":"a","cntCursor":"b","hasMore":true,"requests":[{"id":1},{"id":2}],"total":5})");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->lastCursor, "a");
  EXPECT_EQ(page->cntCursor, "b");
  EXPECT_TRUE(page->hasMore);
  EXPECT_EQ(page->total, 5);
  ASSERT_EQ(page->data.requests.size(), 2u);
  EXPECT_EQ(page->data.requests[1]["id"], 2);

  // When both lists have entries the nested one wins: id 7 is kept, id 1 is dropped, and the two
  // are not merged.
  auto both = parseApplyListPageRaw(R"({"data":{"requests":[{"id":7}]},"requests":[{"id":1}]})");
  ASSERT_TRUE(both);
  ASSERT_EQ(both->data.requests.size(), 1u);
  EXPECT_EQ(both->data.requests[0]["id"], 7);

  // Empty input is a valid empty page, but unreadable text or a hasMore that is not a boolean is
  // an error.
  auto empty = parseApplyListPageRaw("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data.requests.empty());
  EXPECT_FALSE(empty->hasMore);

  EXPECT_FALSE(parseApplyListPageRaw("not json"));
  EXPECT_FALSE(parseApplyListPageRaw(R"({"hasMore":"yes"})"));
}

TEST(ConvListItemUniqueKey, OnlyTextIdsAndA32BitTypeCount) {
  struct Case {
    Json item;
    std::string want;
  } cases[] = {
      {{{"spaceId", " s1 "}, {"convType", 1}, {"convId", " c 1 "}}, "parlova#s1#1# c 1 "},
      {{{"spaceId", 5}, {"convType", 2}, {"convId", "c"}}, "parlova##2#c"},
      {{{"spaceId", "s"}, {"convType", "2"}, {"convId", "c"}}, "parlova#s#0#c"},
      {{{"spaceId", "s"}, {"convType", 2.0}, {"convId", "c"}}, "parlova#s#0#c"},
      {{{"spaceId", "s"}, {"convType", 4294967297LL}, {"convId", "c"}}, "parlova#s#0#c"},
      {{{"spaceId", "s"}, {"convType", -3}, {"convId", 9}}, "parlova#s#-3#"},
      {Json::object(), "parlova##0#"},
      {Json::array(), "parlova##0#"},
  };
  // The key is a fixed prefix, the trimmed space, the type and the untrimmed conversation id,
  // joined by '#'. Ids that are not texts become empty. A type must be an integer that fits 32
  // bits: "2" and 2.0 give 0, -3 is kept, and 4294967297, which is 2^32 + 1, gives 0 instead of
  // wrapping to 1. The first argument has no influence on the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.dump());
    EXPECT_EQ(convListItemUniqueKey("ignored", c.item), c.want);
  }
}

TEST(MePermissions, ParseReadsOnlyAListOfTexts) {
  struct Case {
    std::string bytes;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {R"({"role_permissions":["a","b"]})", std::vector<std::string>{"a", "b"}},
      {R"({"role_permissions":[]})", std::vector<std::string>{}},
      {R"({"other":1})", std::nullopt},
      {R"({"role_permissions":[1]})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  // An empty list is a real answer and differs from nullopt, which stands for a missing or
  // unreadable list. One entry that is not a text refuses the whole list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(parseMePermissions(c.bytes), c.want);
  }
}

TEST_F(PlatformHelpersTest, RolePermissionsCacheRoundTripAndDiagnostics) {
  // A cache miss is not an error: err stays null and found tells the two apart.
  auto none = loadLocalMePermissionsDiag("n1", "acc1");
  EXPECT_EQ(none.err, nullptr);
  EXPECT_FALSE(none.found);

  // The write pads the node and the read below pads the account, yet both reach the same entry.
  ASSERT_EQ(writeAccountRolePermissionsCache(" n1 ", "acc1", std::vector<std::string>{"p1", "p2"}), nullptr);
  auto got = loadLocalMePermissionsDiag("n1", " acc1 ");
  EXPECT_EQ(got.err, nullptr);
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.permissions, (std::vector<std::string>{"p1", "p2"}));
  // cachedBytes is the length of the stored compact JSON, not the number of permissions.
  EXPECT_EQ(got.cachedBytes, std::string(R"({"role_permissions":["p1","p2"]})").size());

  // Writing nullopt replaces the earlier list with an empty one; the entry itself remains, so
  // found is still true.
  ASSERT_EQ(writeAccountRolePermissionsCache("n1", "acc1", std::nullopt), nullptr);
  auto emptied = loadLocalMePermissionsDiag("n1", "acc1");
  EXPECT_TRUE(emptied.found);
  EXPECT_TRUE(emptied.permissions.empty());

  // With the store closed the read reports an error, which callers can tell from the plain miss at
  // the start of this test.
  kvstore::CloseCurrent();
  auto closed = loadLocalMePermissionsDiag("n1", "acc1");
  EXPECT_NE(closed.err, nullptr);
  EXPECT_FALSE(closed.found);
}

}  // namespace
}  // namespace pc::api_impl::testing
