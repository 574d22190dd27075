// The demo's scenario on an in-process node: its account signs in with e-mail and password and
// gets tokens the long connection takes, the token names the platform the client sent, a text to
// the peer is answered and followed by the peer's encrypted reply, and the sign-out is answered.
#include <nlohmann/json.hpp>

#include "compat/discovery/client.h"
#include "compat/platform/platform_id.h"
#include "devnode_fixture.h"
#include "node_clients.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/msg/msg.h"
#include "tools/devnode/scenario.h"
#include "tools/text/text.h"

namespace pc::devnode_test {
namespace {

using devnode_fixture::DevNodeTest;
using interaction::GeneralWsReq;

// Each test starts with the demo scenario applied to its node and keeps the parsed scenario, so
// accounts, peers and replies are compared with what the file says and not with copies of its
// values.
class DemoScenario : public DevNodeTest {
 protected:
  // The base set-up goes first because the scenario is applied to the node it provides. A failed
  // assertion in here keeps the test body from running.
  void SetUp() override {
    DevNodeTest::SetUp();
    auto loaded = devnode::LoadScenario(PC_DEVNODE_DEMO_SCENARIO);
    ASSERT_TRUE(loaded) << loaded.error();
    scenario_ = *loaded;
    ASSERT_TRUE(devnode::ApplyScenario(node_, scenario_));
    // The tests take front() of both lists, which is undefined on an empty one.
    ASSERT_FALSE(scenario_.accounts.empty());
    ASSERT_FALSE(scenario_.peers.empty());
  }

  // Returns the whole answer whatever its code, so refused sign-ins can be examined too. The
  // platform goes in the Pid header and not in the body.
  nlohmann::json SignIn(const std::string& email, const std::string& password, const std::string& pid = "4") {
    const std::string body = nlohmann::json{{"identityType", "email"}, {"identityKey", email}, {"password", password}}.dump();
    auto answer = HttpsPost(node_.pki(), node_.platform().port(), devnode::kLoginWithPwdRoutePath, body,
                            {{"Pid", pid}});
    // Parsing without exceptions turns a missing or broken body into a discarded value, so the
    // check below reports the status and transport error where a throw would end the test.
    auto j = nlohmann::json::parse(answer.body, nullptr, false);
    EXPECT_TRUE(j.is_object()) << answer.status << " " << answer.error;
    return j;
  }

  // The token goes into the query string as it is, without escaping.
  static std::string Target(const std::string& atk) {
    return "/?sendID=acc-demo&aid=acc-demo&atk=" + atk + "&cSendMs=1";
  }

  // Returns the serialized message that goes into a send request's data. The content leaves here
  // as plain JSON text, and client_id is what ties the answer, the peer's reply and the filed
  // message back to this send.
  static std::string SendTo(const std::string& recv, const std::string& client_id) {
    protocol::sdkws::MsgData m;
    m.SendID = "acc-demo";
    m.RecvID = recv;
    m.SessionType = 100;
    m.ContentType = 101;
    m.ClientMsgID = client_id;
    m.Content = std::string(R"({"text":"hello peer"})");
    return *protocol::Marshal(m);
  }

