// The changed-message events of the send road and of the engine's own failure marks, into a real
// instance event queue with a recording host listener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/msg/send/message_events.h"
#include "export/api_impl/msg/send/send_callback.h"
#include "export/api_impl/msg/send/send_road.h"
#include "listener_fakes.h"
#include "pkg/db/model_struct/local_chat_log.h"

namespace pc::api_impl::msg_send {
namespace {

using listener_test::ActiveCoreScope;
using listener_test::Drain;
using listener_test::MakeCore;
using listener_test::RecordingListener;
using nlohmann::json;

// Makes a core active, has its instance adopt a recording listener, and reads back what the
// instance's queue delivered. Member order matters: inst_ is initialised from core_, and active_
// is declared first so that it is destroyed last.
class ChangedMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    active_.Set(core_);
    inst_->adoptAppListener(host_);
  }
  // Lets queued events finish while the fixture's members still exist.
  void TearDown() override { Drain({inst_}); }

  // Drains first, because delivery happens on the queue's worker and an event just emitted may not
  // have reached the listener yet. The result is the whole history of the test, not just what is
  // new since the previous call, so counts in later checks include earlier events.
  std::vector<json> Changed() {
    Drain({inst_});
    std::vector<json> out;
    for (const auto& e : host_->Events()) {
      if (e.name == "OnMessageChanged") out.push_back(json::parse(e.payload));
    }
    return out;
  }

  // The sender is left unset and the node id is padded, so the tests can see both being filled in
  // or trimmed on the way out.
  static std::shared_ptr<vymodel::Message> Origin() {
    auto m = std::make_shared<vymodel::Message>();
    m->msgId = "m1";
    m->nodeId = " n1 ";
    m->spaceId = "s1";
    m->convId = "u2";
    m->convType = 100;
    m->elemType = 1;
    m->status = 1;
    m->textElem = vymodel::TextElem{};
    m->textElem->text = "hello";
    return m;
  }

  ActiveCoreScope active_;
  core::CorePtr core_ = MakeCore("n1", "acc1");
  core::CoreInstancePtr inst_ = core_->Inst();
  std::shared_ptr<RecordingListener> host_ = std::make_shared<RecordingListener>();
};

TEST_F(ChangedMessages, TheSinkReportsTheSentRecordOrAFailedCopy) {
  vySendMsgCallback sink(inst_, Origin());
  // A success whose text cannot be parsed is dropped without an event, and progress produces none
  // either.
  sink.OnSuccess("{not a record");
  sink.OnProgress(50);
  EXPECT_TRUE(Changed().empty());

  sink.OnSuccess(R"({"clientMsgID":"m1","serverMsgID":"srv1","sessionType":100,"sendID":"acc1","recvID":"u2",)"
                 R"("contentType":101,"status":2,"spaceId":"s1","sendTime":77,"textElem":{"text":"hello"}})");
  // The sink does not close after a success: an error that follows still reports a failed copy,
  // built from the origin message since an error brings no record.
  sink.OnError(1004, "refused");
  auto changed = Changed();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0]["msgId"], "m1");
  EXPECT_EQ(changed[0]["status"], 2);
  EXPECT_EQ(changed[0]["nodeId"], "n1");
  EXPECT_EQ(changed[0]["timestamp"], 77);
  EXPECT_EQ(changed[0]["textElem"]["text"], "hello");
  EXPECT_EQ(changed[1]["msgId"], "m1");
  EXPECT_EQ(changed[1]["status"], 3);
  EXPECT_EQ(changed[1]["isSelf"], true);
  EXPECT_EQ(changed[1]["sender"], "acc1");  // an empty sender is the signed-in user
  EXPECT_EQ(changed[1]["textElem"]["text"], "hello");

  // A hidden record is not reported.
  sink.OnSuccess(R"({"clientMsgID":"m1","sessionType":100,"msgKind":1,"contentType":101})");
  // Still the two events from before, as Changed() returns the full history; the record with
  // msgKind 1 added none.
  EXPECT_EQ(Changed().size(), 2u);
}

