// A host searches a node by its identifier through the library's exports, against the development
// node's node search on the development configuration's own address: the node found, stored and
// selected, the failures answered with their codes and changing nothing, a server of a CA the
// library does not trust refused, and a sign-in that reaches the node it found.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"

namespace pc::hostsim {
namespace {

using J = nlohmann::json;

// One host per process (ctest runs each test on its own): no node stored or selected before the
// search, so only a search can make a sign-in reach the node.
class NodeSearchThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HostOptions o;
    o.seededNodeId = "";
    startError = new std::string();
    host = SignedInHost::StartOnFixedPort(o, startError).release();
  }
  static void TearDownTestSuite() {
    delete host;
    host = nullptr;
    delete startError;
    startError = nullptr;
  }
  // Checked per test: a failure in the suite's set-up would only skip the tests. The fixed port
  // can be taken by a development node outside this test run.
  void SetUp() override { ASSERT_EQ(*startError, "") << "port " << kNodeSearchPort; }

  static devnode::DevNode& node() { return host->node(); }

  // The one answer of an asynchronous export.
  static Envelope Call(const std::string& name, const std::string& params, const std::string& tId = "t-call") {
    auto r = host->lib().CallAsync(name, params.c_str(), host->Ctx(tId).c_str());
    EXPECT_EQ(r.envelopes.size(), 1u) << name << " returned " << r.returned;
    return r.envelopes.empty() ? Envelope{} : r.envelopes.front();
  }
  static Envelope Search(const std::string& nodeId) { return Call("SearchNodeById", J{{"nodeId", nodeId}}.dump()); }

  // The stored node ids, newest first.
  static std::vector<std::string> ListedNodeIds() {
    const Envelope listed = Call("GetNodeList", "{}");
    std::vector<std::string> ids;
    const J nodes = J::parse(listed.data(), nullptr, false);
    if (!nodes.is_array()) {
      ADD_FAILURE() << listed.text;
      return ids;
    }
    for (const auto& n : nodes) ids.push_back(n.value("nodeId", ""));
    return ids;
  }
  // The node the calling core has selected.
  static std::string SelectedNodeId() {
    const J answer = J::parse(Call("GetConvFolderList", "{}").data(), nullptr, false);
    return answer.is_object() ? answer.value("nodeId", "") : "<no answer>";
  }

  static std::string NodeData(const J& data) { return J{{"code", 0}, {"message", "ok"}, {"data", data}}.dump(); }
  // Answers every node search with `status` and `body`.
  static void AnswerWith(int status, std::string body) {
    node().discovery().routes().Handle("GET", "/discovery", [status, body](const devnode::NodeRequest&) {
      return devnode::NodeResponse::Json(status, body);
    });
  }

  static SignedInHost* host;
  static std::string* startError;
};
SignedInHost* NodeSearchThroughTheLibrary::host = nullptr;
std::string* NodeSearchThroughTheLibrary::startError = nullptr;

TEST_F(NodeSearchThroughTheLibrary, AFoundNodeIsSelectedAndASignInReachesIt) {
  // Nothing found yet: the sign-in has no node to go to.
  EXPECT_NE(host->SignIn("acc-before"), "");
  EXPECT_EQ(node().auth().LoginRequests().size(), 0u);

  // The answer's own id and a status of 0 never reach the host.
  J record = J::parse(node().DefaultNodeJson());
  record["nodeId"] = "Someone-Else";
  record["status"] = 0;
  node().discovery_service().SetNode("dev", record.dump());
  const Envelope found = Search("  DeV ");
  ASSERT_EQ(found.code(), 0) << found.text;
  const J answer = J::parse(found.data());
  EXPECT_EQ(answer["nodeId"], "dev");
  EXPECT_EQ(answer["status"], 1);
  EXPECT_EQ(answer["platformApiAddr"], node().platform().url());
  EXPECT_EQ(answer["imApiAddr"], node().messaging().url());
  EXPECT_EQ(answer["imWsAddr"], node().wss().url());

  // The signed request carried the trimmed lower-case id and the host's settings.
  std::vector<devnode::NodeRequest> asked;
  for (auto& r : node().discovery().log().Snapshot()) {
    if (r.path == "/discovery") asked.push_back(std::move(r));
  }
  ASSERT_EQ(asked.size(), 1u);
  const auto pairs = asked.front().QueryPairs();
  const std::map<std::string, std::string> query(pairs.begin(), pairs.end());
  EXPECT_EQ(query, (std::map<std::string, std::string>{
                       {"nodeId", "dev"}, {"product", "prd"}, {"deviceType", "desktop"}, {"ver", "1.0"}}));

  EXPECT_EQ(ListedNodeIds(), std::vector<std::string>{"dev"});
  EXPECT_EQ(SelectedNodeId(), "dev");

  // The node found is where the sign-in goes: the node's platform and long connection.
  const std::string signedIn = host->SignIn("acc-found");
  ASSERT_EQ(signedIn, "") << signedIn;
  ASSERT_EQ(node().auth().LoginRequests().size(), 1u);
  EXPECT_GE(node().wss().log().Handshakes().size(), 1u);
  EXPECT_EQ(host->SignOut(), "");
}

TEST_F(NodeSearchThroughTheLibrary, SearchingAKnownNodeAgainMovesItToTheFrontOnce) {
  node().discovery_service().SetNode("other", node().DefaultNodeJson());
  for (const char* id : {"dev", "other", "dev"}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(Search(id).code(), 0);
  }
  EXPECT_EQ(ListedNodeIds(), (std::vector<std::string>{"dev", "other"}));
  EXPECT_EQ(SelectedNodeId(), "dev");
}