  devnode::Scenario scenario_;
};

TEST_F(DemoScenario, NodeSearchFindsTheScenarioNodeWithItsLoopbackAddresses) {
  discovery::ClientOptions o;
  // The configuration is a callable that reads the node's address and secret when the client
  // invokes it. It captures this, which outlives the client local to the test.
  o.config = [this] { return config::DiscoveryCfg{node_.discovery().url(), node_.pki().discovery_secret, ""}; };
  // The client has to trust the test authority to accept the node's certificate.
  o.trust_pem = node_.pki().ca_pem;
  discovery::Client client(std::move(o));
  discovery::CallCtx ctx;
  // The deadline is a point in time, so the 20 seconds start here and not when the request goes
  // out.
  ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto res = client.Get(ctx, scenario_.nodeId, "prd", "desktop", "1.0");
  ASSERT_TRUE(res) << errs::Text(res.error());
  // The HTTP status and the answer's own code are separate. Both must be good before the fields of
  // Data mean anything.
  ASSERT_EQ(res->HTTP, 200);
  ASSERT_EQ(res->Code, 0) << res->Message;
  EXPECT_EQ(res->Data["nodeId"], "devnode");
  EXPECT_EQ(res->Data["netInfo"]["platform"][0]["adr"], node_.platform().url());
  EXPECT_EQ(res->Data["netInfo"]["realtime"][0]["adr"], node_.wss().url());
  EXPECT_EQ(res->Data["imApiAddr"], node_.messaging().url());
}

TEST_F(DemoScenario, AccountSignsInOnlyWithItsPassword) {
  const auto& account = scenario_.accounts.front();
  struct Case {
    std::string email;
    std::string password;
    bool ok;
  };
  // The second row pads the e-mail with blanks and puts it in upper case, and it still signs in,
  // so the node trims and folds the address before it compares. A wrong password, an empty one and
  // an unknown address all get the same code.
  const std::vector<Case> cases = {
      {account.email, account.password, true},
      {"  " + text::ToUpperAscii(account.email) + " ", account.password, true},
      {account.email, account.password + "x", false},
      {account.email, "", false},
      {"nobody@devnode.test", account.password, false},
  };
  for (const auto& c : cases) {
    auto answer = SignIn(c.email, c.password);
    if (!c.ok) {
      EXPECT_EQ(answer["code"], devnode::kWrongPasswordCode) << c.email << " / " << c.password;
      EXPECT_FALSE(answer.contains("data"));
      continue;
    }
    ASSERT_EQ(answer["code"], 0) << answer.dump();
    const auto& data = answer["data"];
    EXPECT_EQ(data["loginAction"], "LOGIN_SUCCESS");
    EXPECT_EQ(data["account"]["accountId"], account.accountId);
    // The answer names the address as the scenario spells it, also when the client typed it in
    // another case.
    EXPECT_EQ(data["account"]["email"], account.email);
    // The issued token is the one the node now holds.
    EXPECT_EQ(data["accessToken"], node_.auth().AccessToken());
    EXPECT_NE(data["accessToken"], data["refreshToken"]);
  }
}

TEST_F(DemoScenario, TokenCarriesThePlatformTheClientSent) {
  // Each expected pair is the platform number and whether one was found. Pid "7" gives {7, true},
  // while "macOS" and an empty Pid hold no number and give {0, false}.
  for (const auto& [pid, expected] : std::vector<std::pair<std::string, std::pair<int32_t, bool>>>{
           {"4", {4, true}}, {"7", {7, true}}, {"macOS", {0, false}}, {"", {0, false}}}) {
    auto answer = SignIn(scenario_.accounts.front().email, scenario_.accounts.front().password, pid);
    ASSERT_EQ(answer["code"], 0);
    EXPECT_EQ(platform::ParseAccessTokenPlatformID(answer["data"]["accessToken"].get<std::string>()), expected)
        << "Pid " << pid;
  }
}

TEST_F(DemoScenario, LongConnectionTakesTheIssuedTokenOnly) {
  {
    // Nobody has signed in yet, so a made-up token must be refused. The scope ends this client
    // before the real connection.
    WsTestClient before(node_.pki());
    EXPECT_FALSE(before.Connect(node_.wss().port(), Target("atk-guess")).ok);
  }
  auto answer = SignIn(scenario_.accounts.front().email, scenario_.accounts.front().password);
  const std::string atk = answer["data"]["accessToken"];
  WsTestClient c(node_.pki());
  EXPECT_TRUE(c.Connect(node_.wss().port(), Target(atk)).ok);
  // The sign-out names its session by the token in the Atk header; the body is an empty object.
  auto out = HttpsPost(node_.pki(), node_.platform().port(), devnode::kLogoutRoutePath, "{}", {{"Atk", atk}});
  EXPECT_EQ(nlohmann::json::parse(out.body)["code"], 0) << out.body;
  EXPECT_EQ(node_.auth().LogoutRequests().size(), 1u);
}

TEST_F(DemoScenario, PeerAnswersASendThenRepliesEncrypted) {
  const auto& peer = scenario_.peers.front();
  auto answer = SignIn(scenario_.accounts.front().email, scenario_.accounts.front().password);
  WsTestClient c(node_.pki());
  ASSERT_TRUE(c.Connect(node_.wss().port(), Target(answer["data"]["accessToken"])).ok);

  // A send to someone else is answered and nothing follows it.
  ASSERT_TRUE(c.Send(GeneralWsReq{interaction::ReqIdSendMsg, "", "acc-demo", "op", "m_1", "main",
                                  SendTo("acc-stranger", "c-0")}));
  auto other = c.ReadResponse();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->ReqIdentifier, interaction::ReqIdSendMsg);

