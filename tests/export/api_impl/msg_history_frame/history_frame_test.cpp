// The ordered history calls when the session stands but no engine store answers: each call ends at
// the ensure of the local conversation with 50102, after its warning line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "engine_fake.h"
#include "export/api_impl/core/core.h"
#include "export/api_impl/msg_history/order_calls.h"
#include "listener_fakes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/queue/async_con_cnt_queue.h"

namespace pc::api_impl::msg_history {
namespace {

class OrderHistoryFrame : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    core_ = listener_test::MakeCore(session_, "0000000d", host_, "n1", "acc1", false);
    inst_ = core_->Inst();
    active_.Set(core_);
    ASSERT_EQ(session_->Login(ccontext::Context::Background(), "acc1", "t"), nullptr);
    // The host's session stands, so the calls pass their guard and reach the ensure.
    inst_->loggedIn = true;
    Install();
  }
  void TearDown() override {
    listener_test::Drain({inst_});
    CoreEnvTest::TearDown();
  }

  std::shared_ptr<pc::testing::ScriptedUserContext> session_ = std::make_shared<pc::testing::ScriptedUserContext>();
  std::shared_ptr<listener_test::RecordingListener> host_ = std::make_shared<listener_test::RecordingListener>();
  core::CoreInstancePtr inst_;
  core::CorePtr core_;
  listener_test::ActiveCoreScope active_;
};

TEST_F(OrderHistoryFrame, EveryCallEndsAtTheEnsureWithoutAnEngineStore) {
  using Call = void (core::Core::*)(const std::string&, const std::string&, api_intf::RltCallbackPtr);
  const std::pair<const char*, Call> calls[] = {
      {"MsgGetOrderOldMsgList", &core::Core::MsgGetOrderOldMsgList},
      {"MsgGetOrderNewMsgList", &core::Core::MsgGetOrderNewMsgList},
      {"MsgGetOrderMidMsgList", &core::Core::MsgGetOrderMidMsgList},
  };
  const nlohmann::json params = {{"spaceId", "main"}, {"convId", "c1"}, {"convType", 100}, {"lastSeq", 5}, {"count", 4}};
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    auto rec = std::make_shared<test_support::AnswerRecorder>();
    ((*core_).*call)(params.dump(), "t-frame", rec);
    const auto answer = rec->Wait();
    EXPECT_EQ(answer.code, 50102) << answer.text();
    EXPECT_FALSE(EntriesWith(std::string(name) + " ensure err=").empty());
  }
}

}  // namespace
}  // namespace pc::api_impl::msg_history
