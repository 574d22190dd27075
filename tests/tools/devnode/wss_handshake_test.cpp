/*
 * Drives the listener's upgrade path from the client side and checks each outcome twice: by what
 * the client gets back (status, headers, body, error) and by what the listener's log and
 * open-connection list hold. The fixture starts a fresh listener for each test, so connection
 * numbers and event counts begin anew. Behaviour is set on the listener before a client connects:
 * scripted steps, a clock offset, a token source or a closed port. Scripted steps are used up one
 * per connection, in order, and a connection that finds none left is accepted.
 */
#include <charconv>
#include <chrono>

#include <nlohmann/json.hpp>

#include "wss_fixture.h"

namespace pc::devnode_test {
namespace {

using devnode::ConnEnd;
using devnode::HandshakeStep;
using devnode::WssEvent;

// Keeps a missing header (nullopt) apart from one that is there with an odd value, which the clock
// test depends on.
std::optional<std::string> Header(const WsUpgrade& up, std::string_view name) {
  return devnode::FindHeader(up.headers, name);
}

// Accepts a number only when it fills the whole string: "123" gives 123, while "12x", an empty
// string or an overflowing value gives -1. Clock values here are not negative, so -1 can stand for
// "not numeric".
int64_t Number(const std::string& s) {
  int64_t v = -1;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : -1;
}

// Uses the system clock, not the steady one, because the result is compared with epoch
// milliseconds the node puts in its headers.
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(WssTest, UpgradeWithTheClientCertificateIsCapturedWithEveryQueryKey) {
  WsTestClient c(pki_);
  auto up = c.Connect(wss_->port(), kTarget);
  ASSERT_TRUE(up.ok) << up.error;
  EXPECT_EQ(up.status, 101);

  // The client already has its 101 at this point, so the handshake is read without waiting.
  // Exactly one entry is expected, and its connection number is used again below.
  auto hs = wss_->log().Handshakes();
  ASSERT_EQ(hs.size(), 1u);
  const auto& req = hs[0].request;
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.path, "/");
  // Collecting the pairs in a map makes the check independent of their order in the query. The map
  // is compared whole, so a missing, altered or additional key fails the test.
  std::map<std::string, std::string> q;
  for (const auto& [k, v] : req.QueryPairs()) q[k] = v;
  EXPECT_EQ(q, (std::map<std::string, std::string>{{"sendID", "u1"},
                                                   {"platformID", "5"},
                                                   {"tid", "op-1"},
                                                   {"atk", "tok-1"},
                                                   {"aid", "u1"},
                                                   {"bg", "false"},
                                                   {"cmp", "gzip"},
                                                   {"cSendMs", "1700000000123"}}));
  EXPECT_TRUE(req.Header("Sec-WebSocket-Key"));
  EXPECT_NE(req.client_subject.find("CN="), std::string::npos) << req.client_subject;
  EXPECT_EQ(wss_->OpenConnections(), std::vector<uint64_t>{hs[0].conn});
}

// The failure has to come from TLS and not from an HTTP refusal: the client sees status 0, as no
// response arrived, and the node logs no handshake.
TEST_F(WssTest, WithoutAClientCertificateTlsFailsBeforeAnyUpgrade) {
  WsTestClient c(pki_, /*client_cert=*/false);
  auto up = c.Connect(wss_->port(), kTarget);
  EXPECT_FALSE(up.ok);
  EXPECT_FALSE(up.timed_out);
  EXPECT_EQ(up.status, 0);
  // With no handshake logged there is no entry to take the connection number from, so the test
  // relies on the first connection of a fresh listener being number 1.
  auto end = wss_->log().WaitForEnd(1);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->how, ConnEnd::How::Error);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(end->detail.rfind("tls: ", 0), 0u) << end->detail;
  EXPECT_TRUE(wss_->log().Handshakes().empty());
}

