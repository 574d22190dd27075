/*
 * Runs the platform client against a local TLS listener and checks both what the caller gets and
 * what the server saw. Each test scripts an answer for a method and path, sends a request, then
 * compares the mapped error, the recorded waits, the request log and the number of accepted
 * connections. The fixture's sleeper only records delays, so retries take no real time. Log and
 * connection counts tell apart requests that were never sent, sent once or repeated.
 */
#include <thread>

#include "fixture.h"
#include "pkg/i18n/i18n.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::transport::testing {
namespace {

using std::chrono::milliseconds;

// One scripted answer and the error it must turn into. The flag tells whether the caller still
// receives a decoded envelope beside the error.
struct AnswerCase {
  const char* name;
  int status;
  const char* body;
  bool has_envelope;
  int code;  // 0: no error expected
  const char* str_code;
  const char* message;
};

TEST_F(PlatformFixture, MapsEveryKindOfAnswer) {
  // The expected messages are the English texts, so the language is fixed first.
  i18n::SetCurrentLanguage("en-US");
  const AnswerCase cases[] = {
      {"503 html", 503, "<html>", false, 503, "SYS_UPGRADE", "Service is upgrading, please try again later"},
      {"200 not json", 200, "nope", false, 50105, "NET_TRANSPORT", "Network error, please retry"},
      {"messaging style", 200, R"({"errCode":1002,"errMsg":"bad","errKey":"","strCode":"S1"})", true, 1002, "S1", "bad"},
      {"errKey wins", 200, R"({"errCode":1002,"errMsg":"bad","errKey":"K1","strCode":"S1"})", true, 1002, "K1", "bad"},
      {"token expired", 200, R"({"code":1501,"message":"expired","strCode":"TOKEN_EXPIRED"})", true, 1501,
       "TOKEN_EXPIRED", "expired"},
      {"404 with code 0", 404, R"({"code":0})", true, 404, "NET_TRANSPORT", "Network error, please retry"},
      {"429", 429, "busy", false, 429, "SYS_BUSY", "Server busy, please retry"},
      {"500", 500, "", false, 500, "SYS_ERR", "System error"},
      {"501", 501, "x", false, 501, "SYS_ERR", "System error"},
      {"502", 502, "x", false, 502, "SYS_UPGRADE", "Service is upgrading, please try again later"},
      {"504", 504, "x", false, 504, "SYS_TIMEOUT", "System timed out, please retry"},
      {"599", 599, "x", false, 599, "SYS_ERR", "System error"},
      {"403", 403, "x", false, 403, "NET_TRANSPORT", "Network error, please retry"},
  };
  auto client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripting the same method and path again replaces the previous case's answer, so one client
    // and one route serve the whole table.
    node_->routes().Script("POST", "/p", {.status = c.status, .body = c.body});
    // The base address ends in a slash and the path begins with one; they must be joined with a
    // single slash to hit the scripted route.
    auto r = client->PostJSON({}, node_->url() + "/", "/p", nlohmann::json{{"a", 1}});
    EXPECT_EQ(r.envelope.has_value(), c.has_envelope);
    auto he = AsHTTPError(r.err);
    // A non-zero envelope code decides even with status 200. With code 0 and status 404 the status
    // becomes the code while the envelope is kept. A 200 whose body cannot be decoded gives 50105.
    ASSERT_TRUE(he);
    EXPECT_EQ(he->Code, c.code);
    EXPECT_EQ(he->StrCode, c.str_code);
    EXPECT_EQ(he->Message, c.message);
    EXPECT_EQ(HTTPErrorCode(r.err), c.code);
  }
  EXPECT_TRUE(sleeps_.empty()) << "an answered request is never retried";
}

