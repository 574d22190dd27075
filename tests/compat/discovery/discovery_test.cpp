/*
 * Checks the discovery client from its plain helpers up to whole calls. Query encoding, signing,
 * nonces and data validation are called directly, while the fixture tests send requests to a
 * development node started for each test. The client reaches its configuration and random source
 * through callbacks that read fixture fields, so a test can change either after the client is
 * built. Results are judged from both ends: the value or error the client returns, and the
 * requests and last refusal the node has recorded. Scripted responses stand in for the node's own
 * where a test needs a certain status or body.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "compat/discovery/client.h"
#include "compat/discovery/errors.h"
#include "compat/pki/deploy_settings.h"
#include "tools/devnode/dev_node.h"

namespace pc::discovery {
namespace {

constexpr int64_t kNow = 1'760'000'000;

class DiscoveryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // started node.
    ASSERT_TRUE(node_.Start(&err)) << err;
    // The URL gets a trailing slash on purpose: the targets expected below begin with a single
    // slash, so joining URL and path must not double it.
    cfg_ = {node_.discovery().url() + "/", node_.pki().discovery_secret, ""};
  }

  // The callbacks capture the fixture, so a client must not outlive the test. They read cfg_ and
  // random_fails_ when called, which lets one client see several configurations.
  Client MakeClient() {
    ClientOptions o;
    o.config = [this] { return cfg_; };
    o.trust_pem = node_.pki().ca_pem;
    o.random = [this](unsigned char* out, size_t n) {
      if (random_fails_) return false;
      return SystemRandom(out, n);
    };
    // trace_ is shared by this callback and the test body, so both sides take mu_ before touching
    // it.
    o.trace_log = [this](const CallCtx&, const std::string& line) {
      std::lock_guard lk(mu_);
      trace_.push_back(line);
    };
    return Client(std::move(o));
  }

  void Script(const char* path, int status, std::string body) {
    node_.discovery().routes().Script("GET", path, {.status = status, .body = std::move(body)});
  }

  devnode::DevNode node_;
  config::DiscoveryCfg cfg_;
  bool random_fails_ = false;
  std::mutex mu_;
  std::vector<std::string> trace_;
};

// Sign is given the method as "get" and must match a text that begins with GET, so it upper-cases
// the method before hashing. The parts are joined by newlines, with none after the last.
TEST(Signing, CanonicalFormsAndSignature) {
  EXPECT_EQ(CanonicalQuery({{"b", "2"}, {"a", "1"}}), "a=1&b=2");
  EXPECT_EQ(CanonicalQuery({}), "");
  // The canonical form, which is signed, keeps values raw, so the space stays. The encoded form,
  // which is sent, turns it into a plus sign. Both sort by key.
  EXPECT_EQ(CanonicalQuery({{"nodeId", "abc"}, {"product", "p 1"}}), "nodeId=abc&product=p 1");
  EXPECT_EQ(EncodeQuery({{"product", "p 1"}, {"nodeId", "abc"}}), "nodeId=abc&product=p+1");
  // A literal plus must become %2B, or the receiver would read it back as a space.
  EXPECT_EQ(EncodeQuery({{"v", "a/b+c~"}}), "v=a%2Fb%2Bc~");
  // HMAC-SHA256 over the five lines, checked against an independent implementation.
  EXPECT_EQ(Sign("k", "get", "/discovery", "a=1", "10", "ff"),
            devnode::DiscoveryService::HmacHex("k", "GET\n/discovery\na=1\n10\nff"));
  // This helper is the yardstick for Sign above, so it is itself held against a well-known
  // HMAC-SHA256 example.
  EXPECT_EQ(devnode::DiscoveryService::HmacHex("key", "The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  // The third argument selects the secret. Only "2", after trimming, picks the second one, and
  // only when that is not blank; the other cases here give the first, trimmed.
  EXPECT_EQ(ResolveSecret(" s1 ", "s2", "1"), "s1");
  EXPECT_EQ(ResolveSecret("s1", "s2", " 2 "), "s2");
  EXPECT_EQ(ResolveSecret("s1", "  ", "2"), "s1");
  EXPECT_EQ(ResolveSecret("s1", "s2", ""), "s1");
  auto n1 = NewNonce(&SystemRandom), n2 = NewNonce(&SystemRandom);
  ASSERT_TRUE(n1 && n2);
  // Thirty-two lower-case hex digits carry 16 random bytes.
  EXPECT_EQ(n1->size(), 32u);
  EXPECT_NE(*n1, *n2);
  EXPECT_EQ(n1->find_first_not_of("0123456789abcdef"), std::string::npos);
  // When the random source fails there is no nonce at all, rather than one made from unfilled
  // bytes.
  EXPECT_FALSE(NewNonce([](unsigned char*, size_t) { return false; }));
}

TEST(Discovery, MapDeviceTypeAndValidation) {
  // Names are trimmed and compared without regard to case. Those that are neither an Apple mobile
  // name nor android, the empty one included, come out as desktop here.
  EXPECT_EQ(MapDeviceType("  iPhone "), "ios");
  EXPECT_EQ(MapDeviceType("IPAD"), "ios");
  EXPECT_EQ(MapDeviceType("android"), "android");
  EXPECT_EQ(MapDeviceType("macOS"), "desktop");
  EXPECT_EQ(MapDeviceType(""), "desktop");

  ClientLogStsData good{.Version = 1, .Provider = "p", .AccessKeyId = "a", .AccessKeySecret = "s",
                        .SecurityToken = "t", .ExpirationAt = 5, .UpdatedAt = 1,
                        .Logstores = {{"n", "e", "p", "l", "r"}}};
  // Each edit spoils one thing in a valid record. An empty want stands for no error, and a value
  // of only spaces counts as missing.
  struct Case {
    const char* want;
    std::function<void(ClientLogStsData&)> edit;
  } cases[] = {
      {"", [](auto&) {}},
      {"missing sts fields", [](auto& d) { d.AccessKeySecret = " "; }},
      {"missing sts fields", [](auto& d) { d.SecurityToken = ""; }},
      {"invalid expirationAt", [](auto& d) { d.ExpirationAt = 0; }},
      {"empty logstores", [](auto& d) { d.Logstores.clear(); }},
      {"logstores[1] missing endpoint/project/logstore",
       [](auto& d) { d.Logstores.push_back({"n", "e", " ", "l", "r"}); }},
  };
  for (const auto& c : cases) {
    // Every case edits its own copy, so one case's damage does not reach the next. The pushed
    // entry is therefore always the second, reported with the zero-based index 1.
    auto d = good;
    c.edit(d);
    EXPECT_EQ(errs::Text(ValidateClientLogStsData(&d)), c.want);
  }
  EXPECT_EQ(errs::Text(ValidateClientLogStsData(nullptr)), "nil data");
}

TEST_F(DiscoveryFixture, GetSendsTheSignedQueryAndTracesTheConnection) {
  auto client = MakeClient();
  // The node ID is trimmed and lower-cased to abc, and the empty and blank arguments leave no
  // parameter in the query.
  auto res = client.Get({}, " ABC ", "p 1", "", " ");
  ASSERT_TRUE(res) << errs::Text(res.error());
  // A refusal by the service still counts as a completed call: the result holds status 200 and a
  // non-zero Code, and res carries no error.
  EXPECT_EQ(res->HTTP, 200);
  EXPECT_EQ(res->Code, 65537) << "the node abc is unknown to the devnode";
  auto log = node_.discovery().log().Snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/discovery?nodeId=abc&product=p+1");
  // An empty refusal shows that the node accepted the signature, although the product was signed
  // as "p 1" and sent as "p+1".
  EXPECT_EQ(node_.discovery_service().LastRefusal(), "");
  EXPECT_EQ(log[0].Header("X-Discovery-Key-Id"), "1");
  EXPECT_FALSE(log[0].Header("Atk"));
  EXPECT_TRUE(log[0].client_subject.empty()) << "no client certificate for this service";

  // The same client is used again on purpose: the check for reused=true below needs a second
  // request that can take over the first one's connection.
  auto dev = client.Get({}, "DEV", "", "desktop", "3.8.0");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->Code, 0);
  EXPECT_EQ(dev->Data["platformApiAddr"], node_.platform().url());

  std::lock_guard lk(mu_);
  // Only prefixes are compared, because costs and port numbers differ from run to run.
  auto has = [&](const std::string& prefix) {
    return std::any_of(trace_.begin(), trace_.end(), [&](const auto& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has("discovery-hmac dns path=/discovery costMs="));
  EXPECT_TRUE(has("discovery-hmac dial path=/discovery network=tcp addr=127.0.0.1:"));
  EXPECT_TRUE(has("discovery-hmac tls path=/discovery costMs="));
  EXPECT_TRUE(has("discovery-hmac conn path=/discovery remote=127.0.0.1:"));
  EXPECT_TRUE(std::any_of(trace_.begin(), trace_.end(), [](const auto& l) { return l.ends_with("reused=true"); }));
}

TEST_F(DiscoveryFixture, WrongSecretIsRefusedByTheNode) {
  // Only the client's copy of the secret changes. The node still signs with its own, so the two
  // signatures differ.
  cfg_.HMACSecret = "not-the-secret";
  auto res = MakeClient().Get({}, "dev", "", "", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->HTTP, 401);
  EXPECT_EQ(node_.discovery_service().LastRefusal(), "bad signature");
}

TEST_F(DiscoveryFixture, NothingIsSentWithoutConfigUnsignableValuesOrRandomness) {
  auto client = MakeClient();
  // The first secret is blank while the second is set. The call must still fail as unconfigured,
  // so the second is no silent substitute.
  cfg_.HMACSecret = " ";
  cfg_.HMACSecret2 = "second";
  auto r = client.Get({}, "dev", "", "", "");
  EXPECT_TRUE(errs::Is(r.error(), ErrConfigEmpty()));
  EXPECT_EQ(errs::Text(r.error()), "discovery config empty");
  cfg_ = {"", node_.pki().discovery_secret, ""};
  EXPECT_TRUE(errs::Is(client.GetAppVersion({}, 4, "1").error(), ErrConfigEmpty()));

  cfg_ = {node_.discovery().url(), node_.pki().discovery_secret, ""};
  // The signed text holds raw values, so these characters would make it ambiguous: a product of
  // "a&v=1" would sign like two parameters, and a newline would add a line. Such values are
  // refused before signing.
  for (const char* bad : {"a&b", "a=b", "a\nb", "a\x7f"}) {
    auto q = client.Get({}, "dev", bad, "", "");
    ASSERT_FALSE(q);
    EXPECT_TRUE(errs::Is(q.error(), ErrQueryValueInvalid()));
    EXPECT_FALSE(errs::Is(q.error(), ErrConfigEmpty()));
  }
  random_fails_ = true;
  EXPECT_TRUE(errs::Is(client.Get({}, "dev", "", "", "").error(), ErrNonceUnavailable()));
  // The count covers every call in this test, so none of the failures above let a request out.
  EXPECT_EQ(node_.discovery().log().Count(), 0u);
}

TEST_F(DiscoveryFixture, UndecodableBodies) {
  auto client = MakeClient();
  Script("/discovery", 200, "nope");
  EXPECT_TRUE(errs::Is(client.Get({}, "x", "", "", "").error(), ErrDecodeFail()));
  // A body that cannot be decoded is an error with status 200, but with 502 the status is the
  // useful answer, so the result comes back with Code left at 0.
  Script("/discovery", 502, "<html>");
  auto r = client.Get({}, "x", "", "", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->HTTP, 502);
  EXPECT_EQ(r->Code, 0);
}

TEST_F(DiscoveryFixture, AppVersionOutcomes) {
  auto client = MakeClient();
  auto ok = client.GetAppVersion({}, 4, " 3.7.0 ");
  ASSERT_TRUE(ok) << errs::Text(ok.error());
  EXPECT_EQ(ok->Platform, 4);
  EXPECT_EQ(ok->Version, "3.8.0");
  auto log = node_.discovery().log().Snapshot();
  // Platform and version travel in headers, so the target has no query. The version is trimmed on
  // the way.
  EXPECT_EQ(log.back().target, "/app-version");
  EXPECT_EQ(log.back().Header("X-App-Platform"), "4");
  EXPECT_EQ(log.back().Header("X-App-Version"), "3.7.0");

  // Status and code are judged before the data. A 403 with an unreadable body reports code=0,
  // while 429 leaves the code out. With status 200 and code 0 the data is checked next: asking for
  // platform 4 and getting 3 is a mismatch.
  struct Case {
    int status;
    const char* body;
    const char* want;
  } cases[] = {
      {200, R"({"code":0,"data":null})", "app-version failed: empty data"},
      {200, R"({"code":0})", "app-version failed: empty data"},
      {200, R"({"code":0,"data":"x"})", "app-version failed: decode data"},
      {200, R"({"code":0,"data":{"platform":3}})", "app-version failed: platform mismatch"},
      {401, R"({"code":7,"message":"m"})", "app-version failed: http=401 code=7"},
      {403, "x", "app-version failed: http=403 code=0"},
      {429, "x", "app-version failed: http=429"},
      {500, R"({"code":9})", "app-version failed: http=500 code=9"},
      {200, R"({"code":5,"message":"m"})", "app-version failed: http=200 code=5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Script("/app-version", c.status, c.body);
    auto r = client.GetAppVersion({}, 4, "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(errs::Text(r.error()), c.want);
    // Whatever the text says, callers can test for one root error.
    EXPECT_TRUE(errs::Is(r.error(), ErrAppVersionFailed()));
  }
}

TEST_F(DiscoveryFixture, ClientLogStsOutcomes) {
  auto client = MakeClient();
  auto ok = client.GetClientLogSts({}, "prod", "desktop", "");
  ASSERT_TRUE(ok) << errs::Text(ok.error());
  EXPECT_EQ(ok->Logstores.size(), 1u);
  // Parameters are sorted by key, which puts deviceType before product although product is passed
  // first.
  EXPECT_EQ(node_.discovery().log().Snapshot().back().target, "/client-log-sts?deviceType=desktop&product=prod");

  // The root differs by case: a field of the wrong type is a decode failure, the rest are failures
  // of this call. Unlike the app-version errors, the text also carries the server's message when
  // the body could be read.
  struct Case {
    int status;
    const char* body;
    const char* want;
    const errs::Error& root;
  } cases[] = {
      {200, R"({"code":0,"data":null})", "client-log-sts failed: empty data", ErrClientLogStsFailed()},
      {200, R"({"code":0,"data":{"accessKeyId":1}})", "discovery decode fail: json: cannot unmarshal number into field accessKeyId",
       ErrDecodeFail()},
      {200, R"({"code":0,"data":{"accessKeyId":"a","accessKeySecret":"s","securityToken":"t","expirationAt":0}})",
       "client-log-sts failed: invalid expirationAt", ErrClientLogStsFailed()},
      {401, R"({"code":1,"message":"m"})", "client-log-sts failed: http=401 code=1 msg=m", ErrClientLogStsFailed()},
      {429, "x", "client-log-sts failed: http=429", ErrClientLogStsFailed()},
      {200, R"({"code":3,"message":"no"})", "client-log-sts failed: http=200 code=3 msg=no", ErrClientLogStsFailed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Script("/client-log-sts", c.status, c.body);
    auto r = client.GetClientLogSts({}, "", "", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(errs::Text(r.error()), c.want);
    EXPECT_TRUE(errs::Is(r.error(), c.root));
  }
}

TEST_F(DiscoveryFixture, SystemTrustStoreRefusesTheTestCA) {
  ClientOptions o;
  o.config = [this] { return cfg_; };
  Client client(std::move(o));
  auto r = client.Get({}, "dev", "", "", "");
  ASSERT_FALSE(r);
  // The connection is refused before any request is sent, so the node has logged nothing.
  EXPECT_EQ(node_.discovery().log().Count(), 0u);
}

// The process-wide client of a development build reaches the development node's node-search
// listener; a production build's does not, and neither trusts a server of another CA.
TEST_F(DiscoveryFixture, DevelopmentBuildsAlsoTrustTheDevelopmentServerCA) {
  ASSERT_TRUE(pki::IsDevelopmentBuild());
  const ClientOptions production = DefaultClientOptions(false);
  EXPECT_TRUE(production.trust_pem.empty());
  EXPECT_TRUE(production.extra_trust_pem.empty());
  const ClientOptions development = DefaultClientOptions(true);
  EXPECT_TRUE(development.trust_pem.empty());  // the system store stays in use
  EXPECT_EQ(development.extra_trust_pem, node_.pki().ca_pem);

  // A server of the other test CA, answering anything it would be asked.
  devnode::ListenerConfig otherConfig;
  otherConfig.server_cert_pem = node_.pki().other_server_cert_pem;
  otherConfig.server_key_pem = node_.pki().other_server_key_pem;
  devnode::Listener other(std::move(otherConfig));
  std::string err;
  ASSERT_TRUE(other.Start(&err)) << err;
  // This reply would make the call succeed if the client accepted the server, so a failure points
  // to the trust decision and not to the response.
  other.routes().Script("GET", "/discovery", {.status = 200, .body = R"({"code":0,"message":"ok","data":{}})"});

  const struct {
    const char* name;
    ClientOptions options;
    bool toOther;
    bool reached;
  } cases[] = {
      {"development build, development node", development, false, true},
      {"development build, server of another CA", development, true, false},
      {"production build, development node", production, false, false},
      {"extra roots that hold no certificate", [] {
         // Roots that cannot be read must not open the connection to a server the system store
         // does not know.
         ClientOptions o;
         o.extra_trust_pem = "not a certificate";
         return o;
       }(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devnode::Listener& server = c.toOther ? other : node_.discovery();
    // The node's log keeps growing across the cases, so each case measures only its own increase.
    const size_t before = server.log().Count();
    ClientOptions o = c.options;
    const std::string url = server.url();
    // The URL is captured by value because server is a reference that changes with each case,
    // while the secret stays that of the development node.
    o.config = [this, url] { return config::DiscoveryCfg{url, cfg_.HMACSecret, ""}; };
    Client client(std::move(o));
    auto r = client.Get({}, "dev", "", "", "");
    EXPECT_EQ(r.has_value(), c.reached) << (r ? std::string() : errs::Text(r.error()));
    if (r) {
      EXPECT_EQ(r->HTTP, 200);
    }
    EXPECT_EQ(server.log().Count(), before + (c.reached ? 1 : 0));
  }
  other.Stop();
}

}  // namespace
}  // namespace pc::discovery