TEST_F(WssTest, AcceptCarriesTheClockHeadersOrTheScriptedFaultyOnes) {
  // An offset this large shows that the node's stamps follow the shifted clock: unshifted times
  // would fall 7,200,000 ms below the lower bound.
  const auto offset = std::chrono::hours(2);
  wss_->SetClockOffset(offset);
  const std::string sent = "1700000000123";
  struct Case {
    HandshakeStep::Clock clock;
    bool present;
    bool numeric;
    bool echo_exact;
  } cases[] = {{HandshakeStep::Clock::Exact, true, true, true},
               {HandshakeStep::Clock::Missing, false, false, false},
               {HandshakeStep::Clock::NotNumeric, true, false, true},
               {HandshakeStep::Clock::WrongEcho, true, true, false}};
  for (const auto& cs : cases) {
    // One step for one connection, so each case starts with an empty script.
    wss_->ScriptHandshakes({HandshakeStep::Accept(cs.clock)});
    WsTestClient c(pki_);
    // The shifted wall time is taken on both sides of the connect, giving before <= sRecvMs <=
    // sSendMs <= after. If the connect runs from 1,000 to 1,020 ms, both stamps must lie between
    // 7,201,000 and 7,201,020.
    const int64_t before = WallMs() + std::chrono::milliseconds(offset).count();
    auto up = c.Connect(wss_->port(), kTarget);
    const int64_t after = WallMs() + std::chrono::milliseconds(offset).count();
    ASSERT_TRUE(up.ok) << up.error;
    auto echo = Header(up, "cSendMs"), recv = Header(up, "sRecvMs"), send = Header(up, "sSendMs");
    ASSERT_EQ(echo.has_value(), cs.present);
    ASSERT_EQ(recv.has_value(), cs.present);
    ASSERT_EQ(send.has_value(), cs.present);
    // All three headers come or go together; when they are absent, the dereferences below must not
    // run.
    if (!cs.present) continue;
    EXPECT_EQ(*echo == sent, cs.echo_exact) << *echo;
    // The echo stays a number even in the WrongEcho case, so there only its value is wrong, not
    // its form.
    EXPECT_EQ(Number(*echo) >= 0, true);
    if (cs.numeric) {
      EXPECT_GE(Number(*recv), before);
      EXPECT_LE(Number(*recv), Number(*send));
      EXPECT_LE(Number(*send), after);
    } else {
      EXPECT_EQ(Number(*recv), -1);
      EXPECT_EQ(Number(*send), -1);
    }
  }
}

// Each kind of refusal must deliver its status and its body byte for byte, whether the body is
// JSON, raw HTML or longer than 1024 bytes.
TEST_F(WssTest, RefusalsReachTheClientWithTheirBodiesWhole) {
  const auto json_refusal = HandshakeStep::Refuse(401, 1501, "token expired", "detail");
  const auto long_refusal = HandshakeStep::RefuseLong(403, 1502, 1024);
  struct Case {
    HandshakeStep step;
    int status;
  } cases[] = {{json_refusal, 401},
               {HandshakeStep::RefuseRaw(502, "<html>bad gateway</html>"), 502},
               {long_refusal, 403},
               {HandshakeStep::Refuse(500, 2001, "version no longer served"), 500}};
  for (const auto& cs : cases) {
    wss_->ScriptHandshakes({cs.step});
    WsTestClient c(pki_);
    auto up = c.Connect(wss_->port(), kTarget);
    EXPECT_FALSE(up.ok);
    EXPECT_EQ(up.status, cs.status);
    // Compares with the body held in the step itself, so the builders' output needs no second copy
    // in the table.
    EXPECT_EQ(up.body, cs.step.body);
  }
  // Checks the JSON builder on its own, since the loop only shows that client and step agree, not
  // that the fields are named as expected.
  auto j = nlohmann::json::parse(json_refusal.body);
  EXPECT_EQ(j, (nlohmann::json{{"errCode", 1501}, {"errMsg", "token expired"}, {"errDlt", "detail"}}));
  EXPECT_GT(long_refusal.body.size(), 1024u);
  EXPECT_TRUE(nlohmann::json::accept(long_refusal.body));
  // One Refused event for each of the four cases; a refused connection must not count as open.
  EXPECT_TRUE(wss_->log().WaitForEvents(WssEvent::Refused, 4));
  EXPECT_TRUE(wss_->OpenConnections().empty());
}

// A plain POST over valid TLS is still logged as a handshake, but it is answered with 400 and
// leaves no open connection.
TEST_F(WssTest, RequestThatIsNoUpgradeIsRefused) {
  auto answer = HttpsPost(pki_, wss_->port(), "/", "{}");
  EXPECT_EQ(answer.status, 400) << answer.error;
  EXPECT_EQ(nlohmann::json::parse(answer.body, nullptr, false).value("errCode", 0), 400);
  ASSERT_EQ(wss_->log().Handshakes().size(), 1u);
  EXPECT_EQ(wss_->log().Handshakes()[0].request.method, "POST");
  EXPECT_TRUE(wss_->OpenConnections().empty());
}

