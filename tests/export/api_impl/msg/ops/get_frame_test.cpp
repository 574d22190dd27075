// MsgGet and MsgGetLocal on a core whose host session stands but whose engine is not signed in:
// the lookup answers "core not ready", and blank identifiers are refused before any lookup.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/msg/ops/msg_ops.h"
#include "host_call_frame.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::msg_ops {
namespace {

// The host's session stands, so the calls pass their guard; the engine never signed in.
class MessageGetFrame : public listener_test::HostCallFrame {
 protected:
  void SetUp() override {
    HostCallFrame::SetUp();
    StartCore("0000000e");
  }
};

TEST_F(MessageGetFrame, NoSignedInEngineAndBlankIdentifiersAreAnsweredApart) {
  using Call = void (*)(core::Core&, const std::string&, const std::string&, api_intf::RltCallbackPtr);
  const std::pair<const char*, Call> calls[] = {{"MsgGet", &MsgGet}, {"MsgGetLocal", &MsgGetLocal}};
  const struct {
    const char* what;
    nlohmann::json params;
    int code;
  } cases[] = {
      {"no signed-in engine", {{"spaceId", "main"}, {"convId", "c1"}, {"convType", 100}, {"msgId", "m1"}}, 50103},
      {"blank conversation", {{"spaceId", "main"}, {"convId", " "}, {"convType", 100}, {"msgId", "m1"}}, 50110},
      {"blank message", {{"spaceId", "main"}, {"convId", "c1"}, {"convType", 100}, {"msgId", ""}}, 50110},
  };
  for (const auto& [name, call] : calls) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      auto rec = std::make_shared<test_support::AnswerRecorder>();
      call(*core_, c.params.dump(), "t-get", rec);
      const auto answer = rec->Wait();
      EXPECT_EQ(answer.code, c.code) << answer.text();
    }
  }
}

}  // namespace
}  // namespace pc::api_impl::msg_ops
