// The engine fixture with stored messages and the event queue drained by hand, for the operations
// the host layer calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "pkg/ccontext/context.h"
#include "pkg/converter/converter.h"
#include "pkg/db/model_struct/local_chat_log.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::conversation_msg::testing {

// What an operation posts stays in eventQueue until a test takes it: Posted hands the commands
// over for inspection, RunEventLoop carries them out. Both empty the queue, so a test has to
// choose one of them for a given batch.
class HostFixture : public EngineFixture {
 protected:
  // A received single-chat message from u2 (or a group message) with text content.
  static model_struct::LocalChatLog Message(int32_t convType, std::string convId, std::string clientMsgID,
                                            int64_t sendTime, int64_t seq, std::string text = "hello") {
    model_struct::LocalChatLog m;
    m.ClientMsgID = std::move(clientMsgID);
    m.ConvType = convType;
    m.ConvId = convId;
    m.SessionType = convType;
    // In a single chat the conversation id is also the other user, so convId u3 gives a message
    // from u3 to u1. In a group the sender is u2 and the receiver is the group.
    m.SendID = convType == 100 ? convId : "u2";
    m.RecvID = convType == 100 ? "u1" : convId;
    m.MsgFrom = 100;
    m.ContentType = sdk_struct::content_type::Text;
    // Built through the JSON writer so that quotes or backslashes in the text are escaped.
    m.Content = jsonx::Write(nlohmann::json{{"text", std::move(text)}});
    m.Status = 2;
    m.Seq = seq;
    m.UiSeq = seq;
    m.SendTime = sendTime;
    m.CreateTime = sendTime;
    return m;
  }
  static model_struct::LocalChatLog Picture(int32_t convType, std::string convId, std::string clientMsgID,
                                            int64_t sendTime, int64_t seq) {
    // Starts from a text message, so type and content must both be replaced to agree with each
    // other.
    auto m = Message(convType, std::move(convId), std::move(clientMsgID), sendTime, seq);
    m.ContentType = sdk_struct::content_type::Picture;
    m.Content = R"({"sourcePath":"/tmp/p.png"})";
    return m;
  }

  static sdk_struct::MsgStruct AsMsg(const model_struct::LocalChatLog& m) {
    return converter::LocalChatLogToMsgStruct(m);
  }

  void StoreMessage(model_struct::LocalChatLog m) {
    // The table is chosen from the message's own ConvType and ConvId, so both must be filled in
    // first.
    const auto type = m.ConvType;
    const auto id = m.ConvId;
    ASSERT_EQ(store->InsertMessage(nullptr, type, id, m), nullptr) << m.ClientMsgID;
  }
  model_struct::LocalChatLog StoredMessage(int32_t type, const std::string& id, const std::string& clientMsgID) {
    auto m = store->GetMessage(nullptr, type, id, clientMsgID);
    EXPECT_TRUE(m.has_value()) << clientMsgID;
    // A missing message fails the test, yet a default row is returned so that the caller doesn't
    // dereference nothing.
    return m ? *m : model_struct::LocalChatLog{};
  }

  // The commands posted to the event loop so far, taken off the queue.
  std::vector<common::Cmd2Value> Posted() {
    std::vector<common::Cmd2Value> out;
    auto ctx = ccontext::Context::Background();
    while (eventQueue->Size() > 0) {
      // Commands are moved out, so a second call returns only what was posted in between.
      if (auto cmd = eventQueue->Receive(*ctx)) out.push_back(std::move(*cmd));
    }
    return out;
  }
  static const common::UpdateConNode& Node(const common::Cmd2Value& cmd) {
    // Gives the reference something to refer to when the command holds another type. Otherwise the
    // result may point into cmd, so keep the command alive while using it.
    static const common::UpdateConNode none;
    const auto* node = cmd.Value.Get<common::UpdateConNode>();
    EXPECT_NE(node, nullptr) << cmd.Cmd;
    return node ? *node : none;
  }
  // Runs the posted commands as the event loop would.
  void RunEventLoop() {
    // Posted runs once, before the loop starts. Commands posted by these updates therefore stay
    // queued until the next call.
    for (auto& cmd : Posted()) engine->doUpdateConversation(cmd);
  }

  // Returns 0 when the error carries no code.
  static int Code(const errs::Error& e) { return errs::AsCodeError(e) ? int(errs::AsCodeError(e)->Code()) : 0; }
  static bool Says(const errs::Error& e, std::string_view detail) {
    return errs::Text(e).find(detail) != std::string::npos;
  }
};

}  // namespace pc::conversation_msg::testing