TEST_F(WssTest, ResetAndHangAreSeenByTheClient) {
  // The order matters: the first client below takes the reset and the second takes the hang.
  wss_->ScriptHandshakes({HandshakeStep::Reset(), HandshakeStep::Hang()});
  {
    WsTestClient c(pki_);
    auto up = c.Connect(wss_->port(), kTarget);
    EXPECT_FALSE(up.ok);
    EXPECT_FALSE(up.timed_out);
    EXPECT_EQ(up.status, 0);
    // The reset comes after the request was read, so the handshake log already has the entry that
    // supplies the connection number.
    auto end = wss_->log().WaitForEnd(wss_->log().Handshakes().back().conn);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->how, ConnEnd::How::Reset);
  }
  {
    WsTestClient c(pki_);
    // The node never answers: the client's own limit ends the wait.
    auto up = c.Connect(wss_->port(), kTarget, std::chrono::milliseconds(300));
    EXPECT_TRUE(up.timed_out);
    // A hanging handshake is recorded as well, which shows the request reached the node and only
    // the answer was held back.
    ASSERT_EQ(wss_->log().Handshakes().size(), 2u);
  }
  WsTestClient c(pki_);
  EXPECT_TRUE(c.Connect(wss_->port(), kTarget).ok) << "the script is used up: accept";
}

TEST_F(WssTest, ClosedPortRefusesConnectionsUntilOpenedAgain) {
  // Read before closing, so that the attempts on the closed and the reopened port, and the
  // comparison between them, use the same number.
  const auto port = wss_->port();
  ASSERT_TRUE(wss_->SetPortClosed(true));
  {
    WsTestClient c(pki_);
    auto up = c.Connect(port, kTarget);
    EXPECT_FALSE(up.ok);
    EXPECT_FALSE(up.timed_out);
    EXPECT_NE(up.error.find("refused"), std::string::npos) << up.error;
  }
  ASSERT_TRUE(wss_->SetPortClosed(false));
  EXPECT_EQ(wss_->port(), port);
  WsTestClient c(pki_);
  EXPECT_TRUE(c.Connect(port, kTarget).ok);
  // Only the connection after reopening counts: the refused one never got as far as a handshake.
  EXPECT_EQ(wss_->log().Handshakes().size(), 1u);
}

TEST_F(WssTest, TokenCheckAcceptsOnlyTheCurrentToken) {
  std::string current = "tok-1";
  // The lambda captures by reference, so assigning to the variable later changes what the node
  // accepts without setting the check again. The string must outlive the handshakes that call it.
  wss_->RequireToken([&current] { return current; });
  {
    WsTestClient c(pki_);
    EXPECT_TRUE(c.Connect(wss_->port(), kTarget).ok);
  }
  // The target still carries atk=tok-1, so the same request that passed above is now out of date.
  current = "tok-2";
  WsTestClient c(pki_);
  auto up = c.Connect(wss_->port(), kTarget);
  EXPECT_FALSE(up.ok);
  EXPECT_EQ(up.status, 401);
  auto j = nlohmann::json::parse(up.body, nullptr, false);
  EXPECT_EQ(j.value("errCode", 0), 1501);
}

TEST_F(WssTest, TimingLogGivesTheGapsBetweenAttempts) {
  wss_->ScriptHandshakes({HandshakeStep::Refuse(503, 1200, "busy"), HandshakeStep::Refuse(503, 1200, "busy")});
  for (int i = 0; i < 3; ++i) {
    WsTestClient c(pki_);
    // The result is ignored on purpose: the first two attempts are refused by the script and the
    // third is accepted.
    c.Connect(wss_->port(), kTarget);
  }
  ASSERT_TRUE(wss_->log().WaitForHandshakes(3));
  auto attempts = wss_->log().Events(WssEvent::Attempt);
  ASSERT_EQ(attempts.size(), 3u);
  for (size_t i = 1; i < attempts.size(); ++i) {
    EXPECT_GE(attempts[i].at - attempts[i - 1].at, std::chrono::steady_clock::duration::zero());
    // Connection numbers rise strictly, so they confirm the order even where two timestamps are
    // equal.
    EXPECT_GT(attempts[i].conn, attempts[i - 1].conn);
  }
  EXPECT_TRUE(wss_->log().WaitForEvents(WssEvent::Refused, 2));
  EXPECT_EQ(wss_->log().Events(WssEvent::Upgraded).size(), 1u);
}

}  // namespace
}  // namespace pc::devnode_test
