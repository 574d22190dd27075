/*
 * Runs the whole development node, first in the test process and then as a separate program, and
 * checks that its services work on the same state. Tokens issued by the platform routes decide who
 * may open the long connection, and messages that enter by a send or a scenario come back through
 * both pull routes. Small builders make the requests, with u1 as the user and u2 as the other
 * side. The last test starts the program, reads one line of addresses from its output and talks to
 * it only through the ports named there.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "devnode_fixture.h"
#include "node_clients.h"
#include "pkg/api/records.h"
#include "pkg/api/routes.h"
#include "protocol/msg/msg.h"
#include "tools/devnode/scenario.h"

namespace pc::devnode_test {
namespace {

using devnode_fixture::DevNodeTest;
using interaction::GeneralWsReq;

std::string Target(const std::string& atk) { return "/?sendID=u1&aid=u1&atk=" + atk + "&cSendMs=1"; }

// The serialized message for a send request. Only the client ID varies, so a pulled message can be
// matched to its send.
std::string SendBody(const std::string& client_id) {
  protocol::sdkws::MsgData m;
  m.SendID = "u1";
  m.RecvID = "u2";
  m.SessionType = 100;
  m.ContentType = 101;
  m.ClientMsgID = client_id;
  m.Content = std::string(R"({"text":"from u1"})");
  return *protocol::Marshal(m);
}

// A pull of the chat with u2 as JSON. The 20 wanted messages are more than any test here files, so
// one page holds the whole chat.
std::string PullBody(int64_t start, const std::string& direction) {
  return jsonx::Write(api::PullMsgResultReq{
      .spaceId = "main", .convId = "u2", .convType = 100, .wantUi = 20, .startSeq = start, .direction = direction});
}

// Takes the digits after the last colon, so the colon of the scheme does no harm: a URL ending in
// ":8443" gives 8443.
unsigned short PortOf(const std::string& url) {
  return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
}

TEST_F(DevNodeTest, OneNodeServesEveryServiceAndItsRecordNamesThem) {
  auto rec = nlohmann::json::parse(node_.DefaultNodeJson());
  EXPECT_EQ(rec["platformApiAddr"], node_.platform().url());
  EXPECT_EQ(rec["imApiAddr"], node_.messaging().url());
  EXPECT_EQ(rec["imWsAddr"], node_.wss().url());
  EXPECT_EQ(rec["netInfo"]["realtime"][0]["adr"], node_.wss().url());
  EXPECT_EQ(rec["netInfo"]["platform"][0]["adr"], node_.platform().url());
  // A set drops duplicates, so a size of 4 means that no two services share a port.
  std::set<unsigned short> ports = {node_.platform().port(), node_.discovery().port(),
                                    node_.messaging().listener().port(), node_.wss().port()};
  EXPECT_EQ(ports.size(), 4u);

  // The platform listener carries the node's token routes; the messaging API its own routes.
  node_.auth().SetTokens("atk-0", "rtk-0");
  auto refreshed =
      HttpsPost(node_.pki(), node_.platform().port(), devnode::kRefreshRoutePath, R"({"refreshToken":"rtk-0"})");
  EXPECT_EQ(nlohmann::json::parse(refreshed.body)["code"], 0) << refreshed.body;
  EXPECT_EQ(node_.auth().Count("POST", devnode::kRefreshRoutePath), 1u);
  auto pulled = HttpsPost(node_.pki(), node_.messaging().listener().port(), std::string(api::PullMsgResult.Route()),
                          PullBody(0, "older"));
  EXPECT_EQ(pulled.status, 200);
  WsTestClient c(node_.pki());
  // Any token gets through here because this test never calls RequireWssToken.
  EXPECT_TRUE(c.Connect(node_.wss().port(), Target("any")).ok);
}

TEST_F(DevNodeTest, LongConnectionTakesOnlyTheTokenTheRoutesHold) {
  node_.auth().SetTokens("atk-old", "rtk-old");
  // From here on the connection's token is compared with the one the routes hold.
  node_.RequireWssToken(true);
  {
    WsTestClient c(node_.pki());
    EXPECT_TRUE(c.Connect(node_.wss().port(), Target("atk-old")).ok);
  }
  // A refresh issues a new pair: the old token is refused from then on.
  auto refreshed =
      HttpsPost(node_.pki(), node_.platform().port(), devnode::kRefreshRoutePath, R"({"refreshToken":"rtk-old"})");
  const std::string fresh = nlohmann::json::parse(refreshed.body)["data"]["accessToken"];
  ASSERT_EQ(fresh, node_.auth().AccessToken());
  {
    WsTestClient c(node_.pki());
    auto up = c.Connect(node_.wss().port(), Target("atk-old"));
    EXPECT_FALSE(up.ok);
    // The refusal comes as the HTTP answer to the upgrade, with an error code in its body, so no
    // WebSocket is opened that would have to be closed again.
    EXPECT_EQ(nlohmann::json::parse(up.body)["errCode"], 1501);
  }
  WsTestClient c(node_.pki());
  EXPECT_TRUE(c.Connect(node_.wss().port(), Target(fresh)).ok);
}

TEST_F(DevNodeTest, SendShowsUpInLaterPullsOverBothRoutes) {
  WsTestClient c(node_.pki());
  ASSERT_TRUE(c.Connect(node_.wss().port(), Target("t")).ok);
  ASSERT_TRUE(c.Send(GeneralWsReq{interaction::ReqIdSendMsg, "", "u1", "op", "u1_1", "main", SendBody("c-1")}));
  auto sent = c.ReadResponse();
  ASSERT_TRUE(sent);
  // The send answer carries the ID the server gave the message, which the pulled copy must repeat.
  protocol::msg::SendMsgResp resp;
  ASSERT_FALSE(protocol::Unmarshal(sent->Data, resp));

  // Reading newer messages from 0 starts before the first sequence, which is 1, so the page begins
  // with the oldest message.
  auto http = HttpsPost(node_.pki(), node_.messaging().listener().port(), std::string(api::PullMsgResult.Route()),
                        PullBody(0, "newer"));
  auto env = nlohmann::json::parse(http.body);
  ASSERT_EQ(env["errCode"], 0);
  ASSERT_EQ(env["data"]["msgs"].size(), 1u);
  EXPECT_EQ(env["data"]["msgs"][0]["clientMsgID"], "c-1");
  EXPECT_EQ(env["data"]["msgs"][0]["serverMsgID"], resp.ServerMsgID);
  EXPECT_EQ(env["data"]["msgs"][0]["tSeq"], 1);

  // The long connection's pull answers the very page of the HTTP route, also while that fails.
  ASSERT_TRUE(c.Send(GeneralWsReq{interaction::ReqIdPullMsg, "", "u1", "op", "u1_2", "main", PullBody(0, "newer")}));
  auto ws_page = c.ReadResponse();
  ASSERT_TRUE(ws_page);
  EXPECT_EQ(ws_page->ErrCode, 0);
  // The data of a pull answer is JSON text, while the data of a send answer is a serialized
  // message.
  EXPECT_EQ(nlohmann::json::parse(ws_page->Data), env["data"]);
  node_.messaging().messages().SetPullMode({.http_failure = true});
  EXPECT_EQ(HttpsPost(node_.pki(), node_.messaging().listener().port(), std::string(api::PullMsgResult.Route()),
                      PullBody(0, "newer"))
                .status,
            500);
  ASSERT_TRUE(c.Send(GeneralWsReq{interaction::ReqIdPullMsg, "", "u1", "op", "u1_3", "main", PullBody(0, "newer")}));
  auto fallback = c.ReadResponse();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(nlohmann::json::parse(fallback->Data), env["data"]);
}

// One scenario with each part the tests look at: a required token, three messages without sequence
// numbers, one push and one scripted send error. The second message has only a status, to show
// that an entry without content still takes its place.
constexpr const char* kScenario = R"({
  "nodeId": "demo",
  "accounts": [{"userId": "u1", "accessToken": "atk-demo", "refreshToken": "rtk-demo"}],
  "requireWssToken": true,
  "conversations": [{"convId": "u2", "convType": 100,
                     "messages": [{"content": {"text": "first"}}, {"status": 4}, {"content": {"text": "third"}}]}],
  "details": [{"conv": {"spaceId": "main", "convId": "u2", "convType": 100, "showName": "Two", "hashShare": "hs"}},
              {"conv": {"spaceId": "main", "convId": "g1", "convType": 101}, "mode": "error", "errCode": 1201}],
  "pushes": [{"push": {"operationID": "scn", "msgs": [{"convId": "u2", "content": {"text": "pushed"}}]}}],
  "sendReplies": [{"errCode": 1302, "errMsg": "muted"}]
})";

TEST_F(DevNodeTest, ScenarioSetsUpTheNode) {
  auto scenario = devnode::ParseScenario(kScenario);
  ASSERT_TRUE(scenario) << scenario.error();
  ASSERT_TRUE(devnode::ApplyScenario(node_, *scenario));
  EXPECT_EQ(node_.auth().AccessToken(), "atk-demo");
  auto filed = node_.messaging().messages().Messages(devnode::MakeConvKey("main", 100, "u2"));
  ASSERT_EQ(filed.size(), 3u);
  // Sequences follow the order in the file, starting at 1, so the second entry gets 2.
  EXPECT_EQ(filed[1].TSeq, 2);
  EXPECT_EQ(filed[1].Status, 4);
  // The blank after the colon is kept: the content is filed as the scenario spells it and not
  // written anew from parsed JSON.
  EXPECT_EQ(*filed[2].Content, R"({"text": "third"})");

  WsTestClient c(node_.pki());
  EXPECT_FALSE(c.Connect(node_.wss().port(), Target("atk-other")).ok);
  ASSERT_TRUE(c.Connect(node_.wss().port(), Target("atk-demo")).ok);
  // Pushes are a step apart from applying the scenario. They are scheduled once the client is
  // connected, so that there is a connection to receive them.
  ASSERT_TRUE(devnode::SchedulePushes(node_, *scenario));
  auto push = c.ReadResponse();
  ASSERT_TRUE(push);
  EXPECT_EQ(push->OperationID, "scn");
  ASSERT_TRUE(c.Send(GeneralWsReq{interaction::ReqIdSendMsg, "", "u1", "op", "u1_1", "main", SendBody("c-9")}));
  auto reply = c.ReadResponse();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ErrCode, 1302);

  // An unknown mode is still well-formed JSON, so it passes parsing and fails on applying. Broken
  // JSON already fails in the parser.
  auto odd_mode = devnode::ParseScenario(R"({"details":[{"conv":{},"mode":"sometimes"}]})");
  ASSERT_TRUE(odd_mode);
  EXPECT_FALSE(devnode::ApplyScenario(node_, *odd_mode));
  EXPECT_FALSE(devnode::ParseScenario("{not json"));
}

// The program, started as the demo starts it: every address on one line, the scenario applied.
TEST(DevNodeProgram, StartsFromAScenarioFileAndPrintsEveryAddress) {
  devnode::TestPki pki;
  // The clients below need certificates that match those of the spawned program.
  devnode_fixture::LoadPki(&pki);
  const std::string path = ::testing::TempDir() + "/devnode_scenario.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program starts.
  std::ofstream(path) << kScenario;

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe. The read end stays with the
  // test, so the child closes its copy.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = PC_DEVNODE_PROGRAM;
  // The argument list must end with a null pointer, and its strings have to live until the spawn
  // call returns.
  std::vector<char*> argv = {program.data(), const_cast<char*>("--scenario"), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The test gives up its own write end. While it stayed open, a program that died early would not
  // show as end of file on the read end.
  close(out[1]);
  // Stopped however the test ends; a clean stop on SIGTERM exits with 0.
  int exit_status = -1;
  // Asks the program to stop, waits until it is gone, so no zombie stays behind, and then closes
  // the read end. The status is written only after a normal exit; a program killed by a signal
  // leaves it at -1.
  struct Stopper {
    pid_t pid;
    int fd;
    int* status;
    ~Stopper() {
      kill(pid, SIGTERM);
      int st = 0;
      if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) *status = WEXITSTATUS(st);
      close(fd);
    }
  };
  // Declared after exit_status, which its destructor writes to, so the variable is still alive
  // when the stop runs on an early return.
  std::unique_ptr<Stopper> stopper(new Stopper{pid, out[0], &exit_status});

  std::string line;
  pollfd p{out[0], POLLIN, 0};
  // The line may arrive in pieces, so reading goes on until a newline is seen. The 20 seconds
  // apply to each wait and not to the whole loop, and a read of zero or less means the output
  // ended.
  while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  auto addrs = nlohmann::json::parse(line, nullptr, false);
  ASSERT_TRUE(addrs.is_object()) << line;
  for (const char* key : {"platform", "discovery", "messaging", "wss"}) {
    EXPECT_TRUE(addrs.contains(key)) << key;
  }
  EXPECT_EQ(addrs["nodeId"], "demo");
  EXPECT_EQ(line.find("atk-demo"), std::string::npos) << "no token in what it prints";

  // All three scenario messages are on the page, the one with status 4 included.
  auto page = HttpsPost(pki, PortOf(addrs["messaging"]), std::string(api::PullMsgResult.Route()), PullBody(0, "newer"));
  EXPECT_EQ(nlohmann::json::parse(page.body)["data"]["msgs"].size(), 3u) << page.body;
  WsTestClient c(pki);
  ASSERT_TRUE(c.Connect(PortOf(addrs["wss"]), Target("atk-demo")).ok);
  // Nothing in this test schedules the push; the program does that from its scenario.
  auto push = c.ReadResponse();
  ASSERT_TRUE(push);
  EXPECT_EQ(push->ReqIdentifier, interaction::ReqIdPushMsg);

  // Stops the program now rather than at the end of the scope, so its exit status is known for the
  // check below.
  stopper.reset();
  EXPECT_EQ(exit_status, 0);
}

}  // namespace
}  // namespace pc::devnode_test