TEST_F(ChangedMessages, AStoredRowTheEngineMarkedFailed) {
  model_struct::LocalChatLog row;
  row.ClientMsgID = "m-left";
  row.ConvId = "u2";
  row.ConvType = 100;
  row.SessionType = 100;
  row.SendID = "acc1";
  row.RecvID = "u2";
  row.ContentType = 101;
  // A stored row holds only the element's own JSON. Content type 101 decides that it appears under
  // textElem in the event.
  row.Content = R"({"text":"left sending"})";
  row.Status = 1;
  row.SpaceId = "s1";
  // The row says status 1 and names no node, and the event must still carry status 3 and "n1": the
  // failure mark is set by the call, and the node comes from the instance.
  emitLocalMsgFailed(*inst_, "", row);
  auto changed = Changed();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["msgId"], "m-left");
  EXPECT_EQ(changed[0]["status"], 3);
  EXPECT_EQ(changed[0]["nodeId"], "n1");
  EXPECT_EQ(changed[0]["convId"], "u2");
  EXPECT_EQ(changed[0]["spaceId"], "s1");
  EXPECT_EQ(changed[0]["textElem"]["text"], "left sending");
}

TEST_F(ChangedMessages, MemosAreAlwaysReportedInMain) {
  vymodel::Message memo = *Origin();
  memo.convType = 200;
  memo.spaceId = "s1";
  emitVYMessageChanged(*inst_, memo);
  auto changed = Changed();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["spaceId"], "main");
}

TEST_F(ChangedMessages, WaitingForDeliveryFromInsideADeliveryDoesNotWaitForItself) {
  // Starts as true so that the final EXPECT_FALSE also fails if the hook never ran.
  bool waited = true;
  host_->hook = [&](const listener_test::Event& e) {
    // The queue's only worker runs this: a wait for a later marker could never end.
    if (e.name == "OnMessageChanged") waited = listener::waitInstanceEventsDelivered(*inst_, std::chrono::hours(1));
  };
  emitVYMessageChanged(*inst_, *Origin());
  // This wait comes from the test's thread and may block. Its five minutes are shorter than the
  // hour given inside the hook, so if the inner wait did block the worker, this one would time out
  // and return false.
  EXPECT_TRUE(listener::waitInstanceEventsDelivered(*inst_, std::chrono::minutes(5)));
  host_->hook = nullptr;
  EXPECT_FALSE(waited);
  EXPECT_EQ(Changed().size(), 1u);
}

TEST_F(ChangedMessages, WithoutConnectionTheFailureIsDeliveredBeforeTheRoadReturns) {
  // The host is slow to take the event: it waits a while for the road to have returned.
  std::atomic<bool> returned{false};
  // Turns true only if the road returned while the host was still holding the event. When the road
  // waits for delivery, returned stays false, the hook spins for its full two seconds, and the
  // flag ends up false, so a passing run takes about that long.
  std::atomic<bool> deliveredAfterReturn{false};
  host_->hook = [&](const listener_test::Event& e) {
    if (e.name != "OnMessageChanged") return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!returned.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    deliveredAfterReturn = returned.load();
  };
  auto msg = Origin();
  // With no id given, the road has to make one. It writes it back through the shared pointer, and
  // the event must carry that same id so the host can match the two.
  msg->msgId.clear();
  const errs::Error err = sendVYMessage(core_.get(), "t1", msg);
  returned = true;
  errcode::CompatErrorPtr ce;
  ASSERT_TRUE(errcode::AsCompatError(err, &ce));
  EXPECT_EQ(ce->Code, errcode::kCoreNotReady);
  // Changed() drains the queue before the hook is removed; the hook refers to locals of this test
  // and must not run after they are gone.
  auto changed = Changed();
  host_->hook = nullptr;
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_FALSE(deliveredAfterReturn.load());
  EXPECT_EQ(changed[0]["status"], 3);
  EXPECT_FALSE(msg->msgId.empty());
  EXPECT_EQ(changed[0]["msgId"], msg->msgId);
}

}  // namespace
}  // namespace pc::api_impl::msg_send
