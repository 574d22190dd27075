// The ordered history calls when the session stands but no engine store answers: each call ends at
// the ensure of the local conversation with 50102, after its warning line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/msg/history/order_calls.h"
#include "host_call_frame.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::msg_history {
namespace {

class OrderHistoryFrame : public listener_test::HostCallFrame {
 protected:
  void SetUp() override {
    HostCallFrame::SetUp();
    StartCore("0000000d");
    ASSERT_EQ(session_->Login(ccontext::Context::Background(), "acc1", "t"), nullptr);
    // The host's session stands, so the calls pass their guard and reach the ensure.
    Install();
  }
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