  ASSERT_TRUE(c.Send(GeneralWsReq{interaction::ReqIdSendMsg, "", "acc-demo", "op", "m_2", "main",
                                  SendTo(peer.userId, "c-1")}));
  // Frames are read in the order they arrive. Had the send to the stranger drawn a reply, it would
  // turn up here, and the checks for a send answer to m_2 would fail.
  auto sent = c.ReadResponse();
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->ReqIdentifier, interaction::ReqIdSendMsg);
  EXPECT_EQ(sent->ErrCode, 0);
  EXPECT_EQ(sent->MsgIncr, "m_2");
  protocol::msg::SendMsgResp resp;
  // Unmarshal returns an error, so a false result means success.
  ASSERT_FALSE(protocol::Unmarshal(sent->Data, resp));
  EXPECT_EQ(resp.ClientMsgID, "c-1");

  // The reply comes after the answer, from the peer to the sender, with the conversation's next
  // sequence, encrypted with the conversation's hash share.
  auto pushed = c.ReadResponse();
  ASSERT_TRUE(pushed);
  ASSERT_EQ(pushed->ReqIdentifier, interaction::ReqIdPushMsg);
  EXPECT_EQ(pushed->SpaceId, "main");
  protocol::sdkws::PushMessages push;
  ASSERT_FALSE(protocol::Unmarshal(pushed->Data, push));
  // The push groups its messages by conversation, and a single chat goes under the other side's
  // ID, here the peer who sent the reply.
  ASSERT_EQ(push.Msgs.count(peer.userId), 1u);
  // This takes a copy of the message, so the decryption below does not touch the push itself.
  auto msg = push.Msgs[peer.userId].Msgs->at(0);
  EXPECT_EQ(msg.SendID, peer.userId);
  EXPECT_EQ(msg.RecvID, "acc-demo");
  EXPECT_EQ(msg.SessionType, 100);
  EXPECT_EQ(msg.TSeq, 2);  // the sent message holds 1
  EXPECT_EQ(msg.Crypt, 1);
  // Decryption replaces the content in place, so the text can be parsed only after this call. The
  // share must be the one the node encrypted with, which belongs to this peer's conversation.
  ASSERT_FALSE(msgcrypt::DecryptMsgData(&msg, "demo-share-acc-peer"));
  EXPECT_EQ(nlohmann::json::parse(*msg.Content)["text"], peer.reply);
  // Two messages were sent but only one reply is recorded, and it names c-1, so c-0 to the
  // stranger drew none.
  ASSERT_EQ(node_.peers().Replies().size(), 1u);
  EXPECT_EQ(node_.peers().Replies()[0].answeredClientMsgID, "c-1");
  // The sent message and the reply share one conversation, keyed by the peer's ID, which is why
  // the reply got sequence 2.
  auto filed = node_.messaging().messages().Messages(devnode::MakeConvKey("main", 100, peer.userId));
  ASSERT_EQ(filed.size(), 2u);
  EXPECT_EQ(filed[0].ClientMsgID, "c-1");
}

TEST_F(DemoScenario, RefusedSendGetsNoReply) {
  // The scripted step takes the place of the node's usual answer to the send.
  node_.wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1302, "muted")});
  auto answer = SignIn(scenario_.accounts.front().email, scenario_.accounts.front().password);
  WsTestClient c(node_.pki());
  ASSERT_TRUE(c.Connect(node_.wss().port(), Target(answer["data"]["accessToken"])).ok);
  ASSERT_TRUE(c.Send(GeneralWsReq{interaction::ReqIdSendMsg, "", "acc-demo", "op", "m_1", "main",
                                  SendTo(scenario_.peers.front().userId, "c-1")}));
  auto sent = c.ReadResponse();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->ErrCode, 1302);
  // Asking the node's own list avoids waiting out a read's limit to learn that no push came.
  EXPECT_TRUE(node_.peers().Replies().empty());
}

}  // namespace
}  // namespace pc::devnode_test
