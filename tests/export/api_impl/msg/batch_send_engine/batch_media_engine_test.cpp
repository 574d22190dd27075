// A picture sent to several conversations in one batch: the first copy's road uploads it with its
// thumbnail, and the later copies and the stored task carry the objects they became.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "engine_fake.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/batch_send/batch_send_calls.h"
#include "export/api_impl/msg/send/install.h"
#include "internal/interaction/ws_envelope.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"
#include "real_engine_core.h"
#include "tests/export/api_impl/msg/batch_send_engine/target_rows.h"
#include "tests/export/api_impl/msg/transfer_engine/media_fake.h"

namespace pc::api_impl::batch_send {
namespace {

namespace sfs = std::filesystem;
using nlohmann::json;

class BatchMediaOnTheEngine : public pc::testing::CoreEnvTest {
 protected:
  // The order matters: the engine must be started and logged in before its account database can
  // take the conversations, and connected before a batch can send.
  void SetUp() override {
    CoreEnvTest::SetUp();
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/pc-batch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    media_ = std::make_unique<msg_upload::media_test::MediaFake>(dir_);
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
    msg_send::Install();
    Install();
    media_->Install();
    test_rows::StoreTargetConversations(*engine_runtime::engineDB(*real_.inst), {"peer-1", "peer-2", "peer-3"});
  }
  // The engine stops first, so that no upload still uses the media fake or the files in the
  // directory when they go. The error_code form of remove_all does not throw.
  void TearDown() override {
    real_.Stop();
    media_.reset();
    std::error_code ec;
    sfs::remove_all(dir_, ec);
    CoreEnvTest::TearDown();
  }

  // The decrypted content of the node's send request to `peer`; "" when none came.
  std::string SentContent(const std::string& peer) {
    // Looks through the frames the node has logged and takes the first send request to this peer.
    // Unmarshal and DecryptMsgData return an error when they fail: a body that cannot be decoded
    // is passed over, one that cannot be decrypted gives "<sealed>". That and "<empty>" are not
    // blank, so a caller that polls stops at once and shows them.
    for (const auto& f : real_.node.wss().log().Frames()) {
      if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg) continue;
      protocol::sdkws::MsgData body;
      if (protocol::Unmarshal(f.req->Data, body) || body.RecvID != peer) continue;
      if (msgcrypt::DecryptMsgData(&body, "hash-share-" + peer)) return "<sealed>";
      return body.Content ? *body.Content : std::string("<empty>");
    }
    return {};
  }

  sfs::path dir_;
  std::unique_ptr<msg_upload::media_test::MediaFake> media_;
  pc::testing::RealEngineCore real_;
};

// The paths in the message are local files. Two uploads in all for three peers, and both object
// ids in each copy, show that the later copies reuse what the first one uploaded.
TEST_F(BatchMediaOnTheEngine, APictureForThreeConversationsIsUploadedOnce) {
  const sfs::path picture = dir_ / "pic.jpg";
  const sfs::path thumb = dir_ / "thumb.jpg";
  std::ofstream(picture) << std::string(3000, 'p');
  std::ofstream(thumb) << std::string(300, 't');
  json msg{{"nodeId", "n1"},
           {"convType", 100},
           {"elemType", 3},
           {"imageElem",
            {{"originImage", {{"path", picture.string()}, {"width", 40}, {"height", 30}}},
             {"thumbImage", {{"path", thumb.string()}, {"width", 4}, {"height", 3}}}}}};
  const json targets = test_rows::TargetsOf({"peer-1", "peer-2", "peer-3"});
  auto answer = std::make_shared<test_support::AnswerRecorder>();
  // The targets and the message go in as JSON texts inside the outer JSON, hence the inner dumps.
  MsgBatchSend(*real_.core, json{{"conv", targets.dump()}, {"msg", msg.dump()}}.dump(), "t-batch", answer);
  const auto got = answer->Wait();
  ASSERT_TRUE(got.ok) << got.text();
  const std::string taskId = got.data;

  // The thumbnail and the picture, once.
  ASSERT_EQ(media_->Uploads().size(), 2u);
  for (const char* peer : {"peer-1", "peer-2", "peer-3"}) {
    SCOPED_TRACE(peer);
    std::string content;
    // The answer does not prove that each copy has reached the node, so this polls every 10 ms, up
    // to 3000 times or about 30 seconds for each peer.
    for (int i = 0; i < 3000 && (content = SentContent(peer)).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(content.find("obj-pic.jpg"), std::string::npos) << content;
    EXPECT_NE(content.find("obj-thumb.jpg"), std::string::npos) << content;
  }
  auto row = engine_runtime::engineDB(*real_.inst)->GetBatchSendTask(nullptr, taskId);
  ASSERT_TRUE(row);
  const json stored = json::parse(row->TaskData);
  // The object ids must be in the stored task too, not just in the copies sent, so that the task
  // read back later names the uploaded objects.
  EXPECT_EQ(stored["msg"]["imageElem"]["originImage"]["objectId"], "obj-pic.jpg") << row->TaskData;
  EXPECT_EQ(stored["msg"]["imageElem"]["thumbImage"]["objectId"], "obj-thumb.jpg") << row->TaskData;
  EXPECT_EQ(stored["status"], 2);
}

}  // namespace
}  // namespace pc::api_impl::batch_send
