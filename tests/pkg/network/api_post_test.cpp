/*
 * Drives ApiPost and stampOmbrixSpace through the node that MessagingFixture starts. A test
 * scripts the node's answer for a route, sends with a context from Ctx, and then checks the
 * returned error, the decoded response, the requests the node recorded and the captured log lines.
 * Scripts and settings have to be in place before the call they should affect. The expected codes
 * fall into groups: 10002 for a call refused for its inputs, 10000 for one that got no usable
 * exchange, 10006 for an answer that cannot be decoded, and otherwise the code the server sent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "pkg/network/api_post.h"
#include "pkg/network/space_stamp.h"
#include "protocol/group/group.h"

namespace pc::network::testing {
namespace {

using protocol::group::CreateGroupResp;
using protocol::group::QuitGroupReq;

// A write route: the retry test relies on it not being sent again once the server has read the
// request.
constexpr const char* kRoute = "/platform/space/group/create";

// An error that carries no code becomes -1, a value no test expects, so a wrong kind of error
// shows up as a failed comparison and not as a null dereference.
int64_t CodeOf(const errs::Error& err) {
  auto ce = errs::AsCodeError(err);
  return ce ? ce->Code() : -1;
}

// Ctx attaches an operation identifier only when it is not empty, so Ctx("") gives a context
// without one. The refusal must come before the network is touched, which is why accepted
// connections are checked as well as requests.
TEST_F(MessagingFixture, EmptyOperationIdFailsWith10002AndSendsNothing) {
  CreateGroupResp resp;
  auto err = ApiPost(Ctx(""), kRoute, QuitGroupReq{}, &resp);
  auto ce = errs::AsCodeError(err);
  ASSERT_TRUE(ce);
  EXPECT_EQ(ce->Code(), 10002);
  EXPECT_EQ(ce->Msg(), "Invalid input arguments");
  EXPECT_EQ(ce->Detail(), "call api operationID is empty");
  EXPECT_EQ(node_->log().Count(), 0u);
  EXPECT_EQ(node_->listener().AcceptedConnections(), 0u);
  EXPECT_TRUE(Logged("ctx not set operationID"));
  EXPECT_FALSE(Logged("CallApi"));
}

// The bound space is given with blanks around it and must arrive trimmed, as "space-bound". It
// also has to win over "space-cfg", which the fixture put into the configuration.
TEST_F(MessagingFixture, PostsToAddressPlusRouteWithIdentityAndStampedBody) {
  auto im = std::make_shared<ccontext::IMConfig>();
  im->ApiAddr = node_->url() + "/im";  // joined as it is, no slash added or removed
  // Ctx hands config_ to each context it makes, so the address must be replaced before Ctx is
  // called below.
  config_->SetIMConfig(im);
  QuitGroupReq req;
  req.GroupID = "g1";
  ASSERT_EQ(ApiPost(Ctx("op-42", "  space-bound "), "/platform/space/group/quit", req), nullptr);
  auto reqs = node_->log().Snapshot();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/im/platform/space/group/quit");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(r.Header("tid"), "op-42");
  EXPECT_EQ(r.Header("atk"), std::string(kToken));
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  // Parsed before comparing, so this test does not depend on the order of the keys in the body.
  auto body = nlohmann::json::parse(r.body);
  EXPECT_EQ(body["groupID"], "g1");
  EXPECT_EQ(body["spaceId"], "space-bound");
  EXPECT_TRUE(Logged("ombrix-http req"));
  EXPECT_TRUE(Logged("ombrix-http resp"));
  EXPECT_TRUE(Logged("\"state\":\"success\""));
}

// Three contexts cover where the space can come from: `bound` has a bound space on top of the
// configured one and uses the bound one, `with_cfg` falls back to " cfg " trimmed to "cfg", and
// `bare` has neither, so the body stays as it was.
TEST(SpaceStamp, ExemptRoutesAndWhichBodiesGetTheSpace) {
  auto cfg = std::make_shared<ccontext::GlobalConfig>();
  cfg->SetSpaceId(" cfg ");
  auto with_cfg = ccontext::WithInfo(ccontext::Context::Background(), cfg);
  auto bound = ccontext::WithBoundSpaceId(with_cfg, "bound");
  auto bare = ccontext::Context::Background();
  // A body that is an object gets the space unless it already names one in a non-blank string:
  // "mine" stays, while "  " and the number 7 are replaced where they stand. Arrays and null pass
  // through. Exemption looks at the path alone, so "?x=1" does not end it and
  // "?next=/member/profileUpdate" does not grant it. The value 9007199254740993 is 2^53 + 1, which
  // a double cannot hold, so a detour through floating point would change it.
  struct Case {
    const char* route;
    // Not owning: the shared pointers declared above must outlive the table.
    const ccontext::Context* ctx;
    const char* body;
    const char* want;
  } cases[] = {
      {"/platform/space/group/quit", bound.get(), R"({"a":1})", R"({"a":1,"spaceId":"bound"})"},
      {"/platform/space/group/quit", bound.get(), R"({"spaceId":"  ","a":1})", R"({"spaceId":"bound","a":1})"},
      {"/platform/space/group/quit", bound.get(), R"({"spaceId":7})", R"({"spaceId":"bound"})"},
      {"/platform/space/group/quit", bound.get(), R"({"spaceId":"mine"})", R"({"spaceId":"mine"})"},
      {"/platform/space/group/quit", with_cfg.get(), R"({"a":1})", R"({"a":1,"spaceId":"cfg"})"},
      {"/platform/space/group/quit", bare.get(), R"({"a":1})", R"({"a":1})"},
      {"/platform/space/group/quit", bound.get(), "[1,2]", "[1,2]"},
      {"/platform/space/group/quit", bound.get(), "null", "null"},
      // 64-bit values survive the rewrite exactly.
      {"/platform/space/group/quit", bound.get(), R"({"seq":9007199254740993})",
       R"({"seq":9007199254740993,"spaceId":"bound"})"},
      {"/platform/space/member/profileUpdate", bound.get(), R"({"a":1})", R"({"a":1})"},
      {"/auth/login", bound.get(), R"({"a":1})", R"({"a":1})"},
      {"/account/x", bound.get(), R"({"a":1})", R"({"a":1})"},
      {"/v1/platform/node/auth/x", bound.get(), R"({"a":1})", R"({"a":1})"},
      {"/v1/platform/node/account/x", bound.get(), R"({"a":1})", R"({"a":1})"},
      {"/platform/space/member/profileUpdate?x=1", bound.get(), R"({"a":1})", R"({"a":1})"},
      {"/platform/space/group/quit?next=/member/profileUpdate", bound.get(), R"({})", R"({"spaceId":"bound"})"},
      {"/platform/node/third/set_app_badge", bound.get(), R"({})", R"({"spaceId":"bound"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    // Compared as text, so key order counts too: a new spaceId goes last and a replaced one keeps
    // its place.
    EXPECT_EQ(stampOmbrixSpace(c.route, c.ctx, c.body), c.want);
  }
}

// The envelope decides the outcome, not the HTTP status: a 500 with errCode 0 succeeds, and a 400
// with errCode 1200 returns 1200.
TEST_F(MessagingFixture, DecodesTheEnvelopeWhateverTheStatus) {
  devnode::EnvelopeAnswer ok500;
  ok500.status = 500;
  ok500.data = R"({"groupInfo":{"groupID":"g9","groupName":"n"}})";
  devnode::EnvelopeAnswer gz;
  gz.gzip = true;
  gz.data = ok500.data;
  // Labelled "br" but sent as plain JSON. The label alone is no failure, because the body is read
  // raw and still parses.
  devnode::EnvelopeAnswer br_plain;
  br_plain.encoding = "br";
  br_plain.data = ok500.data;
  // The same label over bytes that really are compressed. Gzip output does the job here, since all
  // that matters is that the raw body is not JSON.
  devnode::EnvelopeAnswer br_packed;
  br_packed.encoding = "br";
  br_packed.raw_body = devnode::MessagingApi::Gzip(devnode::MessagingApi::Envelope(0, "", "", "null"));
  // Announces gzip without setting the gzip flag that the `gz` case uses, so unpacking has to
  // fail.
  devnode::EnvelopeAnswer bad_gzip;
  bad_gzip.encoding = "gzip";
  devnode::EnvelopeAnswer html;
  html.status = 502;
  html.raw_body = "<html>bad gateway</html>";
  // Setting raw_body to an empty string differs from leaving it alone: this case expects 10006,
  // while null_data keeps all defaults and succeeds.
  devnode::EnvelopeAnswer empty;
  empty.raw_body = "";
  // Has "code" but no "errCode". A missing errCode must not be read as 0, or any JSON object would
  // count as success.
  devnode::EnvelopeAnswer no_code;
  no_code.raw_body = R"({"code":0,"data":{}})";
  devnode::EnvelopeAnswer string_code;
  string_code.raw_body = R"({"errCode":"0"})";
  devnode::EnvelopeAnswer null_body;
  null_body.raw_body = "null";
  devnode::EnvelopeAnswer null_data;
  devnode::EnvelopeAnswer missing_data;
  missing_data.raw_body = R"({"errCode":0,"errMsg":""})";
  // The envelope itself is fine and only the data does not fit the response type, which still
  // gives 10006.
  devnode::EnvelopeAnswer misfit;
  misfit.data = R"({"groupInfo":5})";
  devnode::EnvelopeAnswer array_data;
  array_data.data = "[1]";
  devnode::EnvelopeAnswer code1200;
  code1200.status = 400;
  code1200.errCode = 1200;
  code1200.errMsg = "group not found";
  code1200.errDlt = "gid=g1";

  struct Case {
    const char* name;
    devnode::EnvelopeAnswer answer;
    int64_t code;  // 0: success
    const char* group_id;
  } cases[] = {
      {"status 500 with envelope", ok500, 0, "g9"},
      {"gzip", gz, 0, "g9"},
      {"br read raw", br_plain, 0, "g9"},
      {"br really compressed", br_packed, 10006, ""},
      {"gzip header missing", bad_gzip, 10006, ""},
      {"html page", html, 10006, ""},
      {"empty body", empty, 10006, ""},
      {"no errCode", no_code, 10006, ""},
      {"errCode as text", string_code, 10006, ""},
      {"null body", null_body, 10006, ""},
      {"data null", null_data, 0, ""},
      {"data missing", missing_data, 0, ""},
      {"data misfit", misfit, 10006, ""},
      {"data array", array_data, 10006, ""},
      {"server code", code1200, 1200, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The route is the same in each round, so the newest script has to replace the one before it.
    node_->Script(kRoute, c.answer);
    CreateGroupResp resp;
    auto err = ApiPost(Ctx(), kRoute, QuitGroupReq{}, &resp);
    if (c.code == 0) {
      EXPECT_EQ(err, nullptr) << errs::Text(err);
    } else {
      EXPECT_EQ(CodeOf(err), c.code) << errs::Text(err);
    }
    // Checked on failures too: after an error the fresh response must still have an empty group
    // identifier.
    EXPECT_EQ(resp.GroupInfo->GroupID, c.group_id);
  }
  // The hook collects lines over all the cases, so these checks show that each message appeared at
  // least once, not which case wrote it.
  EXPECT_TRUE(Logged("http response content encoding not supported"));
  EXPECT_TRUE(Logged("\"contentEncoding\":\"br\""));
  EXPECT_TRUE(Logged("api code parse"));
  EXPECT_TRUE(Logged("api data parse"));
  EXPECT_TRUE(Logged("\"state\":\"failed\""));
}

// A code from the server reaches the caller and the callback as one and the same error object.
TEST_F(MessagingFixture, ServerCodeComesBackAsIsAfterTheCallbackSawIt) {
  struct Recorder : ccontext::ApiErrCodeCallback {
    std::vector<errs::Error> seen;
    void OnError(const ccontext::ContextPtr&, const errs::Error& err) override { seen.push_back(err); }
  };
  auto rec = std::make_shared<Recorder>();
  node_->ScriptError(kRoute, 1501, "token expired", "exp=1");
  auto err = ApiPost(ccontext::WithApiErrCode(Ctx(), rec), kRoute, QuitGroupReq{});
  // This cast looks at the outermost object only, so an error wrapped in another type would give
  // null here.
  auto ce = std::dynamic_pointer_cast<const errs::CodeError>(err);
  ASSERT_TRUE(ce) << "returned unwrapped";
  EXPECT_EQ(ce->Code(), 1501);
  EXPECT_EQ(ce->Msg(), "token expired");
  EXPECT_EQ(ce->Detail(), "exp=1");
  ASSERT_EQ(rec->seen.size(), 1u);
  // Compares pointers, not contents.
  EXPECT_EQ(rec->seen[0], err);
  EXPECT_TRUE(Logged("api code error"));
}

// The token travels in the header, in two request fields and in the answer's data, so a leak could
// come from any of them. The first call takes the decoding failure path, the second the server
// error path.
TEST_F(MessagingFixture, TokenNeverReachesALogLineOrAnErrorText) {
  const std::string token(kToken);
  nlohmann::json req = {{"token", token}, {"accessToken", token}, {"name", "x"}};
  devnode::EnvelopeAnswer echo;
  echo.data = nlohmann::json{{"token", token}, {"groupInfo", 3}}.dump();  // does not fit: logged and returned
  node_->Script(kRoute, echo);
  CreateGroupResp resp;
  auto err = ApiPost(Ctx(), kRoute, req, &resp);
  EXPECT_EQ(CodeOf(err), 10006);
  EXPECT_EQ(errs::Text(err).find(token), std::string::npos) << errs::Text(err);
  node_->ScriptError(kRoute, 1504, "bad", "");
  EXPECT_EQ(CodeOf(ApiPost(Ctx(), kRoute, req)), 1504);
  auto lines = hook_->Lines();
  // Without any lines the loop below would pass without having checked anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_EQ(l.find(token), std::string::npos) << l;
  // The server did get it.
  EXPECT_EQ(node_->log().Snapshot().back().Header("atk"), token);
}

// The supplier yields an error in place of TLS material. The second round shows that a repeated
// call reports the same cause, and the empty sleeps_ that such a failure is not retried.
TEST_F(MessagingFixture, UnloadableTlsFailsEveryRequestWithoutConnecting) {
  APIClientSettings s;
  s.tls = [] { return pki::TLSOutcome(std::unexpected(errs::New("mTLS: client key missing"))); };
  UseSettings(std::move(s));
  for (int i = 0; i < 2; ++i) {
    auto err = ApiPost(Ctx(), kRoute, QuitGroupReq{});
    EXPECT_EQ(CodeOf(err), 10000);
    EXPECT_NE(errs::Text(err).find("mTLS: client key missing"), std::string::npos) << errs::Text(err);
  }
  EXPECT_EQ(node_->listener().AcceptedConnections(), 0u);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(Logged("network error"));
}

TEST_F(MessagingFixture, RetriesOnlyWhatSurelyDidNotArriveOrOnlyReads) {
  // Dropped before the handshake: sent again after 400 ms and 800 ms, the client rebuilt each time.
  node_->listener().ResetNextAccepts(2);
  EXPECT_EQ(ApiPost(Ctx(), kRoute, QuitGroupReq{}), nullptr);
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(400),
                                                            std::chrono::milliseconds(800)}));
  // Only the third attempt became a request; the two reset connections never got that far.
  EXPECT_EQ(node_->log().Count(), 1u);

  // Read by the server, then reset: a write is not sent twice...
  sleeps_.clear();
  devnode::EnvelopeAnswer reset_once;
  reset_once.resets_before_answer = 1;
  node_->Script(kRoute, reset_once);
  EXPECT_EQ(CodeOf(ApiPost(Ctx(), kRoute, QuitGroupReq{})), 10000);
  // One request from the first part of the test plus one from this call, which was read and not
  // repeated.
  EXPECT_EQ(node_->log().CountPath(kRoute), 2u);
  EXPECT_TRUE(sleeps_.empty());

  // ...a read is.
  const std::string read_route = "/platform/space/group/joined";
  // The first request is reset and the second answered, hence two requests with one pause between
  // them.
  node_->Script(read_route, reset_once);
  EXPECT_EQ(ApiPost(Ctx(), read_route, QuitGroupReq{}), nullptr);
  EXPECT_EQ(node_->log().CountPath(read_route), 2u);
  EXPECT_EQ(sleeps_.size(), 1u);
}

// The assertion pins the real limit while the call runs with 300 ms against an answer delayed by
// 11 s. The request did arrive, so it must not be sent again.
TEST_F(MessagingFixture, AnswerPastTheTimeLimitFailsWithoutResending) {
  static_assert(kAPIRequestTimeout == std::chrono::seconds(10));
  APIClientSettings s;
  s.timeout = std::chrono::milliseconds(300);  // stands for the 10 s limit
  UseSettings(std::move(s));
  devnode::EnvelopeAnswer slow;
  slow.delay = std::chrono::seconds(11);
  node_->Script(kRoute, slow);
  auto err = ApiPost(Ctx(), kRoute, QuitGroupReq{});
  EXPECT_EQ(CodeOf(err), 10000) << errs::Text(err);
  EXPECT_EQ(node_->log().CountPath(kRoute), 1u);
  node_->Stop();  // ends the delayed answer
}

TEST_F(MessagingFixture, CancelledTaskSendsNothing) {
  auto [ctx, cancel] = ccontext::WithCancel(Ctx());
  // Cancelled before the call, so nothing may reach the node.
  cancel();
  EXPECT_EQ(CodeOf(ApiPost(ctx, kRoute, QuitGroupReq{})), 10000);
  EXPECT_EQ(node_->log().Count(), 0u);
}

TEST_F(MessagingFixture, ContextWithoutConfigurationSendsNothing) {
  // The operation identifier is present, which leaves the missing configuration as the reason for
  // 10002.
  auto ctx = ccontext::WithOperationID(ccontext::Context::Background(), "op");
  EXPECT_EQ(CodeOf(ApiPost(ctx, kRoute, QuitGroupReq{})), 10002);
  EXPECT_EQ(node_->log().Count(), 0u);
}

}  // namespace
}  // namespace pc::network::testing