TEST_F(PlatformFixture, SuccessKeepsDataAndNodeVersion) {
  auto client = MakeClient();
  node_->routes().Script("POST", "/ok", {.body = R"({"code":0,"data":{"x":1,"big":9007199254740993},"spaceId":" s1 "})",
                                         .node_ver = " 7.2 "});
  // The path has no leading slash here and must still reach "/ok".
  auto r = client->PostJSON({}, node_->url(), "ok", nlohmann::json::object());
  ASSERT_TRUE(r.ok()) << errs::Text(r.err);
  ASSERT_TRUE(r.envelope);
  // The large number is 2^53 + 1, which a double cannot hold; going through one would turn its
  // last digit into 2. The text therefore shows that integers stay exact.
  EXPECT_EQ(r.envelope->Data.dump(), R"({"x":1,"big":9007199254740993})");
  EXPECT_EQ(r.envelope->NodeVer, "7.2");
  EXPECT_EQ(r.envelope->SpaceId, "s1");

  node_->routes().Script("POST", "/nover", {.body = R"({"code":0,"data":{"x":1}})", .node_ver = std::nullopt});
  auto r2 = client->PostJSON({}, node_->url(), "/nover", nlohmann::json::object());
  ASSERT_TRUE(r2.ok());
  // Without the version header the field stays empty and the data is unaffected.
  EXPECT_EQ(r2.envelope->NodeVer, "");
  EXPECT_EQ(r2.envelope->Data, nlohmann::ordered_json::parse(R"({"x":1})"));
}

TEST_F(PlatformFixture, SendsIdentityHeadersAndBodyAsTheMethodSays) {
  PlatformClientOptions o;
  auto src = SourcesFrom(pki_);
  o.tls = [src] { return pki::BuildTLSConfig(src); };
  // The identity is set before the caller's extras are merged, and the merge must not replace it:
  // the extra pid "99" loses against "7".
  o.apply_headers = [](Headers& h, const ExtraHeaders& extra) {
    h.Set("pid", "7");
    BasicOutgoingHeaders(h, extra);
  };
  PlatformClient client(std::move(o));
  node_->routes().Script("POST", "/h", {.body = R"({"code":0})"});
  node_->routes().Script("GET", "/g", {.body = R"({"code":0})"});
  auto r = client.PostJSON({}, node_->url(), "/h", nlohmann::json{{"k", "v"}},
                           {{"tid", " op1 "}, {"atk", "tok"}, {"pid", "99"}, {"x-extra", "e"}, {"blank", " "}});
  ASSERT_TRUE(r.ok()) << errs::Text(r.err);
  // The lower-case method has to arrive as "GET". A null body means that neither a body nor a
  // content type is sent.
  auto g = client.doJSON({}, "get", node_->url(), "/g", nullptr, {});
  ASSERT_TRUE(g.ok()) << errs::Text(g.err);

  auto log = node_->log().Snapshot();
  // The entries are accessed by index below, so a wrong count has to end the test here.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, R"({"k":"v"})");
  EXPECT_EQ(log[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].Header("Tid"), "op1");
  EXPECT_EQ(log[0].Header("Atk"), "tok");
  EXPECT_EQ(log[0].Header("Pid"), "7") << "a caller cannot override the identity";
  EXPECT_EQ(log[0].Header("X-Extra"), "e");
  EXPECT_FALSE(log[0].Header("Blank"));
  // An Expect header would make the client wait for an interim answer before it sends the body.
  EXPECT_FALSE(log[0].Header("Expect"));
  EXPECT_FALSE(log[0].client_subject.empty()) << "the client certificate was presented";
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
  EXPECT_FALSE(log[1].Header("Content-Type"));
}

TEST_F(PlatformFixture, BodyThatCannotBeEncodedIsReturnedAndNothingSent) {
  auto client = MakeClient();
  // These bytes are not valid UTF-8, so the JSON library refuses to serialise them. The failure
  // happens before any connection is opened and comes back as a plain error, not as an HTTP error.
  auto r = client->PostJSON({}, node_->url(), "/x", nlohmann::json{{"bad", std::string("\xff\xfe")}});
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(AsHTTPError(r.err));
  EXPECT_EQ(node_->AcceptedConnections(), 0u);
}

