// A signed-in host sends requests of its own through the library: UniversalNetRequest reaches only
// the node's platform API with the account's token, SimpleRequest reaches any web address (the
// node's echo listener) under the redirect, size and credential rules, and the small account and
// friend calls send exactly what the platform expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signed_in_host.h"
#include "tools/devnode/system_routes.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

// Registered for both GET and POST in SetUpTestSuite, so the method the echo reports shows how the
// library read the host's "method" value.
constexpr const char* kEchoPath = "/platform/host/echo";

// The tests share one host, one node and their logs, so they compare counts before and after a
// call, or look at the last recorded body, instead of expecting absolute totals. Order matters
// too: gtest runs tests as defined unless told to shuffle, and
// AfterSignOutUniversalRequestsAreRefused ends the session. A new test that needs a signed-in
// account has to stand above it.
class HostRequestsThroughTheLibrary : public ::testing::Test {
 protected:
  // Start and SignIn answer an empty string on success. On an error the function returns early and
  // leaves routes null, which is why SetUp looks at setupError before any test body uses either
  // pointer.
  static void SetUpTestSuite() {
    host = new SignedInHost();
    if (!host->Start().empty() || !host->SignIn("acc-requests").empty()) return;
    auto& auth = host->node().auth();
    for (const char* method : {"GET", "POST"}) auth.AddProtectedEcho(method, kEchoPath);
    // These two are the paths that "//x.example/p" and "@x.example/p" must turn into on the
    // platform. They take POST because the test names no method, and a request without one goes
    // out as POST.
    auth.AddProtectedEcho("POST", "/x.example/p");
    auth.AddProtectedEcho("POST", "/@x.example/p");
    routes = new devnode::SystemRoutes(host->node().platform().routes(), auth);
  }
  static void TearDownTestSuite() {
    // Signs out here unless the setup failed or the sign-out test already did it; a second
    // sign-out would be checked against a session that is gone.
    if (host && host->setupError().empty() && !signedOut) {
      EXPECT_EQ(host->SignOut(), "");
    }
    delete host;  // the node stops before the routes it calls go
    delete routes;
    host = nullptr;
    routes = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can use host and routes
  // without checking them for null.
  void SetUp() override { ASSERT_TRUE(host && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // The immediate return value is the same fixed text for each call and says nothing about the
  // outcome; the real result is in the envelope. The temporary strings behind both c_str()
  // pointers live until CallAsync has returned.
  static Envelope Call(const std::string& name, const json& params, std::string_view tId = "") {
    auto r = host->lib().CallAsync(name, params.dump().c_str(), host->Ctx(tId).c_str());
    EXPECT_EQ(r.returned, "method run end");
    return r.only();
  }
  // With exceptions turned off, text that is no JSON gives a discarded value. It equals no
  // expected object, so a bad answer shows up as a failed comparison and not as a parse exception.
  static json Data(const Envelope& e) { return json::parse(e.data(), nullptr, false); }
  static size_t PlatformRequests(const std::string& path) { return host->node().platform().log().CountPath(path); }

  inline static SignedInHost* host = nullptr;
  // Set by the sign-out test and read by TearDownTestSuite, so that the session is not ended
  // twice.
  inline static bool signedOut = false;
  inline static devnode::SystemRoutes* routes = nullptr;
};

TEST_F(HostRequestsThroughTheLibrary, UniversalRequestsReachThePlatformWithTheRightMethodAndBody) {
  const struct {
    const char* name;
    json params;
    const char* method;      // as the platform saw it
    // Also picks the check: true looks for the params in the body, false expects an empty body and
    // the space in the query.
    bool bodySent;
  } cases[] = {
      {"get in lower case sends no body", {{"uri", kEchoPath}, {"method", "get"}, {"params", {{"a", 1}}}}, "GET", false},
      {"PUT is sent as POST", {{"uri", kEchoPath}, {"method", "PUT"}, {"params", {{"a", 1}}}}, "POST", true},
      {"no method is POST", {{"uri", std::string("//") + kEchoPath}, {"params", {{"a", 1}}}}, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Call("UniversalNetRequest", c.params);
    ASSERT_EQ(answer.code(), 0) << answer.text;
    // The envelope's data holds the platform's answer with its own "data" field, and the echo's
    // description of the request sits in that inner one.
    const json data = Data(answer)["data"];
    EXPECT_EQ(data["method"], c.method) << answer.text;
    // The third case sends "///platform/host/echo", two slashes in front of a path that already
    // has one, and it must still arrive as "/platform/host/echo".
    EXPECT_EQ(data["path"], kEchoPath) << "one slash between address and path";
    if (c.bodySent) {
      // bodyRaw is a string that itself contains JSON, hence the second parse. Just "a" is
      // compared, so further fields in the body do not matter here.
      EXPECT_EQ(json::parse(data["bodyRaw"].get<std::string>())["a"], 1) << answer.text;
    } else {
      EXPECT_EQ(data["bodyRaw"], "") << answer.text;
      // The case gave no space, so the library must have added spaceId to the query itself.
      EXPECT_NE(data["query"].get<std::string>().find("spaceId="), std::string::npos) << answer.text;
    }
  }
}

TEST_F(HostRequestsThroughTheLibrary, AUniversalPathNeverLeavesThePlatformHost) {
  // Leading slashes and an "@" stay part of the path on the platform's own host.
  for (const char* uri : {"//x.example/p", "@x.example/p"}) {
    SCOPED_TRACE(uri);
    // "//x.example/p" shrinks to one leading slash and "@x.example/p" gains one. Glued straight
    // onto an address, "@x.example" would turn the platform's host into user info and make
    // x.example the host.
    const std::string path = std::string(uri).starts_with("@") ? "/@x.example/p" : "/x.example/p";
    const size_t before = PlatformRequests(path);
    const auto answer = Call("UniversalNetRequest", {{"uri", uri}});
    EXPECT_EQ(answer.code(), 0) << answer.text;
    // Code 0 alone would not show where the request went; exactly one more entry under this path
    // proves that the platform itself received it.
    EXPECT_EQ(PlatformRequests(path), before + 1);
  }
  // A control character would reach the request line; a blank path names nothing.
  const size_t before = host->node().platform().log().Count();
  for (const std::string& uri : {std::string(kEchoPath) + "\r\nX-Injected: 1", std::string(kEchoPath) + '\0',
                                std::string("   ")}) {
    const auto answer = Call("UniversalNetRequest", {{"uri", uri}, {"method", "GET"}});
    EXPECT_EQ(answer.code(), 50110) << answer.text;
  }
  // The total is compared, not the count of one path, because a mangled uri could have arrived
  // under any path.
  EXPECT_EQ(host->node().platform().log().Count(), before) << "nothing may be sent";
}

TEST_F(HostRequestsThroughTheLibrary, AGetsSpaceGoesIntoItsQueryBeforeAFragmentAndABlankInsideIsRefused) {
  const struct {
    std::string uri;
    // In "#part?b=2" the question mark comes after the "#" and so belongs to the fragment. That
    // uri has no query, and the one sent starts directly with "spaceId="; with "?a=1#part" the
    // space is joined on with "&" before the fragment.
    const char* query;  // what the platform saw before the space
  } gets[] = {
      {std::string(kEchoPath) + "?a=1#part", "a=1&spaceId="},
      {std::string(kEchoPath) + "#part?b=2", "spaceId="},
  };
  for (const auto& c : gets) {
    SCOPED_TRACE(c.uri);
    const auto answer = Call("UniversalNetRequest", {{"uri", c.uri}, {"method", "GET"}});
    ASSERT_EQ(answer.code(), 0) << answer.text;
    const json data = Data(answer)["data"];
    EXPECT_EQ(data["path"], kEchoPath);
    // Compares the start only, since the value of the space is not what this test is about.
    EXPECT_TRUE(data["query"].get<std::string>().starts_with(c.query)) << answer.text;
  }

  // Blanks around the path are trimmed; one inside it would split the request line.
  const size_t before = host->node().platform().log().Count();
  // A request line is method, target and version separated by blanks, so " HTTP/1.1" inside the
  // path could pass for the end of the line.
  for (const std::string& uri : {std::string(kEchoPath) + " HTTP/1.1", std::string("/platform/host /echo")}) {
    // Both methods are tried because a GET has its query rewritten and a POST does not; the
    // refusal must not depend on that.
    for (const char* method : {"GET", "POST"}) {
      const auto answer = Call("UniversalNetRequest", {{"uri", uri}, {"method", method}});
      EXPECT_EQ(answer.code(), 50110) << uri << " " << method << " " << answer.text;
    }
  }
  EXPECT_EQ(host->node().platform().log().Count(), before) << "nothing may be sent";
  // The same path with blanks on the outside only is accepted, which separates trimming from the
  // refusal above.
  const auto trimmed = Call("UniversalNetRequest", {{"uri", std::string("  ") + kEchoPath + " "}});
  EXPECT_EQ(trimmed.code(), 0) << trimmed.text;
}

TEST_F(HostRequestsThroughTheLibrary, AfterSignOutUniversalRequestsAreRefused) {
  ASSERT_EQ(host->SignOut(), "");
  // Set after the assertion: if SignOut fails, the test stops before this line and
  // TearDownTestSuite still tries to sign out.
  signedOut = true;
  const size_t before = PlatformRequests(kEchoPath);
  const auto answer = Call("UniversalNetRequest", {{"uri", kEchoPath}});
  EXPECT_EQ(answer.code(), 50102) << answer.text;
  // The unchanged count shows that the call is refused before anything is sent, not turned down by
  // the platform.
  EXPECT_EQ(PlatformRequests(kEchoPath), before);
}

TEST_F(HostRequestsThroughTheLibrary, SimpleRequestsSendWhatTheHostGave) {
  auto& echo = host->node().echo();
  // Each row pairs the host's params with the request the echo saw. Without a host body the
  // options themselves go out as JSON, with null for absent headers; a given body such as "hello"
  // is sent unchanged. The rows also cover tidying: " put " arrives as "PUT", and blanks around a
  // url are dropped.
  const struct {
    const char* name;
    json params;
    const char* method;
    const char* contentType;
    std::string body;
  } cases[] = {
      {"empty method and body send a GET carrying the options",
       {{"url", echo.httpsUrl() + "/echo/a"}},
       "GET", "application/json", R"({"body":"","headers":null})"},
      {"a host content type is kept",
       {{"url", echo.httpUrl() + "/echo/b"}, {"method", " put "}, {"headers", {{"content-type", "text/plain"}}},
        {"body", "hello"}},
       "PUT", "text/plain", "hello"},
      {"the options carry the header map",
       {{"url", " " + echo.httpsUrl() + "/echo/c "}, {"method", "post"}, {"headers", {{"X-Trace", "7"}}}},
       "POST", "application/json", R"({"body":"","headers":{"X-Trace":"7"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Call("SimpleRequest", c.params);
    ASSERT_EQ(answer.code(), 0) << answer.text;
    const json data = Data(answer);
    EXPECT_EQ(data["statusCode"], 200);
    // The echo describes the request as JSON inside the answer's "body" string, so it is parsed
    // once more after the envelope's data.
    const json seen = json::parse(data["body"].get<std::string>(), nullptr, false);
    EXPECT_EQ(seen["method"], c.method) << answer.text;
    EXPECT_EQ(seen["headers"]["content-type"], c.contentType) << answer.text;
    EXPECT_EQ(seen["body"], c.body) << answer.text;
    // Nothing of the core rides along.
    for (const char* name : {"atk", "tid", "pid", "did"}) EXPECT_FALSE(seen["headers"].contains(name)) << name;
  }

  // An HTTP error status is not a failed call: the code stays 0 and the host reads 404 from
  // statusCode.
  const auto missing = Call("SimpleRequest", {{"url", echo.httpsUrl() + "/status/404"}});
  ASSERT_EQ(missing.code(), 0) << missing.text;
  EXPECT_EQ(Data(missing), json({{"statusCode", 404}, {"body", "status 404"}}));
  EXPECT_EQ(Call("SimpleRequest", {{"url", "  "}}).code(), 50110);
}

TEST_F(HostRequestsThroughTheLibrary, SimpleRequestsFollowOnlySafeRedirects) {
  auto& echo = host->node().echo();
  const json credentials = {{"Authorization", "Bearer b-1"}, {"Cookie", "sid=c-1"}};
  const struct {
    const char* name;
    std::string url;
    // 50110 means the url was refused as a parameter, 50105 that the request failed on its way.
    // The two chain rows fix the limit: ten redirects are followed, the eleventh fails the call.
    int64_t code;
  } cases[] = {
      {"a non-web scheme", "ftp://127.0.0.1/x", 50110},
      {"a redirect to a non-web scheme", echo.httpsUrl() + "/redirect/scheme", 50105},
      {"a redirect from https to http", echo.httpsUrl() + "/redirect/downgrade", 50105},
      {"ten redirects", echo.httpsUrl() + "/redirect/chain/10", 0},
      {"eleven redirects", echo.httpsUrl() + "/redirect/chain/11", 50105},
      {"a plain redirect to https", echo.httpUrl() + "/redirect/port", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Call("SimpleRequest", {{"url", c.url}, {"headers", credentials}});
    EXPECT_EQ(answer.code(), c.code) << answer.text;
  }
  // The code alone would not tell a refused redirect from one that was followed and then failed,
  // so the echo must hold no request for either path.
  EXPECT_TRUE(echo.RequestsOf("/echo/down").empty());
  EXPECT_TRUE(echo.RequestsOf("/echo/ftp").empty());

  // Credentials stay with the host they were given for.
  echo.Clear();
  // The rows above sent requests too; the echo was cleared so that each target holds exactly one
  // entry and index 0 is the request made here.
  ASSERT_EQ(Call("SimpleRequest", {{"url", echo.httpsUrl() + "/redirect/same"}, {"headers", credentials}}).code(), 0);
  ASSERT_EQ(Call("SimpleRequest", {{"url", echo.httpsUrl() + "/redirect/port"}, {"headers", credentials}}).code(), 0);
  const auto same = echo.RequestsOf("/echo/same");
  const auto port = echo.RequestsOf("/echo/port");
  ASSERT_EQ(same.size(), 1u);
  ASSERT_EQ(port.size(), 1u);
  EXPECT_EQ(same[0].Header("Authorization"), "Bearer b-1");
  EXPECT_EQ(same[0].Header("Cookie"), "sid=c-1");
  // The request did arrive at the other https address, so the missing headers below were dropped
  // on the redirect and not lost with a request that never came.
  EXPECT_EQ(port[0].url, echo.otherHttpsUrl());
  EXPECT_FALSE(port[0].Header("Authorization"));
  EXPECT_FALSE(port[0].Header("Cookie"));
}

TEST_F(HostRequestsThroughTheLibrary, AnAnswerOverTheCapFails) {
  auto& echo = host->node().echo();
  const auto fits = Call("SimpleRequest", {{"url", echo.httpsUrl() + "/big/100000"}});
  ASSERT_EQ(fits.code(), 0) << fits.text.substr(0, 200);
  EXPECT_EQ(Data(fits)["body"].get<std::string>().size(), 100000u);
  // 16 * 1024 * 1024 + 1 is 16777217 bytes, one more than 16 MiB. The call must fail as a whole
  // and not hand over a shortened body.
  const auto over = Call("SimpleRequest", {{"url", echo.httpsUrl() + "/big/" + std::to_string(16 * 1024 * 1024 + 1)}});
  EXPECT_EQ(over.code(), 50105) << over.text;
  EXPECT_EQ(over.strCode(), "NET_TRANSPORT");
  // Polled, because the log line may be written a little after the answer reaches the host.
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return host->LogText().find("answer too large") != std::string::npos; }))
      << "the log says why";
}

TEST_F(HostRequestsThroughTheLibrary, TheCallLogMasksSimpleRequestHeadersAndBody) {
  auto& echo = host->node().echo();
  // Puts one secret in a well-known header, one in a custom header and one in the body, so that
  // masking just the Authorization header would not pass.
  const auto answer = Call("SimpleRequest", {{"url", echo.httpsUrl() + "/status/202"},
                                             {"method", "POST"},
                                             {"headers", {{"Authorization", "Bearer tok-a1"}, {"X-Api-Key", "key-b2"}}},
                                             {"body", "user=u&pin=pin-c3"}},
                           "t-masked");
  ASSERT_EQ(answer.code(), 0) << answer.text;
  // The answer's line follows the request's on the same writer: once it is there, both are.
  ASSERT_TRUE(SignedInHost::WaitUntil(
      [] { return host->LogText().find("api-call SimpleRequest resp ok") != std::string::npos; }))
      << "the call's lines are missing";
  // Makes sure the request was logged at all; otherwise the search for secrets below would succeed
  // on a log without the line.
  ASSERT_NE(host->LogText().find("api-call SimpleRequest req params"), std::string::npos);
  const std::string logs = host->LogText();
  for (const char* secret : {"tok-a1", "key-b2", "pin-c3"}) EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

TEST_F(HostRequestsThroughTheLibrary, SignInScreenCallsSendTrimmedValuesWithoutAToken) {
  // Trimming takes the outer blanks only: "  pw one  " is sent as "pw one", with the blank inside
  // kept.
  const auto info = Call("AccountGetAuthInfoByPassword", {{"password", "  pw one  "}, {"pwdEncrypt", true}});
  ASSERT_EQ(info.code(), 0) << info.text;
  EXPECT_EQ(Data(info), json({{"mfaEnabled", false}}));
  // Checked first because back() on an empty vector is undefined.
  ASSERT_FALSE(routes->Bodies(devnode::kPwdRightRoutePath).empty());
  EXPECT_EQ(routes->Bodies(devnode::kPwdRightRoutePath).back(), json({{"password", "pw one"}, {"pwdEncrypt", true}}));
  EXPECT_FALSE(routes->Requests(devnode::kPwdRightRoutePath).back().Header("Atk"));
  // With null as the platform's data the host must still get an object, here an empty one.
  routes->SetData(devnode::kPwdRightRoutePath, nullptr);
  EXPECT_EQ(Data(Call("AccountGetAuthInfoByPassword", {{"password", "x"}})), json::object());

  const auto recovered = Call("AccountRecovery", {{"sessionId", " rs-1 "}});
  ASSERT_EQ(recovered.code(), 0) << recovered.text;
  EXPECT_EQ(Data(recovered), json({{"ok", true}}));
  EXPECT_EQ(routes->Bodies(devnode::kRecoveryRoutePath).back(), json({{"sessionId", "rs-1"}}));
  // Fails the next recovery request; the platform's own code and text must reach the host
  // unchanged, without the "ok" of a successful answer.
  routes->FailNext(devnode::kRecoveryRoutePath, 20031, "RECOVERY_EXPIRED");
  const auto refused = Call("AccountRecovery", {{"sessionId", "rs-2"}});
  EXPECT_EQ(refused.code(), 20031) << refused.text;
  EXPECT_EQ(refused.strCode(), "RECOVERY_EXPIRED");
  EXPECT_EQ(refused.text.find("\"ok\""), std::string::npos) << refused.text;
}

TEST_F(HostRequestsThroughTheLibrary, FriendCallsAreBoundToTheCallsSpace) {
  // The host names "other-node", but the body must carry the session's own "n1": the node is not
  // the caller's choice, while spaceId is.
  const auto replied = Call("FrdReplyMsgForApply", {{"nodeId", "other-node"},
                                                    {"spaceId", "sp-7"},
                                                    {"applyId", "ap-1"},
                                                    {"content", "hello"},
                                                    {"applyType", 2}});
  ASSERT_EQ(replied.code(), 0) << replied.text;
  EXPECT_EQ(Data(replied), json({{"ok", true}}));
  EXPECT_EQ(routes->Bodies(devnode::kFriendApplyReplyRoutePath).back(),
            json({{"nodeId", "n1"}, {"applyId", "ap-1"}, {"content", "hello"}, {"applyType", 2}, {"spaceId", "sp-7"}}));

  const json remark = {{"remark", "Bob"}, {"tags", {"a"}}};
  const auto updated =
      Call("FrdUpdateExtendRemark", {{"spaceId", "sp-7"}, {"accountId", "acc-b"}, {"calcRemarkExtendVO", remark}});
  ASSERT_EQ(updated.code(), 0) << updated.text;
  // The host gets what the platform answered, "dev-remark", and not the "Bob" it sent.
  EXPECT_EQ(Data(updated), json({{"remark", "dev-remark"}}));
  EXPECT_EQ(routes->Bodies(devnode::kFriendProfileUpdateRoutePath).back(),
            json({{"nodeId", "n1"}, {"accountId", "acc-b"}, {"calcRemarkExtendVO", remark}, {"spaceId", "sp-7"}}));
  // Data that is a string and no object must turn into an empty object, not a failure.
  routes->SetData(devnode::kFriendProfileUpdateRoutePath, "not an object");
  EXPECT_EQ(Data(Call("FrdUpdateExtendRemark", {{"spaceId", "sp-7"}, {"accountId", "acc-b"}})), json::object());

  // Without a space nothing is sent.
  const size_t replies = routes->Requests(devnode::kFriendApplyReplyRoutePath).size();
  const size_t updates = routes->Requests(devnode::kFriendProfileUpdateRoutePath).size();
  EXPECT_EQ(Call("FrdReplyMsgForApply", {{"applyId", "ap-2"}}).code(), 50110);
  // A space of blanks counts as missing, just like the absent one in the call before.
  EXPECT_EQ(Call("FrdUpdateExtendRemark", {{"spaceId", " "}, {"accountId", "acc-b"}}).code(), 50110);
  EXPECT_EQ(routes->Requests(devnode::kFriendApplyReplyRoutePath).size(), replies);
  EXPECT_EQ(routes->Requests(devnode::kFriendProfileUpdateRoutePath).size(), updates);
}

TEST_F(HostRequestsThroughTheLibrary, SyncCallsAnswerAtOnce) {
  const std::string ctx = host->Ctx("t-sync");
  // CallSync returns the result itself, without an envelope. The text is compared as a string, so
  // the order of the fields counts as well.
  EXPECT_EQ(host->lib().CallSync("GetNetQualityLevelSync", "{}", ctx.c_str()),
            R"({"oldLevel":2,"newLevel":2,"score":5})");
  EXPECT_EQ(host->lib().CallSync("RecordActionSync", R"({"page":"settings"})", ctx.c_str()), R"({"ok":true})");
}

}  // namespace
}  // namespace pc::hostsim
