// The host's node search against the development node's node-search service: the asked id, the
// answer's addresses, the stored node list and selection, and every failure of the table.
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "compat/discovery/client.h"
#include "compat/session/node_records.h"
#include "engine_fake.h"
#include "export/api_impl/core/node/node_list.h"
#include "export/api_impl/core/ops/node_search.h"
#include "listener_fakes.h"
#include "pkg/i18n/i18n.h"
#include "tools/devnode/dev_node.h"

namespace pc::testing {
namespace {

namespace ops = api_impl::core_ops;
using NodeJson = nlohmann::ordered_json;
using listener_test::MakeCore;

using test_support::Answer;
using test_support::AnswerRecorder;

// Each test runs a real search through a discovery client that talks to its own running node. The
// client is handed to the operation as a raw pointer through SetNodeSearchClient, so it is
// process-wide state that SetUp installs and TearDown must take back.
class NodeSearchTest : public CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    i18n::SetCurrentLanguage("en-US");
    std::string err;
    ASSERT_TRUE(node_.Start(&err)) << err;
    discovery::ClientOptions o;
    // The settings are a callable that captures the fixture and reads the node's address and
    // secret when it is called. Start has to run first, and both the fixture and node_ must
    // outlive the client.
    o.config = [this] { return config::DiscoveryCfg{node_.discovery().url(), node_.pki().discovery_secret, ""}; };
    o.trust_pem = node_.pki().ca_pem;
    client_ = std::make_unique<discovery::Client>(std::move(o));
    ops::SetNodeSearchClient(client_.get());
  }
  // The pointer is cleared before anything is stopped, because client_ is destroyed with the
  // fixture right after this and the operation would otherwise keep a dangling pointer into the
  // next test.
  void TearDown() override {
    ops::SetNodeSearchClient(nullptr);
    node_.Stop();
    CoreEnvTest::TearDown();
  }

  // Turns the callback-style search into a blocking call: the recorder is shared with the
  // operation, and Wait hands back the answer it received. A search that never answers therefore
  // shows up here.
  Answer Search(const api_impl::core::CorePtr& core, const std::string& params) {
    auto cb = std::make_shared<AnswerRecorder>();
    ops::SearchNodeById(core.get(), params, "t-search", cb);
    return cb->Wait();
  }
  // Answers every /discovery request with `status` and `body`.
  void AnswerWith(int status, std::string body) {
    // Status and body are captured by value because the handler runs after AnswerWith has
    // returned. The failure table calls this once per row and relies on a later registration
    // taking over from the earlier one.
    node_.discovery().routes().Handle("GET", "/discovery", [status, body](const devnode::NodeRequest&) {
      return devnode::NodeResponse::Json(status, body);
    });
  }
  // Wraps a node record in the success envelope, code 0, so that a test can vary the record alone.
  std::string NodeData(const NodeJson& data) { return R"({"code":0,"message":"ok","data":)" + data.dump() + "}"; }
  std::string LastQuery() {
    auto reqs = node_.discovery().log().Snapshot();
    return reqs.empty() ? std::string() : reqs.back().query;
  }

  // Members are destroyed in reverse order, so client_, whose settings callable reads node_, goes
  // before node_. Keep this order.
  devnode::DevNode node_;
  std::unique_ptr<discovery::Client> client_;
};

TEST_F(NodeSearchTest, AFoundNodeIsAppliedStoredAndSelected) {
  auto core = MakeCore("", "", false);
  // The id is trimmed and lowercased before it is sent: "  DeV " reaches the service as
  // nodeId=dev, and the same form is used for the answer, the selection and the stored record.
  auto found = Search(core, R"({"nodeId":"  DeV "})");
  ASSERT_EQ(found.code, 0) << found.strCode << " " << found.message;
  EXPECT_NE(LastQuery().find("nodeId=dev"), std::string::npos) << LastQuery();
  const NodeJson answer = NodeJson::parse(found.data);
  EXPECT_EQ(answer["nodeId"], "dev");
  EXPECT_EQ(answer["status"], 1);

  // One successful search must show in four places: the instance's endpoints, its selected node,
  // the stored record and the front of the node list.
  const auto ep = core->Inst()->getEndpoints();
  EXPECT_EQ(ep.PlatformAPI, node_.platform().url());
  EXPECT_EQ(ep.IMAPI, node_.messaging().url());
  EXPECT_EQ(ep.IMWS, node_.wss().url());
  EXPECT_EQ(core->Inst()->selectNodeId(), "dev");
  auto stored = session::LoadNode("dev");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["platformApiAddr"], node_.platform().url());
  auto listed = api_impl::node::listNodes();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(session::NodeIdOf(listed.front()), "dev");
}