TEST_F(PlatformFixture, ServerOfAnotherCAIsRefused) {
  node_->Stop();
  // This creates a new listener with its own routes and log, so the answer has to be scripted
  // after it and not before.
  StartNode(pki_.other_server_cert_pem, pki_.other_server_key_pem);
  node_->routes().Script("POST", "/p", {.body = R"({"code":0})"});
  auto r = MakeClient()->PostJSON({}, node_->url(), "/p", nlohmann::json::object());
  EXPECT_EQ(HTTPErrorCode(r.err), 50105);
  EXPECT_EQ(HTTPErrorStrCode(r.err), "NET_TRANSPORT");
  // The handshake fails before a request is sent, so the server has nothing to log.
  EXPECT_EQ(node_->log().Count(), 0u);
}

TEST_F(PlatformFixture, MissingClientKeyFailsAtOnceWithoutRetry) {
  auto src = SourcesFrom(pki_);
  auto read = src.read_file;
  // Hides just the client key and passes every other path to the original reader, so the
  // certificate is present without its key.
  src.read_file = [read](std::string_view path) -> std::optional<std::string> {
    if (path == pki::kClientKeyFile) return std::nullopt;
    return read(path);
  };
  src.p12_fallback = true;
  // Built directly, the configuration reports the detailed reason. Through the client the same
  // failure appears as the general transport error 50105.
  auto outcome = pki::BuildTLSConfig(src);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(errs::Text(outcome.error()),
            "mTLS: production build requires embedded pki/client.crt + pki/client.key; dev fallback needs "
            "VYIM_PKI_P12_PASSWORD or OMBRIX_PKI_P12_PASSWORD for pki/client.p12");
  auto r = MakeClient(src)->PostJSON({}, node_->url(), "/p", nlohmann::json::object());
  EXPECT_EQ(HTTPErrorCode(r.err), 50105);
  EXPECT_EQ(HTTPErrorStrCode(r.err), "NET_TRANSPORT");
  // A configuration error is not transient, so there is no wait and no connection attempt.
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(node_->AcceptedConnections(), 0u);
}

TEST_F(PlatformFixture, CancelledCallGives50104AndIsNotRetried) {
  node_->routes().Script("POST", "/slow", {.body = R"({"code":0})", .delay = std::chrono::seconds(30)});
  auto client = MakeClient();
  std::stop_source stop;
  // The stop is requested only after the node has logged the request, so the call is cancelled in
  // flight and not before it starts. The 30 second delay keeps the answer from arriving first.
  std::thread canceller([&] {
    node_->log().WaitForCount(1);
    stop.request_stop();
  });
  CallCtx ctx;
  ctx.stop = stop.get_token();
  auto r = client->PostJSON(ctx, node_->url(), "/slow", nlohmann::json::object());
  // A thread that is still joinable when it is destroyed terminates the program, so it is joined
  // before the checks.
  canceller.join();
  EXPECT_EQ(HTTPErrorCode(r.err), 50104);
  EXPECT_EQ(HTTPErrorStrCode(r.err), "NET_CANCELED");
  EXPECT_EQ(HTTPErrorMessage(r.err), "");
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(node_->log().Count(), 1u);

  CallCtx already;
  std::stop_source s2;
  s2.request_stop();
  already.stop = s2.get_token();
  // With the stop already requested the call ends before sending, so the log still holds only the
  // first request.
  EXPECT_EQ(HTTPErrorCode(client->PostJSON(already, node_->url(), "/slow", nlohmann::json::object()).err), 50104);
  EXPECT_EQ(node_->log().Count(), 1u);
}

TEST_F(PlatformFixture, IdempotentRequestIsRetriedAfterResets) {
  node_->routes().Script("GET", "/r", {.body = R"({"code":0,"data":3})", .resets_before_answer = 2});
  auto r = MakeClient()->doJSON({}, "GET", node_->url(), "/r", nullptr);
  ASSERT_TRUE(r.ok()) << errs::Text(r.err);
  EXPECT_EQ(r.envelope->Data, 3);
  // Two resets cost two waits, and the third send is answered, which makes three log entries.
  EXPECT_EQ(sleeps_, (std::vector<milliseconds>{milliseconds(400), milliseconds(800)}));
  EXPECT_EQ(node_->log().CountPath("/r"), 3u);

  node_->routes().Script("GET", "/r3", {.body = R"({"code":0})", .resets_before_answer = 5});
  // The sleeper of every client made by the fixture writes to the same list, so the delays of the
  // first part are cleared.
  sleeps_.clear();
  auto r3 = MakeClient()->doJSON({}, "GET", node_->url(), "/r3", nullptr);
  EXPECT_EQ(HTTPErrorCode(r3.err), 50105);
  // Five resets are scripted, but the loop stops after its third send and reports the transport
  // error.
  EXPECT_EQ(node_->log().CountPath("/r3"), 3u) << "three sends at most";
}

