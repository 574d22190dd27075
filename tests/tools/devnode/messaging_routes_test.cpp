/*
 * Exercises the messaging API on its own, without the rest of the node, through its
 * conversation-detail and message-pull routes. The tests put records and messages straight into
 * the API's stores, post a request over HTTPS and examine the JSON envelope, whose errCode and
 * data are checked apart. The pull tests walk pages over ten numbered messages, two of them
 * deleted, and then switch on modes that make the pages misbehave on purpose.
 */
#include <nlohmann/json.hpp>

#include "devnode_fixture.h"
#include "node_clients.h"
#include "pkg/api/records.h"
#include "pkg/api/routes.h"
#include "tools/base64/base64.h"
#include "tools/devnode/messaging_api.h"

namespace pc::devnode_test {
namespace {

using devnode::DetailAnswer;
using devnode::MakeConvKey;
using devnode::PullMode;

// Each test gets a new API with empty stores, so what one test files or which mode it sets cannot
// reach another.
class MessagingRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devnode_fixture::LoadPki(&pki_);
    api_ = std::make_unique<devnode::MessagingApi>(pki_);
    std::string err;
    ASSERT_TRUE(api_->Start(&err)) << err;
  }

  // The envelope of a POST; the test fails when there is no JSON answer.
  nlohmann::json Post(std::string_view route, const std::string& body, int want_status = 200) {
    auto a = HttpsPost(pki_, api_->listener().port(), std::string(route), body);
    EXPECT_EQ(a.status, want_status) << a.error;
    // A broken body becomes a discarded value without a throw, and the check below then prints it.
    auto j = nlohmann::json::parse(a.body, nullptr, false);
    EXPECT_TRUE(j.is_object()) << a.body;
    return j;
  }

  // Asks for one page and returns the envelope's data. The space is sent empty although the
  // messages are filed under main; the two meet because an empty space is taken as main.
  nlohmann::json Page(int64_t start, const std::string& direction, int64_t want, std::string conv = "u2") {
    api::PullMsgResultReq req{.spaceId = "",
                              .convId = std::move(conv),
                              .convType = 100,
                              .wantUi = want,
                              .startSeq = start,
                              .direction = direction};
    auto env = Post(api::PullMsgResult.Route(), jsonx::Write(req));
    EXPECT_EQ(env["errCode"], 0);
    return env["data"];
  }

  // Keeps the order of the page, so comparing the result also checks the sorting.
  static std::vector<int64_t> Seqs(const nlohmann::json& page) {
    std::vector<int64_t> out;
    for (const auto& m : page["msgs"]) out.push_back(m["tSeq"].get<int64_t>());
    return out;
  }

  // Sequences 1..10 in the single chat with u2; 4 and 7 deleted on the server.
  void FileTen() {
    for (int64_t seq = 1; seq <= 10; ++seq) {
      protocol::sdkws::MsgData m;
      m.SendID = "u2";
      m.RecvID = "u1";
      m.SessionType = 100;
      m.ClientMsgID = "c" + std::to_string(seq);
      // Status 4 is what the pages treat as deleted. Such a message keeps its sequence and its
      // place in the store.
      m.Status = (seq == 4 || seq == 7) ? 4 : 2;
      m.Content = "{\"text\":\"m" + std::to_string(seq) + "\"}";
      api_->messages().Append(MakeConvKey("main", 100, "u2"), m);
    }
  }

  // Declared before api_, so it is destroyed after the API that was built from it.
  devnode::TestPki pki_;
  std::unique_ptr<devnode::MessagingApi> api_;
};

// A detail record for a single chat. The fixed maxTSeq of 12 has to come back unchanged wherever a
// record is served.
vymodel::ConvVO Record(std::string conv, std::string hash_share = {}) {
  vymodel::ConvVO vo;
  vo.spaceId = "main";
  vo.convId = std::move(conv);
  vo.convType = 100;
  vo.showName = "Peer";
  vo.hashShare = std::move(hash_share);
  vo.maxTSeq = 12;
  return vo;
}

