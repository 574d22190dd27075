/*
 * Checks how log stores are ordered by the time a TLS handshake takes. Tables cover the pure
 * steps: finding the host and port to probe, sorting the measured times and building the
 * fingerprint of a list. The Ranker and the probe run against real listeners, one of which delays
 * its handshake, and the number of accepted connections shows whether a store was probed or a kept
 * order was used.
 */
#include <gtest/gtest.h>

#include "compat/clientlogsts/endpoint.h"
#include "compat/clientlogsts/ranking.h"
#include "compat/clientlogsts/tls_probe.h"
#include "shipper_fixture.h"

namespace pc::clientlogsts {
namespace {

using namespace std::chrono_literals;

TEST(Endpoint, HostAndPortToProbe) {
  struct Case {
    const char* endpoint;
    const char* want;  // "host:port", or the error text
    bool ok;
  } cases[] = {
      {"cn-east.log.example.com", "cn-east.log.example.com:443", true},
      {"https://cn-east.log.example.com", "cn-east.log.example.com:443", true},
      {" https://cn-east.log.example.com:8443/ ", "cn-east.log.example.com:8443", true},
      {"127.0.0.1:8443", "127.0.0.1:8443", true},
      {"http://127.0.0.1", "127.0.0.1:443", true},
      {"https://[::1]:8443", "[::1]:8443", true},
      {"", "empty endpoint", false},
      {"  \t", "empty endpoint", false},
      {"https://", "no host in endpoint \"https://\"", false},
      {"https://?x=1", "no host in endpoint \"https://?x=1\"", false},
      {"https://host:port", "parse \"https://host:port\": invalid port \":port\" after host", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto got = endpointHostPort(c.endpoint);
    ASSERT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(got ? *got : errs::Text(got.error()), c.want);
  }
  // Unlike endpointHostPort, this adds no default port: only the scheme and the outer blanks go,
  // and a written ":80" stays.
  EXPECT_EQ(normalizeEndpoint(" https://log.example.com "), "log.example.com");
  EXPECT_EQ(normalizeEndpoint("http://log.example.com:80"), "log.example.com:80");
  EXPECT_EQ(normalizeEndpoint("log.example.com"), "log.example.com");
}

TEST(Ranking, FastestFirstAndEqualTimesKeepListOrder) {
  // The failed entries carry the smallest times, 0 and 1, so they would come first if the error
  // were not looked at.
  auto fail = errs::New("refused");
  struct Case {
    const char* name;
    std::vector<rttResult> results;
    // Positions in the input list. With equal times the earlier position wins: stores 0 and 1 both
    // take 7, so the order is 2, 0, 1.
    std::vector<size_t> want;
  } cases[] = {
      {"by time", {{0, 30, nullptr}, {1, 10, nullptr}, {2, 20, nullptr}}, {1, 2, 0}},
      {"equal times", {{0, 7, nullptr}, {1, 7, nullptr}, {2, 3, nullptr}}, {2, 0, 1}},
      {"failures left out", {{0, 1, fail}, {1, 9, nullptr}, {2, 0, fail}}, {1}},
      {"all failed", {{0, 1, fail}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orderByRtt(c.results), c.want);
  }
  Logstores stores{{"a", "e1", "p", "l", "r"}, {"b", "e2", "p", "l", ""}};
  // Endpoint, project, log store and region are joined with "|" and the stores with ";". An empty
  // region still leaves its separator.
  EXPECT_EQ(logstoresFingerprint(stores), "e1|p|l|r;e2|p|l|");
  stores[0].Name = "renamed";
  EXPECT_EQ(logstoresFingerprint(stores), "e1|p|l|r;e2|p|l|") << "names do not count";
}

// The slow store is first in the list, so a correct ranking has to change the order and cannot
// pass by returning its input.
class RankingTest : public testing::ShipperTest {
 protected:
  // The first store answers its handshakes late.
  std::vector<std::chrono::milliseconds> LogStoreDelays() const override { return {800ms, 0ms}; }

  // Adds the scheme that the stores' own endpoint() leaves out, so ranking also goes through the
  // endpoint parsing.
  Logstores Stores() const {
    Logstores out;
    for (const auto& s : node_->log_stores()) {
      out.push_back({s->config().name, "https://" + s->endpoint(), "dev-project", "dev-track", "dev"});
    }
    return out;
  }
  // Sums over all stores: a rise of two after a ranking means that both were probed once.
  size_t Connections() const {
    size_t n = 0;
    for (const auto& s : node_->log_stores()) n += s->listener().AcceptedConnections();
    return n;
  }
};

TEST_F(RankingTest, TheFastestStoreComesFirstAndTheOrderIsKeptForFiveMinutes) {
  Ranker ranker(options_);
  auto ranked = ranker.RankLogstores({}, Stores());
  ASSERT_TRUE(ranked) << errs::Text(ranked.error());
  ASSERT_EQ(ranked->size(), 2u);
  EXPECT_EQ((*ranked)[0].Name, "track-2");
  EXPECT_EQ((*ranked)[1].Name, "track");
  EXPECT_EQ(LinesWith("clientlogsts pick name=track-2 endpoint=").size(), 1u);
  EXPECT_EQ(LinesWith("clientlogsts probe ok name=").size(), 2u);

  const size_t probed = Connections();
  // One millisecond before the limit the kept order still serves. That use does not extend its
  // life, since one more millisecond brings new probes.
  clock_->Advance(5min - 1ms);
  auto cached = ranker.RankLogstores({}, Stores());
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)[0].Name, "track-2");
  EXPECT_EQ(Connections(), probed) << "a cached ranking opens no connection";

  clock_->Advance(1ms);
  ASSERT_TRUE(ranker.RankLogstores({}, Stores()));
  EXPECT_EQ(Connections(), probed + 2) << "after five minutes the stores are probed again";
}

TEST_F(RankingTest, FailedProbesAreLeftOutAndAllFailingIsAnError) {
  // A server whose certificate no trusted authority signed: verification stays on.
  devnode::ListenerConfig foreign;
  foreign.server_cert_pem = node_->pki().other_server_cert_pem;
  foreign.server_key_pem = node_->pki().other_server_key_pem;
  devnode::Listener untrusted(foreign);
  ASSERT_TRUE(untrusted.Start());
  // Started only to obtain a port that is free. The port has to be read before Stop, after which
  // connections to it are refused.
  devnode::Listener closed(foreign);
  ASSERT_TRUE(closed.Start());
  const std::string closed_endpoint = "127.0.0.1:" + std::to_string(closed.port());
  closed.Stop();

  Ranker ranker(options_);
  Logstores stores{{"foreign", untrusted.url(), "p", "l", "r"},
                   {"good", node_->log_stores()[1]->endpoint(), "p", "l", "r"},
                   {"closed", closed_endpoint, "p", "l", "r"}};
  auto ranked = ranker.RankLogstores({}, stores);
  ASSERT_TRUE(ranked) << errs::Text(ranked.error());
  ASSERT_EQ(ranked->size(), 1u);
  EXPECT_EQ(ranked->front().Name, "good");
  auto foreign_fail = LinesWith("clientlogsts probe fail name=foreign");
  ASSERT_EQ(foreign_fail.size(), 1u);
  EXPECT_NE(foreign_fail[0].find("certificate verify failed"), std::string::npos) << foreign_fail[0];

  // Removes "good", which leaves the two stores that cannot be probed and gives count=2 in the log
  // line.
  stores.erase(stores.begin() + 1);
  auto none = ranker.RankLogstores({}, stores);
  ASSERT_FALSE(none);
  EXPECT_EQ(errs::Text(none.error()), "all logstore probes failed");
  EXPECT_EQ(LinesWith("clientlogsts all logstore probes failed count=2").size(), 1u);

  auto empty = ranker.RankLogstores({}, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(errs::Text(empty.error()), "empty logstores");
  const size_t before = untrusted.AcceptedConnections();
  // The store passed here is the foreign one, whose probe has just failed. Success with an
  // unchanged connection count shows that a single store is not probed.
  auto single = ranker.RankLogstores({}, {stores[0]});
  ASSERT_TRUE(single) << "a list of one is taken as it is";
  EXPECT_EQ(untrusted.AcceptedConnections(), before) << "without probing";
}

TEST_F(RankingTest, AProbeMeasuresConnectAndHandshakeOnTheGivenPort) {
  const auto& slow = node_->log_stores()[0];
  auto rtt = probeTLSRtt({}, "https://" + slow->endpoint(), node_->pki().ca_pem);
  ASSERT_TRUE(rtt) << errs::Text(rtt.error());
  // Matches the 800 ms delay set in LogStoreDelays. This is real time, so only a lower bound can
  // be checked.
  EXPECT_GE(*rtt, 800) << "the handshake waited for the server";
  // Connect and handshake are measured on one and the same connection.
  EXPECT_EQ(slow->listener().AcceptedConnections(), 1u);

  // The call's deadline ends a probe that the server keeps waiting.
  transport::CallCtx short_ctx{nullptr, {}, std::chrono::steady_clock::now() + 100ms};
  // The 100 ms run on the steady clock, not on the test clock, and end well before the server's
  // 800 ms delay.
  auto cut = probeTLSRtt(short_ctx, slow->endpoint(), node_->pki().ca_pem);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(errs::Is(cut.error(), errs::DeadlineExceeded()));
}

}  // namespace
}  // namespace pc::clientlogsts