TEST_F(PlatformFixture, PostThatReachedTheServerIsNotSentTwice) {
  auto client = MakeClient();
  node_->routes().Script("POST", "/send", {.body = R"({"code":0})", .resets_before_answer = 1});
  auto r = client->PostJSON({}, node_->url(), "/send", nlohmann::json{{"m", 1}});
  EXPECT_EQ(HTTPErrorCode(r.err), 50105);
  EXPECT_TRUE(sleeps_.empty());
  // The log entry shows that the request had arrived before the reset. The server may have acted
  // on it, so a second POST could apply it twice.
  EXPECT_EQ(node_->log().CountPath("/send"), 1u);

  // Same on a kept-alive connection: the library must not resend the body behind our back.
  node_->routes().Script("POST", "/warm", {.body = R"({"code":0})"});
  // This answered call leaves an open connection behind for the next request to use.
  ASSERT_TRUE(client->PostJSON({}, node_->url(), "/warm", nlohmann::json::object()).ok());
  node_->routes().Script("POST", "/send2", {.body = R"({"code":0})", .resets_before_answer = 1});
  auto r2 = client->PostJSON({}, node_->url(), "/send2", nlohmann::json{{"m", 2}});
  EXPECT_TRUE(r2.err);
  EXPECT_EQ(node_->log().CountPath("/send2"), 1u);
}

TEST_F(PlatformFixture, PostThatNeverReachedTheServerIsRetried) {
  node_->routes().Script("POST", "/p", {.body = R"({"code":0})"});
  // These connections are reset on being accepted, before a request is read. Nothing of the POST
  // has been processed, so repeating it is allowed.
  node_->ResetNextAccepts(2);
  auto r = MakeClient()->PostJSON({}, node_->url(), "/p", nlohmann::json::object());
  ASSERT_TRUE(r.ok()) << errs::Text(r.err);
  EXPECT_EQ(sleeps_.size(), 2u);
  // Two waits mean three attempts, yet the server logged a single request.
  EXPECT_EQ(node_->log().CountPath("/p"), 1u);
}

TEST_F(PlatformFixture, ConnectionsAreReused) {
  node_->routes().Script("POST", "/p", {.body = R"({"code":0})"});
  auto client = MakeClient();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->PostJSON({}, node_->url(), "/p", nlohmann::json::object()).ok());
  EXPECT_EQ(node_->AcceptedConnections(), 1u);
  // Resetting drops the kept connection, so the next request has to open a second one.
  client->ResetHTTPClient();
  ASSERT_TRUE(client->PostJSON({}, node_->url(), "/p", nlohmann::json::object()).ok());
  EXPECT_EQ(node_->AcceptedConnections(), 2u);
}