TEST_F(MessagingRoutesTest, DetailServesEachMode) {
  // A row sets how the record is answered and what must come back. Error gives its code with null
  // data, and NullData gives null data with code 0. OtherConvId answers with "-other" added to the
  // ID, and TypeZero keeps the ID but makes the type 0.
  struct Case {
    const char* conv;
    std::string hash_share;
    DetailAnswer answer;
    int64_t code;
    bool data_null;
    std::string conv_back;
    int conv_type_back;
  } cases[] = {
      {"with-share", "hs-1", {}, 0, false, "with-share", 100},
      {"plain", "", {}, 0, false, "plain", 100},
      {"err", "", {.mode = DetailAnswer::Mode::Error, .errCode = 1201, .errMsg = "no such"}, 1201, true, "", 0},
      {"null", "", {.mode = DetailAnswer::Mode::NullData}, 0, true, "", 0},
      {"other", "", {.mode = DetailAnswer::Mode::OtherConvId}, 0, false, "other-other", 100},
      {"zero", "", {.mode = DetailAnswer::Mode::TypeZero}, 0, false, "zero", 0},
  };
  for (const auto& cs : cases) {
    api_->details().Set(Record(cs.conv, cs.hash_share), cs.answer);
    auto env =
        Post(api::GetConversationDetail.Route(), jsonx::Write(vymodel::GetConversationDetailReq{"main", cs.conv, 100}));
    EXPECT_EQ(env["errCode"], cs.code) << cs.conv;
    ASSERT_EQ(env["data"].is_null(), cs.data_null) << cs.conv;
    if (cs.data_null) continue;
    // Read with the client's record, as the engine reads it.
    vymodel::ConvVO got;
    // Read returns an error, so a false result means the record was read.
    ASSERT_FALSE(jsonx::Read(env["data"].dump(), got)) << cs.conv;
    EXPECT_EQ(got.convId, cs.conv_back);
    EXPECT_EQ(got.convType, cs.conv_type_back);
    EXPECT_EQ(got.hashShare, cs.hash_share);
    EXPECT_EQ(got.maxTSeq, 12);
    // Requests are counted under the ID that was asked for, so the row answered with "other-other"
    // still counts under "other".
    EXPECT_EQ(api_->details().Requests(MakeConvKey("main", 100, cs.conv)), 1u);
  }
  // Unknown: a success without a record; counted all the same. An empty space files under main.
  auto env = Post(api::GetConversationDetail.Route(), R"({"convId":"nobody","convType":100})");
  EXPECT_EQ(env["errCode"], 0);
  EXPECT_TRUE(env["data"].is_null());
  EXPECT_EQ(api_->details().Requests(MakeConvKey("", 100, "nobody")), 1u);
}

TEST_F(MessagingRoutesTest, DetailAnswersAfterItsDelay) {
  api_->details().Set(Record("slow"), {.delay = std::chrono::milliseconds(200)});
  const auto before = std::chrono::steady_clock::now();
  auto env =
      Post(api::GetConversationDetail.Route(), jsonx::Write(vymodel::GetConversationDetailReq{"main", "slow", 100}));
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  EXPECT_EQ(env["data"]["convId"], "slow");
}

TEST_F(MessagingRoutesTest, PagesCountVisibleMessagesFromAnExclusiveCursor) {
  FileTen();
  // Start 8, older, want 3: the walk goes down over 7 (deleted), 6, 5, 4 (deleted) and 3. That
  // makes three visible messages, so the page is 3 to 7, the cursor is 3, and 2 and 1 are still to
  // come. Start 0 with older begins at the newest message, and an empty page keeps the cursor it
  // was given.
  struct Case {
    int64_t start;
    const char* direction;
    int64_t want;
    std::vector<int64_t> seqs;
    bool more;
    int64_t cur;
  } cases[] = {
      {0, "older", 3, {8, 9, 10}, true, 8},
      {8, "older", 3, {3, 4, 5, 6, 7}, true, 3},  // deleted 4 and 7 carried, not counted
      {3, "older", 5, {1, 2}, false, 1},
      {5, "older", 1, {3, 4}, true, 3},
      {5, "newer", 2, {6, 7, 8}, true, 8},
      {8, "newer", 5, {9, 10}, false, 10},
      {10, "newer", 5, {}, false, 10},
      {0, "newer", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, 10},  // wantUi 0: the default of 20
  };
  for (const auto& cs : cases) {
    auto page = Page(cs.start, cs.direction, cs.want);
    EXPECT_EQ(Seqs(page), cs.seqs) << cs.start << " " << cs.direction;
    EXPECT_EQ(page["hasMore"], cs.more) << cs.start << " " << cs.direction;
    EXPECT_EQ(page["curSeq"], cs.cur) << cs.start << " " << cs.direction;
  }
  // A conversation nobody filed anything in is an empty page and not an error; Page itself checks
  // that the code is 0.
  auto none = Page(0, "older", 5, "stranger");
  EXPECT_TRUE(none["msgs"].empty());
  EXPECT_EQ(none["hasMore"], false);
}

