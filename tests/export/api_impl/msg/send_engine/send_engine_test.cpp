// The send road on a signed-in engine with its real account database: the prompt a failure leaves
// in the stored copy, shown again in the language of the moment, and the sink that reports from its
// own copy of the message while the caller goes on changing the road's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine_fake.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/create/local_lookup.h"
#include "export/api_impl/msg/send/install.h"
#include "export/api_impl/msg/send/message_events.h"
#include "export/api_impl/msg/send/send_road.h"
#include "internal/interaction/ws_envelope.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/i18n/i18n.h"
#include "real_engine_core.h"

namespace pc::api_impl::msg_send {
namespace {

using nlohmann::json;

std::string Errs(const errs::Error& err) { return err ? errs::Text(err) : std::string(); }

class SendRoadOnTheEngine : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
    Install();
    // The conversation is known locally: this node serves no conversation details.
    model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvId = "peer-e";
    row.ConvType = 100;
    row.ShowName = "Peer";
    row.HashShare = "hash-share-peer-e";
    ASSERT_EQ(engine_runtime::engineDB(*real_.inst)->InsertConversation(nullptr, row), nullptr);
  }
  void TearDown() override {
    i18n::SetCurrentLanguage("en-US");
    real_.Stop();
    CoreEnvTest::TearDown();
  }

  std::shared_ptr<vymodel::Message> Text(const std::string& msgId, const std::string& text) {
    auto m = std::make_shared<vymodel::Message>();
    m->msgId = msgId;
    m->nodeId = "n1";
    m->spaceId = "main";
    m->convId = "peer-e";
    m->convType = 100;
    m->elemType = 1;
    m->textElem.emplace().text = text;
    return m;
  }
  // The changed-message events of one message, delivered so far.
  std::vector<json> Changed(const std::string& msgId) {
    listener_test::Drain({real_.inst});
    std::vector<json> out;
    for (const auto& e : real_.host->Events()) {
      if (e.name != "OnMessageChanged") continue;
      auto j = json::parse(e.payload, nullptr, false);
      if (j.is_object() && j.value("msgId", "") == msgId) out.push_back(std::move(j));
    }
    return out;
  }
  bool WaitFailed(const std::string& msgId) {
    for (int i = 0; i < 3000; ++i) {
      for (const auto& j : Changed(msgId)) {
        if (j.value("status", 0) == 3) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::optional<vymodel::Message> Lookup(const std::string& msgId) {
    ccontext::NotifySpaceBinding space("main");
    auto found = msg_create::lookupLocalMessage(real_.inst.get(), "n1", 100, "peer-e", msgId);
    if (!found || !*found) return std::nullopt;
    return **found;
  }

  pc::testing::RealEngineCore real_;
};

TEST_F(SendRoadOnTheEngine, AStoredPromptIsShownInTheLanguageOfTheMoment) {
  i18n::SetCurrentLanguage("zh-CN");
  real_.node.wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1303, "no friend")});
  ccontext::NotifySpaceBinding space("main");
  ASSERT_EQ(Errs(sendVYMessage(real_.core.get(), "t-send", Text("m-lang", "hello"))), "");
  ASSERT_TRUE(WaitFailed("m-lang"));
  EXPECT_EQ(Changed("m-lang").back()["prompt"]["text"], "你们还不是好友");

  auto stored = Lookup("m-lang");
  ASSERT_TRUE(stored && stored->prompt);
  EXPECT_EQ(stored->prompt->text, "你们还不是好友");
  i18n::SetCurrentLanguage("en-US");
  stored = Lookup("m-lang");
  ASSERT_TRUE(stored && stored->prompt);
  EXPECT_EQ(stored->prompt->text, "You are not friends yet");
  EXPECT_EQ(stored->prompt->langKey, "err_not_friend");
}

// The caller changes its message once the road returned (as a collect sets the copy's status); the
// failure reported later is still the message that was sent.
TEST_F(SendRoadOnTheEngine, TheSinkReportsTheMessageAsSent) {
  real_.node.wss().answers().Script(interaction::ReqIdSendMsg, {[] {
                                      auto step = devnode::AnswerStep::Error(1303, "no friend");
                                      step.hold = "answer";
                                      return step;
                                    }()});
  auto msg = Text("m-own-copy", "as sent");
  ccontext::NotifySpaceBinding space("main");
  ASSERT_EQ(Errs(sendVYMessage(real_.core.get(), "t-send", msg)), "");
  msg->textElem->text = "changed by the caller";
  msg->elemType = 0;
  for (int i = 0; i < 3000 && real_.node.wss().HeldCount("answer") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(real_.node.wss().ReleaseHeld("answer"), 1u);
  ASSERT_TRUE(WaitFailed("m-own-copy"));
  const json failed = Changed("m-own-copy").back();
  EXPECT_EQ(failed["textElem"]["text"], "as sent");
  EXPECT_EQ(failed["elemType"], 1);
}

// A failed message sent again leaves its stored copy "sending" without the old prompt until the
// answer comes; a run that ends first has that copy reported failed at the next sign-in, through the
// hook the engine calls for it: status 3, and no prompt of the earlier failure.
TEST_F(SendRoadOnTheEngine, ACopyLeftSendingIsReportedFailedWithoutTheOldPrompt) {
  real_.node.wss().answers().Script(interaction::ReqIdSendMsg,
                                    {devnode::AnswerStep::Error(1303, "no friend"), devnode::AnswerStep::Never()});
  ccontext::NotifySpaceBinding space("main");
  auto msg = Text("m-left", "left sending");
  ASSERT_EQ(Errs(sendVYMessage(real_.core.get(), "t-send", msg)), "");
  ASSERT_TRUE(WaitFailed("m-left"));
  auto again = std::make_shared<vymodel::Message>(*msg);
  again->prompt = vymodel::Prompt{"You are not friends yet", "err_not_friend", {}};  // as the host got it
  ASSERT_EQ(Errs(sendVYMessage(real_.core.get(), "t-send", again)), "");

  auto db = engine_runtime::engineDB(*real_.inst);
  ASSERT_TRUE(db);
  auto row = db->GetMessage(nullptr, 100, "peer-e", "m-left");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Status, 1);
  EXPECT_EQ(json::parse(row->LocalEx).count("prompt"), 0u) << row->LocalEx;

  const size_t before = Changed("m-left").size();
  emitLocalMsgFailed(*real_.inst, "", *row);
  const auto reported = Changed("m-left");
  ASSERT_EQ(reported.size(), before + 1);
  EXPECT_EQ(reported.back()["status"], 3);
  EXPECT_EQ(reported.back()["textElem"]["text"], "left sending");
  EXPECT_FALSE(reported.back().contains("prompt")) << reported.back().dump();
}

}  // namespace
}  // namespace pc::api_impl::msg_send
