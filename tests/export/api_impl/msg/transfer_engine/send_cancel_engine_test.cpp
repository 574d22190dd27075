// The whole send road of a media message through the upload fake, and the user's upload cancel
// meeting it at each stage: during the upload, after the last upload, and just before queueing.
#include <gtest/gtest.h>

#include <future>

#include "export/api_impl/msg/send/send_callback.h"
#include "export/api_impl/msg/send/send_road.h"
#include "export/api_impl/msg/transfer/transfer_calls.h"
#include "export/api_impl/msg/upload/upload_cancel.h"
#include "transfer_engine_fixture.h"

namespace pc::api_impl::msg_transfer::engine_test {
namespace {

constexpr int32_t kDeleted = 4;

class SendWithUploadOnTheEngine : public TransferEngineTest {
 protected:
  errs::Error Send(const std::shared_ptr<vymodel::Message>& m) {
    ccontext::NotifySpaceBinding space("main");
    return msg_send::sendVYMessage(real_.core.get(), "t-send", m);
  }
  test_support::Answer CancelUpload(const std::string& msgId) {
    return Call(&MsgCancelUpload, json{{"msgId", msgId}, {"convId", "peer-e"}, {"convType", 100}, {"spaceId", "main"}});
  }
  // The statuses of the message's changed-message events, with whether each carried an object id.
  std::vector<std::string> Story(const std::string& msgId) {
    std::vector<std::string> out;
    for (const auto& e : real_.host->Events()) {
      auto j = json::parse(e.payload, nullptr, false);
      if (!j.is_object() || j.value("msgId", "") != msgId) continue;
      if (e.name == "OnMsgUploadProgress") {
        if (out.empty() || out.back() != "progress") out.push_back("progress");
      } else if (e.name == "OnMessageChanged") {
        const bool withObject = j.contains("fileElem") && j["fileElem"].contains("objectId");
        out.push_back("status " + std::to_string(j.value("status", 0)) + (withObject ? " with object" : ""));
      }
    }
    return out;
  }
};

TEST_F(SendWithUploadOnTheEngine, AMediaMessageIsStoredUploadedAndSent) {
  auto m = FileMsg("m-road", File("report.pdf", 2048));
  ASSERT_EQ(Errs(Send(m)), "");
  ASSERT_TRUE(WaitStatus("m-road", 2));
  EXPECT_EQ(Story("m-road"), (std::vector<std::string>{"status 1", "progress", "status 1 with object",
                                                       "status 2 with object"}));
  const auto body = SentBody("m-road");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->ContentType, 105);
  const json content = json::parse(body->Content ? *body->Content : "", nullptr, false);
  EXPECT_EQ(content["objectId"], "obj-report.pdf") << content.dump();
  EXPECT_EQ(json::parse(body->Ex)["objectIds"], json::array({"obj-report.pdf"}));
  EXPECT_EQ(media_->imports, 1);
}

TEST_F(SendWithUploadOnTheEngine, ACancelDuringTheUploadStopsThatSendOnly) {
  media_->holdUntilCancel = true;
  auto m = FileMsg("m-cancel", File("big.bin", 4096));
  auto road = std::async(std::launch::async, [&] { return Send(m); });
  ASSERT_TRUE(media_->WaitHolding());
  ASSERT_TRUE(Row("m-cancel"));  // stored as sending before the upload

  const auto answer = CancelUpload("m-cancel");
  ASSERT_TRUE(answer.ok) << answer.text();
  EXPECT_EQ(answer.data, R"({"ok":true})");
  EXPECT_EQ(CodeOf(road.get()), errcode::kUpCancel);
  // The copy that never went out is deleted, never marked failed, and nothing went to the node.
  EXPECT_EQ(StatusOf("m-cancel"), kDeleted);
  EXPECT_FALSE(SentBody("m-cancel"));
  for (const auto& e : Events("OnMessageChanged", "m-cancel")) EXPECT_NE(e["status"], 3) << e.dump();
  // The engine's failure for the id, should one come, is no news to the user.
  msg_send::vySendMsgCallback sink(real_.inst, m);
  const size_t before = Events("OnMessageChanged", "m-cancel").size();
  sink.OnError(1302, "rejected");
  EXPECT_EQ(Events("OnMessageChanged", "m-cancel").size(), before);

  // Sent again, the id goes out as any other.
  media_->holdUntilCancel = false;
  ASSERT_EQ(Errs(Send(FileMsg("m-cancel", File("big.bin", 4096)))), "");
  ASSERT_TRUE(WaitStatus("m-cancel", 2));
  EXPECT_TRUE(SentBody("m-cancel"));
}

TEST_F(SendWithUploadOnTheEngine, ACancelThatComesAsTheLastUploadEndsStillStopsTheSend) {
  // The user's mark lands while the upload runs, its signal too late for the upload to notice.
  media_->onPersist = [](int n, const vymodel::Message& msg) {
    if (n == 1) msg_upload::markUploadCancelled(msg.msgId);
  };
  ASSERT_EQ(CodeOf(Send(FileMsg("m-late", File("late.bin", 64)))), errcode::kUpCancel);
  // Only the signal closes, with no mark: the road still stops before the queue.
  media_->onPersist = [](int n, const vymodel::Message& msg) {
    if (n == 3) msg_upload::cancelUploadTask(msg.msgId);
  };
  ASSERT_EQ(CodeOf(Send(FileMsg("m-late2", File("late2.bin", 64)))), errcode::kUpCancel);
  for (const char* id : {"m-late", "m-late2"}) {
    EXPECT_FALSE(SentBody(id)) << id;
    auto row = Row(id);
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(row->Status, 1) << id;  // not marked failed; the host's cancel decides
  }
}

TEST_F(SendWithUploadOnTheEngine, CancellingKeepsWhatIsSentOrAlreadyQueued) {
  // Sent: kept.
  ASSERT_EQ(Errs(Send(TextMsg("m-sent"))), "");
  ASSERT_TRUE(WaitStatus("m-sent", 2));
  EXPECT_TRUE(CancelUpload("m-sent").ok);
  EXPECT_EQ(StatusOf("m-sent"), 2);

  // Failed, with no send running: deleted.
  real_.node.wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1303, "no friend")});
  ASSERT_EQ(Errs(Send(TextMsg("m-failed"))), "");
  ASSERT_TRUE(WaitStatus("m-failed", 3));
  EXPECT_TRUE(CancelUpload("m-failed").ok);
  EXPECT_EQ(StatusOf("m-failed"), kDeleted);

  // Queued and waiting for the node: no send to stop, so the copy stays with the engine's queue.
  real_.node.wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Never()});
  ASSERT_EQ(Errs(Send(TextMsg("m-queued"))), "");
  ASSERT_EQ(StatusOf("m-queued"), 1);
  EXPECT_TRUE(CancelUpload("m-queued").ok);
  EXPECT_EQ(StatusOf("m-queued"), 1);
}

}  // namespace
}  // namespace pc::api_impl::msg_transfer::engine_test
