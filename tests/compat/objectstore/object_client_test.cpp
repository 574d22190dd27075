/*
 * Runs the object client against a development node inside the test process, over real TLS
 * connections. Prepare registers an object with the node and returns its signed upload address,
 * then Put and Get wrap Client::Send with a body stream or a collecting callback. The tests judge
 * a transfer from both ends: by the result or error the client returns, and by what the node's
 * journal or a listener's log recorded. The fixture also captures log lines in memory, so that a
 * test can search them. Stalls, delays and redirects are scripted on the server before the
 * transfer that meets them.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/objectstore/object_client.h"
#include "tools/devnode/dev_node.h"
#include "tools/text/text.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::objectstore {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Gives 0 for an error that is not a compat error, so comparing with a real code also fails when
// the error is of another kind.
int32_t CodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr c;
  return errcode::AsCompatError(err, &c) ? c->Code : 0;
}

// A prepared one-part object of `plain` bytes: its id, and the part's signed upload address.
struct Prepared {
  std::string objectId;
  std::string uploadUrl;
  int64_t wireSize = 0;
};

// GoogleTest builds a new fixture for each test, so each starts with its own node and an empty
// journal. The exact journal counts below rely on that.
class ObjectClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(node_.Start(&err)) << err;
    log_ = std::make_shared<vylog::MemoryHook>();
    // Trace is the level used so that detailed lines reach the hook too; the search for signed
    // queries would otherwise miss them.
    vylog::Init(vylog::Level::Trace, "ParlovaCore", nullptr, {log_});
  }
  void TearDown() override { vylog::ResetToDefault(); }

  // The default options with true accept the development node's certificate. Only the stall test
  // passes a shorter limit, to avoid a long wait.
  Client Make(std::chrono::milliseconds noProgress = kNoProgressLimit) {
    ClientOptions o = DefaultClientOptions(true);
    o.no_progress_limit = noProgress;
    return Client(std::move(o));
  }

  // Calls the node's object store directly, not over the network, so nothing of the client under
  // test is involved. seq_ gives each call its own content digest ("m-1", "m-2"), so two prepared
  // objects in one test do not look like the same content.
  Prepared Prepare(int64_t plain) {
    ordered_json body{{"originObjectName", "a.bin"}, {"originObjectExt", "bin"},
                      {"originTotalSize", plain},    {"originContentMd5", "m-" + std::to_string(++seq_)},
                      {"providerId", "dev-store"},   {"endpointType", ""},
                      {"parts", ordered_json::array({ordered_json{{"partIndex", 0},
                                                                   {"partOffset", 0},
                                                                   {"partSize", devnode::ObjectWireSize(plain)},
                                                                   {"partMd5", "x"}}})}};
    const auto answer = json::parse(node_.objects().Prepare(body).body);
    // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(answer["code"], 0) << answer.dump();
    const auto& data = answer["data"];
    return {data["object"]["objectId"], data["parts"][0]["uploadUrl"], devnode::ObjectWireSize(plain)};
  }

  std::expected<Head, errs::Error> Put(const Client& c, const std::string& url, const std::string& bytes,
                                       const CancelCheck& cancel = {}) {
    // The stream lives only as long as this call and Send reads from it, so Send must be done with
    // it on return. It can also be rewound, which matters when a redirect asks for the body a
    // second time.
    std::istringstream in(bytes);
    Request req;
    req.method = "PUT";
    req.url = url;
    req.body = &in;
    req.body_length = static_cast<int64_t>(bytes.size());
    return c.Send({}, req, {}, cancel);
  }

  // The body of a GET, collected.
  std::expected<Head, errs::Error> Get(const Client& c, const std::string& url, std::string* body,
                                       const CancelCheck& cancel = {}, const transport::CallCtx& ctx = {}) {
    Request req;
    req.url = url;
    return c.Send(
        ctx, req,
        [body](const Head&, std::string_view piece) {
          // A piece must not exceed one read, so a large part is never handed over in one block.
          // With a null body the bytes are dropped, and the empty error returned below tells Send
          // to go on.
          EXPECT_LE(piece.size(), kReadSize);
          if (body) body->append(piece);
          return errs::Error();
        },
        cancel);
  }

  devnode::DevNode node_;
  std::shared_ptr<vylog::MemoryHook> log_;
  int seq_ = 0;
};

TEST_F(ObjectClientTest, PartsGoUpAndComeBackUnchangedWithoutAnyIdentityOfTheCore) {
  const Client client = Make();
  const std::string wire(100'000, 'w');
  // The encoded part is 16 bytes longer than its plain content, so 99984 plain bytes make the
  // 100000 bytes sent here.
  const Prepared p = Prepare(100'000 - 16);
  auto put = Put(client, p.uploadUrl, wire);
  ASSERT_TRUE(put) << errs::Text(put.error());
  EXPECT_EQ(put->status, 200);
  ASSERT_TRUE(put->headers.Get("ETag"));
  EXPECT_EQ(node_.objects().StoredPart(p.objectId, 0), wire);

  std::string back;
  auto get = Get(client, node_.objects().url() + "/p/" + p.objectId + "/0", &back);
  ASSERT_TRUE(get) << errs::Text(get.error());
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(back, wire);

  // The node keeps its journal on its own side, so the test waits for both entries before it takes
  // a copy.
  ASSERT_TRUE(node_.objects().WaitJournal(2));
  const auto journal = node_.objects().Journal();
  ASSERT_EQ(journal.size(), 2u);
  for (const auto& e : journal) {
    SCOPED_TRACE(e.method);
    EXPECT_FALSE(e.clientCertificate);
    EXPECT_EQ(e.path.find('?'), std::string::npos);
    for (const auto& [name, value] : e.headers) {
      // HTTP header names ignore letter case, so they are lowered before the comparison. The "x-"
      // check also catches custom headers that are not named here.
      const std::string lower = text::ToLowerAscii(name);
      EXPECT_NE(lower, "atk");
      EXPECT_NE(lower, "tid");
      EXPECT_NE(lower, "authorization");
      EXPECT_FALSE(lower.starts_with("x-")) << name;
      EXPECT_NE(lower, "pid") << name;
    }
  }
  EXPECT_EQ(journal[0].bytes, static_cast<int64_t>(wire.size()));
  EXPECT_EQ(journal[1].bytes, static_cast<int64_t>(wire.size()));
}

TEST_F(ObjectClientTest, OnlyTheDevelopmentCAIsTrustedBesideTheSystemStore) {
  devnode::ListenerConfig otherConfig;
  otherConfig.server_cert_pem = node_.pki().other_server_cert_pem;
  otherConfig.server_key_pem = node_.pki().other_server_key_pem;
  devnode::Listener other(std::move(otherConfig));
  std::string err;
  ASSERT_TRUE(other.Start(&err)) << err;
  other.routes().Script("GET", "/x", {.status = 200, .body = "hello"});
  devnode::ListenerConfig sameConfig;
  sameConfig.server_cert_pem = node_.pki().server_cert_pem;
  sameConfig.server_key_pem = node_.pki().server_key_pem;
  devnode::Listener same(std::move(sameConfig));
  ASSERT_TRUE(same.Start(&err)) << err;
  same.routes().Script("GET", "/x", {.status = 200, .body = "hello"});

  // The third case is the first one's server with only the option changed, so its failure shows
  // that the development CA is accepted through that flag alone.
  const struct {
    const char* name;
    ClientOptions options;
    devnode::Listener* server;
    bool reached;
  } cases[] = {
      {"development CA", DefaultClientOptions(true), &same, true},
      {"server of another CA", DefaultClientOptions(true), &other, false},
      {"production build", DefaultClientOptions(false), &same, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(c.options);
    std::string body;
    auto got = Get(client, c.server->url() + "/x", &body);
    EXPECT_EQ(got.has_value(), c.reached);
    if (got) {
      EXPECT_EQ(body, "hello");
    } else {
      EXPECT_EQ(CodeOf(got.error()), errcode::kNetTransport);
    }
  }
  // The handshake has to fail before a request is sent, so the server of the other CA must not
  // have logged one.
  EXPECT_EQ(other.log().Count(), 0u);
}

TEST_F(ObjectClientTest, AStalledBodyFailsAfterTheNoProgressLimitWhileASlowOneGoesOn) {
  // Ten reads' worth of bytes. At 200 ms for each read the slow transfer takes about 2 s, longer
  // than the 1500 ms limit, while each gap stays far below it. A limit on the total time would
  // fail it; a limit on time without progress must not.
  const std::string wire(10 * kReadSize, 's');
  node_.objects().SeedObject("stall", static_cast<int64_t>(wire.size()), {{0, static_cast<int64_t>(wire.size()), wire}});
  node_.objects().SeedObject("slow", static_cast<int64_t>(wire.size()), {{0, static_cast<int64_t>(wire.size()), wire}});
  node_.objects().ScriptPart("stall", 0, {.stall = true});
  // Each read arrives well inside the limit (with room for a loaded machine), and the whole body
  // takes longer than it.
  node_.objects().ScriptPart("slow", 0, {.slowEvery = std::chrono::milliseconds(200)});
  const Client client = Make(std::chrono::milliseconds(1500));

  auto stalled = Get(client, node_.objects().url() + "/p/stall/0", nullptr);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(CodeOf(stalled.error()), errcode::kNetTransport);
  EXPECT_EQ(errcode::CallbackError(stalled.error()).str_code, "NET_TRANSPORT");

  std::string body;
  auto slow = Get(client, node_.objects().url() + "/p/slow/0", &body);
  ASSERT_TRUE(slow) << errs::Text(slow.error());
  EXPECT_EQ(body, wire);
}

TEST_F(ObjectClientTest, TheCancelHookStopsATransferThatWaitsForBytes) {
  const std::string wire(kReadSize, 'c');
  node_.objects().SeedObject("wait", static_cast<int64_t>(wire.size()), {{0, static_cast<int64_t>(wire.size()), wire}});
  node_.objects().ScriptPart("wait", 0, {.stall = true});
  const Client client = Make();
  // Raised once the node has answered the head and holds the body back: the transfer waits.
  auto waiting = [this] { return !node_.objects().Journal().empty(); };
  const auto stop = errcode::New(errcode::kDlCancel);
  // The hook returns null to let the transfer go on and an error to stop it. It must be asked
  // while no bytes arrive, since the stalled body would otherwise keep it from running.
  auto got = Get(client, node_.objects().url() + "/p/wait/0", nullptr,
                 [&]() -> errs::Error { return waiting() ? errs::Error(stop) : nullptr; });
  ASSERT_FALSE(got);
  // Send must hand back the hook's own error, not wrap it or turn it into a transport error.
  EXPECT_EQ(got.error(), errs::Error(stop));
  // One entry shows that the stopped transfer was not tried again. It also fixes the starting
  // point for the next step, where a second entry means that the new transfer has reached the
  // node.
  ASSERT_EQ(node_.objects().Journal().size(), 1u);

  // The call's own stop token ends it as a cancel.
  std::stop_source source;
  transport::CallCtx ctx;
  ctx.stop = source.get_token();
  auto stopped = Get(client, node_.objects().url() + "/p/wait/0", nullptr, [&]() -> errs::Error {
    // Here the hook serves only as a place to notice the second entry and raise the stop token. It
    // returns null each time, so the cancel can only come from the token.
    if (node_.objects().Journal().size() == 2) source.request_stop();
    return nullptr;
  }, ctx);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(CodeOf(stopped.error()), errcode::kNetCanceled);
}

// Redirects as a default client follows them: a PUT sends its whole body again on 307 and 308,
// never from https to http, never more than ten.
TEST_F(ObjectClientTest, RedirectsAreFollowedWithinTheirRules) {
  devnode::ListenerConfig config;
  // The hop shows the node's own certificate, so the client accepts both and a failure below is
  // due to the redirect rules.
  config.server_cert_pem = node_.pki().server_cert_pem;
  config.server_key_pem = node_.pki().server_key_pem;
  devnode::Listener hop(std::move(config));
  std::string err;
  ASSERT_TRUE(hop.Start(&err)) << err;
  const Prepared p = Prepare(1000);
  const std::string wire(static_cast<size_t>(p.wireSize), 'r');
  auto redirect = [](int status, std::string to) {
    // The handler outlives this call, so it holds copies of the status and the target.
    return [status, to](const devnode::NodeRequest&) {
      devnode::NodeResponse r;
      r.status = status;
      r.headers.emplace_back("Location", to);
      return r;
    };
  };
  hop.routes().Handle("PUT", "/307", redirect(307, p.uploadUrl));
  // The two routes form a chain: /308 leads to /307, which leads to the signed upload address. One
  // PUT therefore sends its body three times, twice to the hop and once to the node.
  hop.routes().Handle("PUT", "/308", redirect(308, hop.url() + "/307"));
  // The downgrade target is a plain socket that only listens: had the client followed the redirect,
  // its connection would wait in the backlog.
  const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(plain, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(plain, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(plain, 4), 0);
  // The address was bound with port 0, so the kernel picked a free port. It is read back here in
  // network byte order, hence the ntohs below.
  ASSERT_EQ(::getsockname(plain, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  hop.routes().Handle("GET", "/down", redirect(302, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x"));
  hop.routes().Handle("GET", "/loop", redirect(301, hop.url() + "/loop"));
  hop.routes().Handle("GET", "/ftp", redirect(302, "ftp://127.0.0.1/x"));
  const Client client = Make();

  auto put = Put(client, hop.url() + "/308", wire);
  ASSERT_TRUE(put) << errs::Text(put.error());
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(node_.objects().StoredPart(p.objectId, 0), wire);
  const auto hops = hop.log().Snapshot();
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].body, wire);
  EXPECT_EQ(hops[1].body, wire);

  for (const char* path : {"/down", "/loop", "/ftp"}) {
    SCOPED_TRACE(path);
    // Cleared for each path, so the count for /loop holds only its own requests.
    hop.log().Clear();
    auto got = Get(client, hop.url() + path, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), errcode::kNetTransport);
    if (std::string(path) == "/loop") {
      // The first request is not a redirect, so ten allowed redirects make eleven requests before
      // the client gives up.
      EXPECT_EQ(hop.log().Count(), static_cast<size_t>(kMaxRedirects) + 1);
    }
  }
  // The socket was opened non-blocking, so accept returns -1 at once when nobody has connected. On
  // a blocking socket this line would hang in exactly the case that should pass.
  const int followed = ::accept(plain, nullptr, nullptr);
  EXPECT_LT(followed, 0) << "the client followed a redirect from https to http";
  if (followed >= 0) ::close(followed);
  ::close(plain);
}

// An answer that refuses the upload is still an answer: Send returns its head, and only a failed
// transport gives an error. That is why the refused Put passes ASSERT_TRUE.
TEST_F(ObjectClientTest, LogLinesNeverCarryTheSignedQuery) {
  const Prepared p = Prepare(100);
  const Client client = Make();
  // Refused (wrong length), then accepted; then a transport failure at the same address.
  ASSERT_TRUE(Put(client, p.uploadUrl, std::string(5, 'x')));
  ASSERT_TRUE(Put(client, p.uploadUrl, std::string(static_cast<size_t>(p.wireSize), 'x')));
  // With the node stopped, the third Put fails in transport, so the lines written for errors are
  // searched too.
  node_.objects().Stop();
  ASSERT_FALSE(Put(client, p.uploadUrl, std::string(static_cast<size_t>(p.wireSize), 'x')));
  const auto lines = log_->Lines();
  size_t mentions = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("sig="), std::string::npos) << line;
    EXPECT_EQ(line.find("exp="), std::string::npos) << line;
    if (line.find("/o/" + p.objectId + "/0") != std::string::npos) ++mentions;
  }
  // At least one line per Put must name the object's path. Without this the search above would
  // also pass on an empty log.
  EXPECT_GE(mentions, 3u);
  // Outer blanks, the user and password, the query and the fragment go, while the port and path
  // stay.
  EXPECT_EQ(RedactURL(" https://u:pw@h.example:8443/a/b?sig=1#f "), "https://h.example:8443/a/b");
}

}  // namespace
}  // namespace pc::objectstore