TEST_F(MessagingRoutesTest, PageElementsUseTheirOwnKeysAndReadWithTheClientRecord) {
  FileTen();
  auto page = Page(2, "newer", 1);
  ASSERT_EQ(page["msgs"].size(), 1u);
  const auto& m = page["msgs"][0];
  std::set<std::string> keys;
  // The whole set is compared, so an extra key fails the test just as a missing one does.
  for (const auto& [k, v] : m.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"sendID",      "recvID",           "groupID",        "clientMsgID",
                                         "serverMsgID", "senderPlatformID", "senderNickname", "providerId",
                                         "objectKey",   "msgKind",          "crypt",          "sessionType",
                                         "msgFrom",     "contentType",      "content",        "tSeq",
                                         "uiSeq",       "sendTime",         "createTime",     "status",
                                         "isRead",      "offlinePushInfo",  "atUserIDList",   "attachedInfo",
                                         "ex",          "spaceId"}));
  // On the wire the content is base64. Reading the page with the client's record, below, gives the
  // plain text back.
  EXPECT_EQ(m["content"], base64::Encode(R"({"text":"m3"})"));

  api::PullMsgResultResp resp;
  ASSERT_FALSE(jsonx::Read(page.dump(), resp));
  ASSERT_EQ(resp.msgs.size(), 1u);
  EXPECT_EQ(resp.msgs[0].TSeq, 3);
  EXPECT_EQ(resp.msgs[0].ClientMsgID, "c3");
  EXPECT_EQ(*resp.msgs[0].Content, R"({"text":"m3"})");
  EXPECT_TRUE(resp.hasMore);

  // The messages filed above have no options and so no such key; it is written only when there is
  // something in it.
  protocol::sdkws::MsgData with_options;
  with_options.Options = {{"history", false}};
  EXPECT_TRUE(nlohmann::json::parse(devnode::ServerMessages::MsgJson(with_options)).contains("options"));
}

TEST_F(MessagingRoutesTest, PullModesBendThePages) {
  FileTen();
  api_->messages().SetPullMode({.always_has_more = true});
  // Only 1 and 2 lie before 3, so without the mode this page would say there is no more.
  EXPECT_EQ(Page(3, "older", 5)["hasMore"], true);
  api_->messages().SetPullMode({.repeat_cur_seq = true});
  // The page goes down to 5, yet the cursor stays at the 8 that was sent, so a client following it
  // would ask for the same page again.
  EXPECT_EQ(Page(8, "older", 2)["curSeq"], 8);
  api_->messages().SetPullMode({.omit_seqs = {9}});
  // The omitted 9 does not count towards the three wanted, so the page reaches back to 6: visible
  // are 10, 8 and 6, with the deleted 7 carried along.
  EXPECT_EQ(Seqs(Page(0, "older", 3)), (std::vector<int64_t>{6, 7, 8, 10}));
  api_->messages().SetPullMode({.http_failure = true});
  auto env = Post(api::PullMsgResult.Route(), R"({"convId":"u2","convType":100,"direction":"older"})", 500);
  // Even the failing route answers with an envelope, whose code is not 0.
  EXPECT_NE(env["errCode"], 0);
}

}  // namespace
}  // namespace pc::devnode_test