// One client reuses its transfer handles: nothing of a request (method, body, headers) reaches the
// next one.
TEST_F(PlatformFixture, ReusedTransferHandlesCarryNothingOver) {
  // One request of the sequence. A missing body is passed on as a null pointer, which differs from
  // an empty JSON object.
  struct Step {
    const char* method;
    std::optional<nlohmann::json> body;
    ExtraHeaders extra;
  };
  // The order matters: requests without a body follow ones with a body, and each extra header is
  // given once. A leftover body, content type or header would therefore show up in a later entry.
  const std::vector<Step> steps = {
      {"PUT", nlohmann::json{{"a", 1}}, {{"x-one", "1"}}},
      {"POST", nlohmann::json{{"b", 2}}, {}},
      {"DELETE", std::nullopt, {{"x-two", "2"}}},
      {"GET", std::nullopt, {}},
      {"PATCH", nlohmann::json::object(), {}},
  };
  PlatformClientOptions o;
  o.tls = devnode_fixture::TlsFrom(pki_);
  o.apply_headers = [](Headers& h, const ExtraHeaders& extra) { BasicOutgoingHeaders(h, extra); };
  PlatformClient client(std::move(o));
  for (const auto& step : steps) {
    node_->routes().Script(step.method, "/m", {.body = R"({"code":0})"});
    auto r = client.doJSON({}, step.method, node_->url(), "/m", step.body ? &*step.body : nullptr, step.extra);
    ASSERT_TRUE(r.ok()) << step.method << ": " << errs::Text(r.err);
  }
  auto log = node_->log().Snapshot();
  ASSERT_EQ(log.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].method);
    EXPECT_EQ(log[i].method, steps[i].method);
    EXPECT_EQ(log[i].body, steps[i].body ? steps[i].body->dump() : "");
    // The PATCH sends an empty object, which is still a body: it is logged as "{}" and has a
    // content type.
    EXPECT_EQ(log[i].Header("Content-Type").has_value(), steps[i].body.has_value());
    EXPECT_EQ(log[i].Header("X-One").has_value(), i == 0);
    EXPECT_EQ(log[i].Header("X-Two").has_value(), i == 2);
  }
  // A single accepted connection shows that all five requests really went over the same one; with
  // fresh connections the test would prove little.
  EXPECT_EQ(node_->AcceptedConnections(), 1u);
}

// Bodies are sanitised (a full parse, mask and encode) only for lines that will be written.
TEST_F(PlatformFixture, BodiesAreSanitisedOnlyForWrittenLines) {
  // A log level and answer status, with the number of bodies that must pass through the sanitiser.
  struct Case {
    const char* name;
    vylog::Level level;
    int status;
    int sanitised;  // request and answer bodies
  };
  // At Info and below both the request and the answer are logged, giving 2. At Warn only a failed
  // exchange is, with one body. At Error nothing is sanitised, not even for a 500.
  const Case cases[] = {
      {"trace", vylog::Level::Trace, 200, 2},
      {"info", vylog::Level::Info, 200, 2},
      {"warn, answered", vylog::Level::Warn, 200, 0},
      {"warn, refused", vylog::Level::Warn, 500, 1},
      {"error", vylog::Level::Error, 500, 0},
  };
  auto client = MakeClient();
  int sanitised = 0;
  client->SetPayloadSanitizer([&](std::string_view body) {
    ++sanitised;
    return std::string(body);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the process-wide logger for this case, with the level under test and a hook that
    // takes the lines in memory.
    vylog::Init(c.level, "", nullptr, {std::make_shared<vylog::MemoryHook>()});
    node_->routes().Script("POST", "/s", {.status = c.status, .body = R"({"code":0})"});
    // The counter is shared by all cases through the sanitiser's capture, so it starts at zero for
    // each.
    sanitised = 0;
    client->PostJSON({}, node_->url(), "/s", nlohmann::json{{"password", "x"}});
    EXPECT_EQ(sanitised, c.sanitised);
  }
  // The logger would otherwise keep the last case's level for later tests in the process.
  vylog::ResetToDefault();
}

TEST_F(PlatformFixture, EnvelopeCodeHookSeesRefusals) {
  PlatformClientOptions o;
  auto src = SourcesFrom(pki_);
  o.tls = [src] { return pki::BuildTLSConfig(src); };
  // Declared before the client because the hook writes to it by reference, so it outlives the
  // client.
  std::vector<int64_t> seen;
  o.note_envelope_code = [&](int64_t c) { seen.push_back(c); };
  PlatformClient client(std::move(o));
  node_->routes().Script("POST", "/v", {.body = R"({"code":2001,"message":"upgrade"})"});
  auto r = client.PostJSON({}, node_->url(), "/v", nlohmann::json::object());
  EXPECT_EQ(HTTPErrorCode(r.err), 2001);
  // The hook gets the envelope's code once, although the call itself ends in an error. Code 2001
  // is also the one to which NoteAppVersionUnavailable reacts.
  EXPECT_EQ(seen, std::vector<int64_t>{2001});
}

}  // namespace
}  // namespace pc::transport::testing
