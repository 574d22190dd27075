#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "engine_fake.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/ops/msg_ops.h"
#include "export/api_impl/msg/send/install.h"
#include "export/api_impl/msg/send/send_road.h"
#include "internal/conversation_msg/message_sender.h"
#include "internal/interaction/ws_envelope.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/timer/clock.h"
#include "real_engine_core.h"

namespace pc::api_impl::msg_ops::revoke_wait_testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The machine's clock, except that waits of exactly the revoke's gap are held until the test lets
// them run: the engine's five rounds two seconds apart pass without a real second going by.
class GatedClock final : public timer::Clock {
 public:
  static constexpr timer::Duration kGap = std::chrono::seconds(2);

  timer::TimePoint Now() const override { return system_->Now(); }
  std::shared_ptr<timer::Timer> AfterFunc(timer::Duration d, std::function<void()> fn) override {
    if (d != kGap) return system_->AfterFunc(d, std::move(fn));
    auto held = std::make_shared<Held>();
    std::lock_guard lock(mu_);
    held->fn = std::move(fn);
    held_.push_back(held);
    cv_.notify_all();
    return held;
  }
  // Waits for the next held wait and lets it run; false when none came within the limit.
  bool RunNextGap(std::chrono::milliseconds limit = 20s) {
    std::shared_ptr<Held> next;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, limit, [&] { return !held_.empty(); })) return false;
      next = held_.front();
      held_.erase(held_.begin());
      ++gapsRun_;
    }
    next->Fire();
    return true;
  }
  int gapsRun() const {
    std::lock_guard lock(mu_);
    return gapsRun_;
  }
  bool HoldsAGap() const {
    std::lock_guard lock(mu_);
    return !held_.empty();
  }
  // Lets every held wait run (teardown).
  void RunAll() {
    std::vector<std::shared_ptr<Held>> all;
    {
      std::lock_guard lock(mu_);
      all.swap(held_);
    }
    for (auto& h : all) h->Fire();
  }

 private:
  struct Held final : timer::Timer {
    std::mutex mu;
    std::function<void()> fn;
    bool Stop() override {
      std::lock_guard lock(mu);
      const bool had = static_cast<bool>(fn);
      fn = nullptr;
      return had;
    }
    void Fire() {
      std::function<void()> f;
      {
        std::lock_guard lock(mu);
        f.swap(fn);
      }
      if (f) f();
    }
  };

  std::shared_ptr<timer::Clock> system_ = timer::SystemClock();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Held>> held_;
  int gapsRun_ = 0;
};

// Polls every 10 ms, for at most 20 s of real time.
bool PollUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class RevokeWaitsForTheSequence : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    pc::testing::RealEngineOptions options;
    options.clock = clock_;
    const std::string err = real_.Start(std::move(options));
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
    msg_send::Install();
    Install();
    model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvId = "peer-w";
    row.ConvType = 100;
    row.HashShare = "hash-share-peer-w";
    ASSERT_EQ(engine_runtime::engineDB(*real_.inst)->InsertConversation(nullptr, row), nullptr);
  }
  void TearDown() override {
    clock_->RunAll();
    real_.Stop();
    CoreEnvTest::TearDown();
  }

  // A sent text: the node's answer carries no sequence, so the stored copy has none until the node
  // pushes the message back.
  void SendText(const std::string& id) {
    auto m = std::make_shared<vymodel::Message>();
    m->msgId = id;
    m->nodeId = "n1";
    m->spaceId = "main";
    m->convId = "peer-w";
    m->convType = 100;
    m->elemType = 1;
    m->textElem.emplace().text = "wait for me";
    {
      ccontext::NotifySpaceBinding space("main");
      ASSERT_EQ(msg_send::sendVYMessage(real_.core.get(), "t-send", m), nullptr);
    }
    auto db = engine_runtime::engineDB(*real_.inst);
    ASSERT_TRUE(PollUntil([&] {
      auto row = db->GetMessage(nullptr, 100, "peer-w", id);
      return row && row->Status == 2;
    }));
    ASSERT_EQ(db->GetMessage(nullptr, 100, "peer-w", id)->Seq, 0);
  }
  // The node's push of the user's own message with the sequence it filed it under.
  void EchoSent(const std::string& id) {
    int64_t seq = 0;
    for (const auto& m : real_.node.messaging().messages().Messages(devnode::MakeConvKey("main", 100, "peer-w"))) {
      if (m.ClientMsgID == id) seq = m.TSeq;
    }
    ASSERT_GT(seq, 0);
    devnode::MsgPlan m;
    m.convId = "peer-w";
    m.clientMsgID = id;
    m.sendID = "acc1";
    m.recvID = "peer-w";
    m.seq = seq;
    devnode::PushPlan p;
    p.operationID = "op-echo";
    p.msgs = {m};
    p.store = false;
    ASSERT_TRUE(real_.node.wss().Push(p));
  }
  std::shared_ptr<test_support::AnswerRecorder> Revoke(const std::string& id) {
    auto answer = std::make_shared<test_support::AnswerRecorder>();
    const json params = {{"msgId", id}, {"spaceId", "main"}, {"convId", "peer-w"}, {"convType", 100}, {"elemType", 1}};
    MsgRevoke(*real_.core, params.dump(), "t-revoke", answer);
    return answer;
  }

  std::shared_ptr<GatedClock> clock_ = std::make_shared<GatedClock>();
  // The send sink's close wait is not the revoke's gap.
  timer::TimingConstant::Override closeWait_{conversation_msg::kCallbackCloseWait, std::chrono::seconds(1)};
  pc::testing::RealEngineCore real_;
};

TEST_F(RevokeWaitsForTheSequence, FiveRoundsThenTheEnginesError) {
  SendText("w-never");
  auto answer = Revoke("w-never");
  for (int round = 1; round <= 5; ++round) ASSERT_TRUE(clock_->RunNextGap()) << "round " << round;
  const auto a = answer->Wait(20s);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.message.find("message.seq is still 0 after maximum retries"), std::string::npos) << a.message;
  EXPECT_EQ(clock_->gapsRun(), 5);
  EXPECT_EQ(real_.node.messaging().log().CountPath("/platform/space/msg/revoke_msg"), 0u);
}

TEST_F(RevokeWaitsForTheSequence, ASequenceThatArrivesDuringTheWaitLetsTheRevokeThrough) {
  SendText("w-late");
  auto answer = Revoke("w-late");
  ASSERT_TRUE(clock_->RunNextGap());
  EchoSent("w-late");
  auto db = engine_runtime::engineDB(*real_.inst);
  ASSERT_TRUE(PollUntil([&] {
    auto row = db->GetMessage(nullptr, 100, "peer-w", "w-late");
    return row && row->Seq > 0;
  }));
  // The sequence is stored: the round reading now lets the revoke through, and a round that read
  // before waits for its gap, after which it reads the sequence.
  ASSERT_TRUE(PollUntil([&] { return answer->Answered() || clock_->HoldsAGap(); }));
  if (!answer->Answered()) {
    ASSERT_TRUE(clock_->RunNextGap());
  }
  const auto a = answer->Wait(20s);
  EXPECT_TRUE(a.ok) << a.message;
  EXPECT_EQ(a.data, R"({"ok":true})");
  EXPECT_LT(clock_->gapsRun(), 5);
  EXPECT_EQ(real_.node.messaging().log().CountPath("/platform/space/msg/revoke_msg"), 1u);
}

}  // namespace
}  // namespace pc::api_impl::msg_ops::revoke_wait_testing