TEST_F(NodeSearchTest, TheAnswersNodeIdNeverWinsAndAStatusOfZeroBecomesOne) {
  NodeJson data = NodeJson::parse(node_.DefaultNodeJson());
  // The service claims another id and a status of 0. The answer must still carry the asked id,
  // lowercased from "MyNode" to "mynode", and a status of 1.
  data["nodeId"] = "Someone-Else";
  data["status"] = 0;
  AnswerWith(200, NodeData(data));
  auto core = MakeCore("", "", false);
  auto found = Search(core, R"({"nodeId":"MyNode"})");
  ASSERT_EQ(found.code, 0) << found.strCode;
  EXPECT_EQ(NodeJson::parse(found.data)["nodeId"], "mynode");
  EXPECT_EQ(NodeJson::parse(found.data)["status"], 1);
}

TEST_F(NodeSearchTest, AddressesComeFromTheAddressRecordWhenTheAnswerNamesNone) {
  const std::string httpAdr = "http://" + node_.platform().url().substr(8) + "/some/path";
  // Only the platform and realtime lists are given. With no messaging address to use, IMAPI must
  // fall back to the platform address.
  NodeJson data = {{"netInfo",
             {{"platform", NodeJson::array({{{"adr", httpAdr}}})},
              {"realtime", NodeJson::array({{{"adr", "ws://127.0.0.1:9/rt"}}})}}}};
  AnswerWith(200, NodeData(data));
  auto core = MakeCore("", "", false);
  auto found = Search(core, R"({"nodeId":"bare"})");
  ASSERT_EQ(found.code, 0) << found.strCode;
  const auto ep = core->Inst()->getEndpoints();
  EXPECT_EQ(ep.PlatformAPI, node_.platform().url());
  EXPECT_EQ(ep.IMAPI, ep.PlatformAPI);
  EXPECT_EQ(ep.IMWS.rfind("wss://127.0.0.1:9", 0), 0u) << ep.IMWS;
}

TEST_F(NodeSearchTest, SearchingAKnownNodeAgainMovesItToTheFrontOnce) {
  auto core = MakeCore("", "", false);
  NodeJson other = NodeJson::parse(node_.DefaultNodeJson());
  // Both ids serve the same record, so only the asked id can tell the two list entries apart.
  node_.discovery_service().SetNode("other", other.dump());
  ASSERT_EQ(Search(core, R"({"nodeId":"dev"})").code, 0);
  ASSERT_EQ(Search(core, R"({"nodeId":"other"})").code, 0);
  ASSERT_EQ(Search(core, R"({"nodeId":"dev"})").code, 0);
  auto listed = api_impl::node::listNodes();
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(session::NodeIdOf(listed[0]), "dev");
  EXPECT_EQ(session::NodeIdOf(listed[1]), "other");
  // Being first is not enough: a second "dev" entry further down would mean that the repeated
  // search inserted a copy instead of moving the old one.
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& n) { return session::NodeIdOf(n) == "dev"; }),
            1);
}

