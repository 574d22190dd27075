// How a send ends when something fails after its copy was stored, through the library's exports
// against the development node: a full send queue, a failed upload and an answer lost with its
// connection each end with one final changed-message event that says what the store holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/interaction/ws_envelope.h"
#include "pkg/api/routes.h"
#include "send_host.h"
#include "signed_in_suite.h"
#include "tools/devnode/server_messages.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;
using namespace send_abi;

constexpr const char* kOutcomeAccount = "acc-outcome";
// The engine's send queue holds 256 waiting tasks beside one task per worker (at least 4, one per
// logical processor).
constexpr size_t kSendQueueRoom = 256;

class SendOutcomesThroughTheLibrary : public SignedInSuite<SendOutcomesThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kOutcomeAccount;

 protected:
  static json Text(const std::string& msgId, const std::string& convId, const std::string& text) {
    return json{{"msgId", msgId},   {"nodeId", "n1"}, {"convId", convId},
                {"convType", 100},  {"spaceId", "main"}, {"elemType", 1},
                {"textElem", {{"text", text}}}};
  }

  static size_t StatusCount(const std::string& msgId, int status) {
    const auto events = Changed(*host, msgId);
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [&](const json& e) { return e.value("status", -1) == status; }));
  }

  // Every report of `msgId` has reached the host once a later message's delivery has: the reports
  // share one queue.
  static void SettleReportsOf(const std::string& msgId, const std::string& convId) {
    const std::string later = msgId + "-later";
    ASSERT_EQ(Send(*host, Text(later, convId, "after " + msgId)).code(), 0);
    ASSERT_TRUE(WaitChanged(*host, later, 2));
  }

  static std::vector<protocol::sdkws::MsgData> FiledCopies(const std::string& convId, const std::string& msgId) {
    std::vector<protocol::sdkws::MsgData> out;
    for (auto& m : host->node().wss().messages().Messages(devnode::MakeConvKey("main", 100, convId))) {
      if (m.ClientMsgID == msgId) out.push_back(std::move(m));
    }
    return out;
  }

  static size_t SendRequestsOf(const std::string& msgId) {
    size_t n = 0;
    for (const auto& f : host->node().wss().log().Frames()) {
      if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg) continue;
      protocol::sdkws::MsgData body;
      n += !protocol::Unmarshal(f.req->Data, body) && body.ClientMsgID == msgId ? 1 : 0;
    }
    return n;
  }

  static size_t HistoryPulls() { return host->node().messaging().log().CountPath(std::string(api::PullMsgResult.Route())); }
};

TEST_F(SendOutcomesThroughTheLibrary, AFullQueueIsAnsweredWithItsReasonAndTheCopyReportedFailedOnce) {
  Detail(*host, 100, "peer-q");
  // The node never answers a send, so every worker waits on its request and the queue fills up.
  const size_t workers = std::max<size_t>(4, std::thread::hardware_concurrency());
  const size_t enough = workers + kSendQueueRoom + 64;
  host->node().wss().answers().Script(interaction::ReqIdSendMsg,
                                      std::vector<devnode::AnswerStep>(enough, devnode::AnswerStep::Never()));
  std::string refusedId;
  Envelope refused;
  for (size_t i = 0; i < enough && refusedId.empty(); ++i) {
    const std::string id = "m-fill-" + std::to_string(i);
    Envelope answer = Send(*host, Text(id, "peer-q", "text " + id));
    if (answer.code() != 0) {
      refusedId = id;
      refused = answer;
    }
  }
  ASSERT_FALSE(refusedId.empty()) << "the queue never filled";
  EXPECT_EQ(refused.code(), 50999) << refused.text;
  EXPECT_EQ(refused.strCode(), "err_core_unknown");
  EXPECT_NE(refused.message().find("send task queue full"), std::string::npos) << refused.text;

  // The failure reached the host before the answer, once.
  const auto changed = Changed(*host, refusedId);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["status"], 3);
  EXPECT_EQ(changed[0]["textElem"]["text"], "text " + refusedId);
  const auto stored = Stored(*host, 100, refusedId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 3);
  EXPECT_EQ(SendRequestsOf(refusedId), 0u);
}

