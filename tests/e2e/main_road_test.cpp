// The main road end to end through the loaded library, as a host application drives it, against a
// development node in this process: start-up, sign-in, the long connection, sign-out, and what is
// left behind on disk and in the process afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>


#include "compat/session/keys.h"
#include "e2e_support.h"
#include "host_run.h"
#include "signed_in_host.h"
#include "node_setup.h"
#include "internal/interaction/ws_envelope.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/msg/msg.h"
#include "tools/devnode/dev_node.h"

namespace pc::e2e {
namespace {

namespace fs = std::filesystem;

// The road runs on the shared signed-in host, started without a node record: the host finds the
// node by the node search and signs in with the scenario's password.
class MainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::HostOptions options;
    options.nodeSearchOnFixedPort = true;
    options.seededNodeId = "";
    host = std::make_unique<hostsim::SignedInHost>(options);
    ASSERT_EQ(host->Start(), "");
    std::string err;
    ASSERT_TRUE(PrepareNode(host->node(), &err)) << err;
  }

  // An event's payload as JSON (discarded when it is not JSON).
  static nlohmann::json Payload(const hostsim::Envelope& e) { return nlohmann::json::parse(e.data(), nullptr, false); }
  // The first event of `name` whose payload satisfies `pred`, waited for.
  std::optional<nlohmann::json> WaitForPayload(const std::string& name,
                                               const std::function<bool(const nlohmann::json&)>& pred) {
    auto e = host->WaitForEventWhere(name, [&](const hostsim::Envelope& env) { return pred(Payload(env)); });
    if (!e) return std::nullopt;
    return Payload(*e);
  }
  // The payloads of the events of one name, for failure messages.
  std::string Describe(const std::string& name) const {
    std::string out;
    for (const auto& e : host->Events(name)) out += "\n  " + e.data();
    return out.empty() ? std::string("none") : out;
  }
  hostsim::CallResult Call(const std::string& name, const std::string& params, const std::string& tId) {
    return host->lib().CallAsync(name, params.c_str(), host->Ctx(tId).c_str());
  }

  // The host stays to the process's end: the library may still deliver an event to its recorder
  // after the test. Only the node is stopped, and the base directory removed when all passed.
  void TearDown() override {
    if (!host) return;
    host->node().Stop();
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(host->baseDir(), ignored);
    static auto* kept = new std::vector<hostsim::SignedInHost*>();
    kept->push_back(host.release());
  }

  std::unique_ptr<hostsim::SignedInHost> host;
};

// The 1001 bodies the node received, in arrival order.
std::vector<protocol::sdkws::MsgData> SentBodies(devnode::DevNode& node) {
  std::vector<protocol::sdkws::MsgData> out;
  for (const auto& f : node.wss().log().Frames()) {
    if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg) continue;
    protocol::sdkws::MsgData m;
    if (protocol::Unmarshal(f.req->Data, m) == nullptr) out.push_back(std::move(m));
  }
  return out;
}

bool ListHasConversation(const nlohmann::json& payload, const std::string& convId) {
  if (!payload.is_object() || !payload.contains("convList") || !payload["convList"].is_array()) return false;
  for (const auto& item : payload["convList"]) {
    if (item.is_object() && item.value("convId", std::string()) == convId) return true;
  }
  return false;
}

// Whether a node record carries a sign-in prefill, or the account's saved password anywhere.
bool CarriesPrefill(const std::string& text, const std::string& password) {
  return text.find("recentLoginedAccounts") != std::string::npos || text.find(password) != std::string::npos;
}