TEST_F(NodeSearchTest, FailuresAnswerTheirCodeAndChangeNothing) {
  NodeJson noPlatform = NodeJson::parse(node_.DefaultNodeJson());
  noPlatform["netInfo"]["platform"] = NodeJson::array();
  // Only some codes pass through. The envelope code 65537 and the HTTP statuses 403 and 429 reach
  // the caller unchanged, while envelope code 7 and unusable data become 50142, and a 502 becomes
  // 50105. The blank id is refused as an argument error although the service would answer 200.
  const struct {
    const char* name;
    int status;
    std::string body;
    const char* params;
    int32_t code;
    const char* strCode;
    const char* msg;
  } cases[] = {
      {"blank id", 200, "", R"({"nodeId":"  "})", 50110, "err_args", "Invalid parameters"},
      {"unknown node", 200, R"({"code":65537,"message":"nf","data":null})", R"({"nodeId":"x"})", 65537, "err_node_nf",
       "Node not found or offline"},
      {"other code", 200, R"({"code":7,"message":"?","data":{}})", R"({"nodeId":"x"})", 50142, "err_node_parse",
       "Invalid node configuration"},
      {"no data", 200, R"({"code":0,"message":"ok"})", R"({"nodeId":"x"})", 50142, "err_node_parse",
       "Invalid node configuration"},
      {"null data", 200, R"({"code":0,"message":"ok","data":null})", R"({"nodeId":"x"})", 50142, "err_node_parse",
       "Invalid node configuration"},
      {"data not a node", 200, R"({"code":0,"message":"ok","data":{"status":"up"}})", R"({"nodeId":"x"})", 50142,
       "err_node_parse", "Invalid node configuration"},
      {"no platform entry", 200, NodeData(noPlatform), R"({"nodeId":"x"})", 50142, "err_node_parse",
       "Invalid node configuration"},
      {"not an envelope", 200, "<html>", R"({"nodeId":"x"})", 50142, "err_node_parse", "Invalid node configuration"},
      {"forbidden", 403, "{}", R"({"nodeId":"x"})", 403, "err_disc_auth", "Node search auth failed, retry later"},
      {"rate limited", 429, "{}", R"({"nodeId":"x"})", 429, "err_disc_limit", "Too many requests, retry later"},
      {"server error", 502, "{}", R"({"nodeId":"x"})", 50105, "NET_TRANSPORT", "Network error, please retry"},
  };
  auto core = MakeCore("", "", false);
  // The count is taken before the first case and compared after each one, so the test doesn't
  // depend on how many nodes are listed at the start.
  const size_t known = api_impl::node::listNodes().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.status, c.body);
    auto failed = Search(core, c.params);
    EXPECT_EQ(failed.code, c.code);
    EXPECT_EQ(failed.strCode, c.strCode);
    EXPECT_EQ(failed.message, c.msg);
    // All rows share one core and none succeeds, so its endpoints and selection must still be
    // empty after every row. A failure that applied part of an answer would show here.
    EXPECT_TRUE(core->Inst()->getEndpoints().PlatformAPI.empty());
    EXPECT_TRUE(core->Inst()->selectNodeId().empty());
    EXPECT_EQ(api_impl::node::listNodes().size(), known);
    EXPECT_FALSE(session::LoadNode("x").has_value());
  }
}

TEST_F(NodeSearchTest, MissingSettingsAndAnUnreachableServiceAreTheirOwnFailures) {
  auto core = MakeCore("", "", false);
  const size_t known = api_impl::node::listNodes().size();
  discovery::ClientOptions none;
  none.config = [] { return config::DiscoveryCfg{}; };
  // This client lives on the stack, so the installed pointer must be switched back to client_
  // before the test returns. Its empty settings give the same 403 err_disc_auth as a refusal by
  // the service.
  discovery::Client unconfigured(std::move(none));
  ops::SetNodeSearchClient(&unconfigured);
  auto noSettings = Search(core, R"({"nodeId":"dev"})");
  EXPECT_EQ(noSettings.code, 403);
  EXPECT_EQ(noSettings.strCode, "err_disc_auth");

  // The address is read while the node is still running, to be printed if the check below fails.
  // TearDown stops the node a second time, so Stop has to allow that.
  const std::string url = node_.discovery().url();
  node_.Stop();
  ops::SetNodeSearchClient(client_.get());
  auto down = Search(core, R"({"nodeId":"dev"})");
  EXPECT_EQ(down.code, 50105) << url;
  EXPECT_EQ(down.strCode, "NET_TRANSPORT");
  EXPECT_EQ(api_impl::node::listNodes().size(), known);
}

TEST_F(NodeSearchTest, NoInstanceIsRefused) {
  // A core built on a null instance has nothing to apply a node to, so the search must answer
  // 50103 through the callback rather than touch the instance.
  auto bare = std::make_shared<api_impl::core::Core>(nullptr);
  auto refused = Search(bare, R"({"nodeId":"dev"})");
  EXPECT_EQ(refused.code, 50103);
  EXPECT_EQ(refused.strCode, "err_core_not_ready");
}

}  // namespace
}  // namespace pc::testing