TEST_F(SendOutcomesThroughTheLibrary, AFailedUploadReportsTheStoredCopyFailedOnce) {
  Detail(*host, 100, "peer-u");
  host->node().objects().FailProviderList(4711);
  const auto path = host->baseDir() / "notes-to-send.txt";
  std::ofstream(path) << "notes that never leave";
  json file{{"msgId", "m-upload"}, {"nodeId", "n1"}, {"convId", "peer-u"}, {"convType", 100}, {"spaceId", "main"},
            {"elemType", 6}};
  file["fileElem"] = {{"fileName", "notes-to-send.txt"}, {"fileSize", 22}, {"path", path.string()}};
  const Envelope answer = Send(*host, file);
  // The node's refusal of the upload, as it gave it.
  EXPECT_EQ(answer.code(), 4711) << answer.text;
  EXPECT_EQ(answer.message(), "providers unavailable");
  host->node().objects().FailProviderList(0);

  ASSERT_TRUE(WaitChanged(*host, "m-upload", 3));
  SettleReportsOf("m-upload", "peer-u");
  const auto changed = Changed(*host, "m-upload");
  EXPECT_EQ(StatusCount("m-upload", 3), 1u);
  EXPECT_EQ(changed.back()["status"], 3) << "the last report still says what the store no longer holds";
  const auto stored = Stored(*host, 100, "m-upload");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 3);
  EXPECT_EQ(SendRequestsOf("m-upload"), 0u);
}

// The node files the send and drops the connection before it answers: once connected again the
// core asks the node, which holds the message, so it is reported sent with the node's identifier.
TEST_F(SendOutcomesThroughTheLibrary, AnAnswerLostAfterTheNodeFiledTheSendEndsSent) {
  Detail(*host, 100, "peer-f");
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::HandleThenDrop()});
  const size_t connected = host->EventCount("OnConnectionConnected");
  ASSERT_EQ(Send(*host, Text("m-filed", "peer-f", "filed, unanswered")).code(), 0);
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnected", connected + 1));

  ASSERT_TRUE(WaitChanged(*host, "m-filed", 2));
  SettleReportsOf("m-filed", "peer-f");
  const auto changed = Changed(*host, "m-filed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["status"], 2);
  const auto filed = FiledCopies("peer-f", "m-filed");
  ASSERT_EQ(filed.size(), 1u) << "filed once, never sent again";
  EXPECT_EQ(SendRequestsOf("m-filed"), 1u);
  const auto stored = Stored(*host, 100, "m-filed");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 2);
  EXPECT_EQ(stored->serverMsgId, filed[0].ServerMsgID);
}

// The node drops the connection as soon as the send arrives, before filing it: asked again, it
// does not hold the message, which then ends failed.
TEST_F(SendOutcomesThroughTheLibrary, AnAnswerLostBeforeTheNodeFiledTheSendEndsFailed) {
  Detail(*host, 100, "peer-n");
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Drop()});
  const size_t pulls = HistoryPulls();
  ASSERT_EQ(Send(*host, Text("m-unfiled", "peer-n", "never filed")).code(), 0);

  ASSERT_TRUE(WaitChanged(*host, "m-unfiled", 3));
  EXPECT_GT(HistoryPulls(), pulls) << "failed without asking the node";
  SettleReportsOf("m-unfiled", "peer-n");
  const auto changed = Changed(*host, "m-unfiled");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["status"], 3);
  EXPECT_TRUE(FiledCopies("peer-n", "m-unfiled").empty());
  const auto stored = Stored(*host, 100, "m-unfiled");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 3);
}

// The connection does not come back within the core's wait: the node cannot be asked, and the
// send ends failed as before, without a question to the node.
TEST_F(SendOutcomesThroughTheLibrary, AnAnswerLostWithoutAReconnectionWithinTheWaitEndsFailed) {
  Detail(*host, 100, "peer-w");
  auto& wss = host->node().wss();
  wss.answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::HandleThenDrop()});
  ASSERT_TRUE(wss.SetPortClosed(true));
  const size_t pulls = HistoryPulls();
  const size_t connected = host->EventCount("OnConnectionConnected");
  ASSERT_EQ(Send(*host, Text("m-unasked", "peer-w", "nobody to ask")).code(), 0);

  // The wait is the core's own (20 s); the limit here only stops a test that hangs.
  const auto failed = host->WaitForEventWhere(
      "OnMessageChanged",
      [](const Envelope& e) {
        const auto j = json::parse(e.data(), nullptr, false);
        return j.is_object() && j.value("msgId", "") == "m-unasked";
      },
      std::chrono::minutes(2));
  ASSERT_TRUE(failed);
  const auto changed = Changed(*host, "m-unasked");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["status"], 3);
  const auto stored = Stored(*host, 100, "m-unasked");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 3);
  EXPECT_EQ(HistoryPulls(), pulls);
  EXPECT_EQ(FiledCopies("peer-w", "m-unasked").size(), 1u);

  ASSERT_TRUE(wss.SetPortClosed(false));
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnected", connected + 1));
}

}  // namespace
}  // namespace pc::hostsim