TEST_F(MainRoad, SignInSendReceiveSignOutAndLeaveNothingBehind) {
  const Demo& demo = DemoScenario();
  devnode::DevNode& node = host->node();
  const fs::path base = host->baseDir();

  // Start-up in host order, in a fresh base directory (done by the host's Start).
  const auto sdk = nlohmann::json::parse(host->initSdkAnswer(), nullptr, false);
  ASSERT_TRUE(sdk.is_object()) << host->initSdkAnswer();
  EXPECT_EQ(sdk.size(), 3u) << sdk.dump();
  EXPECT_EQ(sdk.value("ok", false), true) << sdk.dump();
  EXPECT_EQ(sdk.value("multiOpenBlocked", true), false) << sdk.dump();
  const std::string corePtr = sdk.value("corePtr", "");
  ASSERT_TRUE(IsCorePointerText(corePtr)) << sdk.dump();
  ASSERT_EQ(host->corePtr(), corePtr) << "the host's calls name another core than InitSdk gave";

  // The node search finds the node on the development configuration's port.
  auto search = Call("SearchNodeById", nlohmann::json{{"nodeId", demo.nodeId}}.dump(), "e2e-search");
  ASSERT_EQ(search.envelopes.size(), 1u) << search.returned;
  ASSERT_EQ(search.only().code(), 0) << search.only().text;
  const auto found = nlohmann::json::parse(search.only().data(), nullptr, false);
  ASSERT_TRUE(found.is_object()) << search.only().text;
  EXPECT_EQ(found.value("nodeId", ""), demo.nodeId);
  EXPECT_EQ(found.value("platformApiAddr", ""), node.platform().url()) << found.dump();
  EXPECT_EQ(found.value("imApiAddr", ""), node.messaging().url()) << found.dump();
  EXPECT_EQ(found.value("imWsAddr", ""), node.wss().url()) << found.dump();

  // Sign-in: the whole action answered.
  const size_t loginedAtStart = host->EventCount("OnLoginedNodesChanged");
  auto login = Call("AuthLoginByPassword", PasswordParams("task-e2e"), "task-e2e");
  EXPECT_EQ(login.returned, "AuthLoginByPassword Done");
  ASSERT_EQ(login.envelopes.size(), 1u);
  ASSERT_EQ(login.only().code(), 0) << login.only().text;
  const auto action = nlohmann::json::parse(login.only().data(), nullptr, false);
  ASSERT_TRUE(action.is_object()) << login.only().text;
  EXPECT_EQ(action.value("action", ""), "LOGIN_SUCCESS");
  ASSERT_TRUE(action.contains("actionData") && action["actionData"].is_object()) << action.dump();
  const std::string atk = action["actionData"].value("accessToken", "");
  const std::string rtk = action["actionData"].value("refreshToken", "");
  ASSERT_FALSE(atk.empty()) << action.dump();
  ASSERT_FALSE(rtk.empty()) << action.dump();
  EXPECT_EQ(atk, node.auth().AccessToken());

  // The core InitSdk gave is still the active one: a call naming it is answered.
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", hostsim::Context(corePtr, "e2e-check").c_str()), "true");

  // Events of the sign-in: the signed-in nodes, the connection's progress, the first sync.
  ASSERT_TRUE(host->WaitForEvent("OnLoginedNodesChanged", loginedAtStart + 1)) << "no OnLoginedNodesChanged after the sign-in";
  EXPECT_NE(host->Events("OnLoginedNodesChanged").back().data().find(demo.nodeId), std::string::npos)
      << Describe("OnLoginedNodesChanged");
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnected"));
  std::vector<std::string> progress;
  for (const auto& e : host->events().Envelopes()) {
    if (e.message() == "OnConnectionConnecting" || e.message() == "OnConnectionConnected") progress.push_back(e.message());
  }
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0], "OnConnectionConnecting");
  EXPECT_EQ(progress[1], "OnConnectionConnected");
  EXPECT_TRUE(WaitForPayload("OnSyncProgressUpdated", [](const nlohmann::json& p) {
    return p.is_object() && p.value("progress", -1) == 0;
  })) << "no OnSyncProgressUpdated with progress 0: " << Describe("OnSyncProgressUpdated");

  // At the node: the handshake carries the issued token and asks for gzip frames.
  ASSERT_TRUE(node.wss().log().WaitForHandshakes(1));
  const auto handshakes = node.wss().log().Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  const std::string seen = HandshakeText(handshakes[0].request);
  EXPECT_NE(seen.find(atk), std::string::npos) << seen;
  EXPECT_NE(seen.find("cmp=gzip"), std::string::npos) << seen;
  const uint64_t conn = handshakes[0].conn;

  // A text to the peer: queued, then delivered (status 2).
  const std::string msgId = "e2e-" + std::to_string(::getpid());
  const std::string sentText = "hello peer from the end-to-end test";
  const nlohmann::json message = {{"msgId", msgId},         {"nodeId", demo.nodeId}, {"spaceId", "main"},
                                  {"convId", demo.peerId}, {"convType", 100},      {"elemType", 1},
                                  {"textElem", {{"text", sentText}}}};
  auto sent = Call("MsgSend", message.dump(), "e2e-send");
  ASSERT_EQ(sent.envelopes.size(), 1u) << sent.returned;
  ASSERT_EQ(sent.only().code(), 0) << sent.only().text;
  EXPECT_EQ(sent.only().data(), (nlohmann::json{{"msgId", msgId}}.dump()));
  EXPECT_TRUE(WaitForPayload("OnMessageChanged", [&](const nlohmann::json& p) {
    return p.is_object() && p.value("msgId", "") == msgId && p.value("status", 0) == 2;
  })) << "the sent message never reached status 2: " << Describe("OnMessageChanged");

  // The peer's reply reaches the host: the message, its conversation in "all", the unread total.
  const auto received = WaitForPayload("OnMessageReceived", [&](const nlohmann::json& p) {
    return p.is_object() && p.value("convId", "") == demo.peerId;
  });
  ASSERT_TRUE(received) << "the peer's reply never reached the host";
  ASSERT_TRUE(received->contains("textElem")) << received->dump();
  EXPECT_EQ((*received)["textElem"].value("text", ""), demo.peerReply);
  const std::string replyId = received->value("msgId", "");
  EXPECT_TRUE(WaitForPayload("OnFolderConvListChanged", [&](const nlohmann::json& p) {
    return p.is_object() && p.value("folderId", "") == "all" && ListHasConversation(p, demo.peerId);
  })) << "no OnFolderConvListChanged for \"all\" with the single chat: " << Describe("OnFolderConvListChanged");
  // The node echoes the sent message to its sender with its sequence, so only the reply is unread.
  EXPECT_TRUE(host->WaitForEventWhere("OnTotalUnreadCountChanged", [](const hostsim::Envelope& e) {
    return e.data() == R"({"totalUnreadCount":1})";
  })) << "no OnTotalUnreadCountChanged of {\"totalUnreadCount\":1}: " << Describe("OnTotalUnreadCountChanged");
  for (const auto& e : host->Events("OnTotalUnreadCountChanged")) {
    const auto p = Payload(e);
    EXPECT_TRUE(p.is_object() && p.size() == 1 && p.contains("totalUnreadCount") && p["totalUnreadCount"].is_number_integer())
        << e.data();
  }

  // The sign-in saved the account's prefill with its password. It reaches the host only through
  // the node list, never through the signed-in node list, which is announced on every unread change.
  auto logined = Call("GetLoginedNodes", "", "e2e-logined");
  ASSERT_EQ(logined.envelopes.size(), 1u) << logined.returned;
  ASSERT_EQ(logined.only().code(), 0) << logined.only().text;
  EXPECT_NE(logined.only().data().find(demo.accountId), std::string::npos) << logined.only().data();
  EXPECT_FALSE(CarriesPrefill(logined.only().data(), demo.password)) << logined.only().data();
  auto nodeList = Call("GetNodeList", "", "e2e-node-list");
  ASSERT_EQ(nodeList.envelopes.size(), 1u) << nodeList.returned;
  ASSERT_EQ(nodeList.only().code(), 0) << nodeList.only().text;
  const auto nodes = nlohmann::json::parse(nodeList.only().data(), nullptr, false);
  ASSERT_TRUE(nodes.is_array() && nodes.size() == 1) << nodeList.only().data();
  ASSERT_TRUE(nodes[0].contains("recentLoginedAccounts") && nodes[0]["recentLoginedAccounts"].size() == 1)
      << nodes.dump();
  EXPECT_EQ(nodes[0]["recentLoginedAccounts"][0].value("email", ""), demo.email);
  EXPECT_EQ(nodes[0]["recentLoginedAccounts"][0].value("password", ""), demo.password);

  // At the node: the body of the 1001 is encrypted with the conversation's hash share.
  const auto bodies = SentBodies(node);
  ASSERT_EQ(bodies.size(), 1u);
  auto body = bodies[0];
  EXPECT_EQ(body.RecvID, demo.peerId);
  EXPECT_EQ(body.Content.value_or("").find(sentText), std::string::npos) << "the node saw the text in the clear";
  ASSERT_EQ(msgcrypt::DecryptMsgData(&body, demo.hashShare), nullptr);
  EXPECT_NE(body.Content.value_or("").find(sentText), std::string::npos) << body.Content.value_or("");

  // The engine's threads while signed in, and the account database it opened.
  const auto engineThreads = EngineThreads();
  EXPECT_FALSE(engineThreads.empty());
  const auto databases = FindFiles(base, kAccountDatabaseFile);
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_FALSE(OpenLinksTo(databases[0]).empty()) << "the signed-in engine keeps its database open";

  // The slot's tokens are in the session store while signed in (protected, so looked up by key).
  const std::string tokenKey = session::SlotTokenKey(demo.nodeId, demo.accountId);
  EXPECT_TRUE(StoreHoldsKey(base, tokenKey, kDevEnvType)) << tokenKey;

  // Sign-out.
  const size_t loginedBefore = host->EventCount("OnLoginedNodesChanged");
  auto out = Call("Logout", "{}", "e2e-logout");
  ASSERT_EQ(out.envelopes.size(), 1u);
  EXPECT_EQ(out.only().code(), 0) << out.only().text;
  EXPECT_EQ(out.only().data(), R"({"ok":true})");
  ASSERT_TRUE(host->WaitForEvent("OnLoginedNodesChanged", loginedBefore + 1)) << "no OnLoginedNodesChanged after the sign-out";
  EXPECT_EQ(host->Events("OnLoginedNodesChanged").back().data().find(demo.accountId), std::string::npos)
      << "the signed-out account is still listed: " << Describe("OnLoginedNodesChanged");

  // Clean stop: the socket closed, every engine thread gone, the database closed, no further dial.
  EXPECT_TRUE(node.wss().log().WaitForEnd(conn).has_value());
  EXPECT_EQ(WaitThreadsEnded(engineThreads), std::vector<std::string>{});
  EXPECT_EQ(OpenLinksTo(databases[0]), std::vector<std::string>{});
  EXPECT_FALSE(node.wss().log().WaitForHandshakes(2, std::chrono::seconds(5)))
      << "the node was dialled again after the sign-out";

  // Every message the client sent was a gzip binary frame.
  const auto frames = node.wss().log().Frames();
  EXPECT_FALSE(frames.empty());
  for (const auto& f : frames) {
    EXPECT_FALSE(f.text);
    EXPECT_TRUE(f.raw.size() >= 2 && static_cast<unsigned char>(f.raw[0]) == 0x1f &&
                static_cast<unsigned char>(f.raw[1]) == 0x8b)
        << "a message of " << f.raw.size() << " bytes is not gzip";
  }

  // On disk: the sent message and the reply at status 2, the single chat showing the reply.
  {
    auto [db, err] = db::NewDataBase(nullptr, demo.accountId, databases[0].parent_path().string(), 3);
    ASSERT_EQ(err, nullptr);
    auto ctx = ccontext::WithBoundSpaceId(ccontext::Context::Background(), "main");
    auto mine = db->GetMessage(ctx.get(), 100, demo.peerId, msgId);
    ASSERT_TRUE(mine) << "the sent message is not stored";
    EXPECT_EQ(mine->Status, 2);
    auto reply = db->GetMessage(ctx.get(), 100, demo.peerId, replyId);
    ASSERT_TRUE(reply) << "the reply is not stored";
    EXPECT_EQ(reply->Status, 2);
    auto conv = db->GetConversation(ctx.get(), demo.peerId, 100);
    ASSERT_TRUE(conv) << "no single-chat row";
    EXPECT_EQ(conv->HashShare, demo.hashShare);
    const auto preview = nlohmann::json::parse(conv->LastMessage, nullptr, false);
    EXPECT_EQ(preview.value("clientMsgID", ""), replyId) << conv->LastMessage;
    EXPECT_EQ(db->Close(ctx.get()), nullptr);
  }
  EXPECT_EQ(OpenLinksTo(databases[0]), std::vector<std::string>{});

  // No signed-in node list of the whole run, sign-in to sign-out, carried a prefill.
  const auto announced = host->Events("OnLoginedNodesChanged");
  EXPECT_GE(announced.size(), 3u) << "sign-in, unread change and sign-out each announce the list";
  for (const auto& e : announced) EXPECT_FALSE(CarriesPrefill(e.data(), demo.password)) << e.data();

  // On disk: the slot's tokens gone from the session store; no secret in a log or key-value file,
  // the conversation's hash share (the key of its contents) included, which its row still holds.
  EXPECT_FALSE(StoreHoldsKey(base, tokenKey, kDevEnvType)) << tokenKey;
  ExpectNoSecretsOnDisk(base, {demo.password, atk, rtk, demo.hashShare});
}

}  // namespace
}  // namespace pc::e2e