TEST_F(NodeSearchThroughTheLibrary, AddressesResolvedFromTheAnswerReachTheHost) {
  const std::string hostPort = node().platform().url().substr(std::string("https://").size());
  J payloadWins = J::parse(node().DefaultNodeJson());
  payloadWins["payload"] = {{"platformApiAddr", "https://127.0.0.1:9/"}};
  const struct {
    const char* name;
    J data;
    std::string platform, imApi, imWsPrefix;
  } cases[] = {
      {"address record only: https forced, path dropped, IM API from the platform, wss forced",
       {{"netInfo",
         {{"platform", J::array({{{"adr", "http://" + hostPort + "/some/path"}}})},
          {"realtime", J::array({{{"adr", "ws://127.0.0.1:9/rt"}}})}}}},
       node().platform().url(), node().platform().url(), "wss://127.0.0.1:9"},
      {"payload keys win over the answer's", payloadWins, "https://127.0.0.1:9", node().messaging().url(),
       node().wss().url()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(200, NodeData(c.data));
    const Envelope found = Search("addr");
    ASSERT_EQ(found.code(), 0) << found.text;
    const J answer = J::parse(found.data());
    EXPECT_EQ(answer["platformApiAddr"], c.platform);
    EXPECT_EQ(answer["imApiAddr"], c.imApi);
    EXPECT_EQ(answer.value("imWsAddr", "").rfind(c.imWsPrefix, 0), 0u) << answer.dump();
  }
}

TEST_F(NodeSearchThroughTheLibrary, FailuresAnswerTheirCodeAndChangeNothing) {
  J noPlatform = J::parse(node().DefaultNodeJson());
  noPlatform["netInfo"]["platform"] = J::array();  // platformApiAddr alone does not make a node
  const struct {
    const char* name;
    int status;
    std::string body;
    const char* nodeId;
    int64_t code;
    const char* strCode;
    const char* message;
  } cases[] = {
      {"blank id", 200, "", "  ", 50110, "err_args", "Invalid parameters"},
      {"unknown node", 200, R"({"code":65537,"message":"nf","data":null})", "x", 65537, "err_node_nf",
       "Node not found or offline"},
      {"other code", 200, R"({"code":7,"message":"?","data":{}})", "x", 50142, "err_node_parse",
       "Invalid node configuration"},
      {"no data", 200, R"({"code":0,"message":"ok"})", "x", 50142, "err_node_parse", "Invalid node configuration"},
      {"null data", 200, R"({"code":0,"message":"ok","data":null})", "x", 50142, "err_node_parse",
       "Invalid node configuration"},
      {"data not a node", 200, R"({"code":0,"message":"ok","data":{"status":"up"}})", "x", 50142, "err_node_parse",
       "Invalid node configuration"},
      {"addresses but no platform entry", 200, NodeData(noPlatform), "x", 50142, "err_node_parse",
       "Invalid node configuration"},
      {"not an envelope", 200, "<html>", "x", 50142, "err_node_parse", "Invalid node configuration"},
      {"forbidden", 403, "{}", "x", 403, "err_disc_auth", "Node search auth failed, retry later"},
      {"rate limited", 429, "{}", "x", 429, "err_disc_limit", "Too many requests, retry later"},
      {"server error", 502, "{}", "x", 50105, "NET_TRANSPORT", "Network error, please retry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.status, c.body);
    const Envelope failed = Search(c.nodeId);
    EXPECT_EQ(failed.code(), c.code) << failed.text;
    EXPECT_EQ(failed.strCode(), c.strCode);
    EXPECT_EQ(failed.message(), c.message);
    EXPECT_EQ(ListedNodeIds(), std::vector<std::string>{});
    EXPECT_EQ(SelectedNodeId(), "");
  }

  // The node search unreachable.
  node().discovery().Stop();
  const Envelope down = Search("dev");
  EXPECT_EQ(down.code(), 50105) << down.text;
  EXPECT_EQ(down.strCode(), "NET_TRANSPORT");
  EXPECT_EQ(ListedNodeIds(), std::vector<std::string>{});
  EXPECT_EQ(SelectedNodeId(), "");
}

// The development build trusts the development CA besides the system store, and nothing else: a
// server on the node-search address with a certificate of another CA is refused before any request.
TEST_F(NodeSearchThroughTheLibrary, AServerOfAnotherCAIsRefused) {
  node().discovery().Stop();
  devnode::ListenerConfig config;
  config.server_cert_pem = node().pki().other_server_cert_pem;
  config.server_key_pem = node().pki().other_server_key_pem;
  config.port = kNodeSearchPort;
  devnode::Listener other(std::move(config));
  std::string err;
  ASSERT_TRUE(other.Start(&err)) << err;
  other.routes().Handle("GET", "/discovery", [record = node().DefaultNodeJson()](const devnode::NodeRequest&) {
    return devnode::NodeResponse::Json(200, NodeData(J::parse(record)));
  });

  const Envelope refused = Search("dev");
  EXPECT_EQ(refused.code(), 50105) << refused.text;
  EXPECT_EQ(refused.strCode(), "NET_TRANSPORT");
  EXPECT_GE(other.AcceptedConnections(), 1u);  // reached, then refused in the handshake
  EXPECT_EQ(other.log().Count(), 0u);
  EXPECT_EQ(ListedNodeIds(), std::vector<std::string>{});
  other.Stop();
}

}  // namespace
}  // namespace pc::hostsim
