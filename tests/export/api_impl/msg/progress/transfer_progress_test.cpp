// Transfer progress into a real instance event queue with a recording host listener, on a manual
// clock: what is kept for the host's questions and which reports become events.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/msg/progress/progress_calls.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "listener_fakes.h"
#include "pkg/timer/fake_clock.h"

namespace pc::api_impl::msg_progress {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture that joins one instance, a recording listener and a manual clock. Time moves only by
// clock_->Advance, so a test sets the exact gap between two reports. The tests share the ids
// "up-1" and "dl-1", which is why the records under them are dropped after each test.
class TransferProgress : public ::testing::Test {
 protected:
  // Without the adopted listener host_ would record nothing and each count of events would be 0.
  void SetUp() override {
    active_.Set(core_);
    inst_->adoptAppListener(host_);
  }
  // The records are asked for by key alone, as in uploadProgressOf("up-1"), so they do not end
  // with this fixture's instance. Left behind, a record at 100 percent would silence the first
  // report of the next test under the same key. The download key must repeat the element type 6
  // and sub-type 0 that the download test uses.
  void TearDown() override {
    listener_test::Drain({inst_});
    clearUploadProgress("up-1");
    clearDownloadProgressKey(downloadKey("dl-1", 6, 0));
  }

  // Drains the queue first, so that reports made just before the call have reached the recorder.
  // The recorder is not emptied, so the result holds the events since the start of the test and a
  // later count includes the earlier ones.
  std::vector<json> Events(const std::string& name) {
    listener_test::Drain({inst_});
    std::vector<json> out;
    for (const auto& e : host_->Events()) {
      if (e.name == name) out.push_back(json::parse(e.payload));
    }
    return out;
  }
  // The blanks around the id are deliberate: reports and questions must still meet under the key
  // "up-1".
  static vymodel::Message Msg() {
    vymodel::Message m;
    m.msgId = " up-1 ";
    m.nodeId = "n1";
    m.convId = "peer";
    m.convType = 200;  // memos: no space given, "main" reported
    m.elemType = 6;
    return m;
  }

  // Members are built in the order they are declared, so the manual clock is already the default
  // one when the core and its instance are made.
  std::shared_ptr<timer::FakeClock> clock_ = timer::FakeClock::Make();
  timer::ScopedDefaultClock scopedClock_{clock_};
  listener_test::ActiveCoreScope active_;
  core::CorePtr core_ = listener_test::MakeCore("n1", "acc1");
  core::CoreInstancePtr inst_ = core_->Inst();
  std::shared_ptr<listener_test::RecordingListener> host_ = std::make_shared<listener_test::RecordingListener>();
};

// A total of 0 or less gives no event. Otherwise an event needs a first report, a new whole
// percent, 200 ms since the last event, or completion. Completion beats the waiting rule in both
// directions: it is sent at once when the last percent was below 100, and not again even a second
// later.
TEST(ProgressThrottle, DecidesByPercentStagnationAndCompletion) {
  // An hour away from the zero time point, so that t0 cannot be mistaken for the default lastAt,
  // which means that nothing was sent yet.
  const timer::TimePoint t0{std::chrono::hours(1)};
  const struct {
    const char* name;
    timer::TimePoint lastAt;
    // Whole percent of the last event. 1099 of 10000 is 10.99 percent, which counts as 10, so
    // after a last percent of 10 it is no progress.
    int lastPct;
    int64_t current, total;
    timer::TimePoint now;
    bool emit;
  } cases[] = {
      {"no total", {}, 0, 5, 0, t0, false},
      {"negative total", {}, 0, 5, -1, t0, false},
      {"first report", {}, 0, 0, 100, t0, true},
      {"same percent soon after", t0, 10, 10, 100, t0 + 100ms, false},
      {"same percent after 200 ms", t0, 10, 10, 100, t0 + 200ms, true},
      {"just under 200 ms", t0, 10, 10, 100, t0 + 199ms, false},
      {"a new whole percent", t0, 10, 11, 100, t0 + 1ms, true},
      {"a fraction more is no new percent", t0, 10, 1099, 10000, t0 + 1ms, false},
      {"completion once", t0, 99, 100, 100, t0, true},
      {"completion again", t0, 100, 100, 100, t0 + 1s, false},
      {"more than the total is complete", t0, 50, 150, 100, t0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldEmitProgress(c.lastAt, c.lastPct, c.current, c.total, c.now), c.emit) << c.name;
  }
}

// Compared as text, not as parsed JSON, so the order of the keys counts too. The call takes the
// current size before the total, while the payload writes totalSize first.
TEST(ProgressPayload, KeysInTheirOrder) {
  MsgProgressIdent ident{"n1", "s1", "c1", 101, "m1", 3, 2};
  EXPECT_EQ(marshalMsgProgressPayload(ident, 5, 10, true),
            R"({"nodeId":"n1","spaceId":"s1","convId":"c1","convType":101,"msgId":"m1","elemType":3,)"
            R"("elemSubType":2,"totalSize":10,"currentSize":5,"canBeCancel":true})");
}

TEST_F(TransferProgress, ReportsOfOnePercentWithinAMomentGiveOneEvent) {
  const auto msg = Msg();
  // The padded key and the trimmed one in the later calls must reach the same record. If they did
  // not, the second call would be a first report and give an event of its own.
  setUploadProgress(inst_.get(), &msg, " up-1 ", 10, 100);
  clock_->Advance(50ms);
  setUploadProgress(inst_.get(), &msg, "up-1", 10, 100);
  clock_->Advance(50ms);
  setUploadProgress(inst_.get(), &msg, "up-1", 10, 100);
  ASSERT_EQ(Events("OnMsgUploadProgress").size(), 1u);
  // The wait counts from the last event, not from the last report. The reports at 50 and 100 ms
  // were dropped; had they restarted the wait, only 150 ms would have passed here and no second
  // event would come.
  clock_->Advance(150ms);  // 250 ms after the first
  setUploadProgress(inst_.get(), &msg, "up-1", 10, 100);
  const auto events = Events("OnMsgUploadProgress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], json::parse(R"({"nodeId":"n1","spaceId":"main","convId":"peer","convType":200,)"
                                   R"("msgId":"up-1","elemType":6,"elemSubType":0,"totalSize":100,"currentSize":10,)"
                                   R"("canBeCancel":true})"));
  // Kept under the trimmed key; the host's question trims its id too.
  EXPECT_EQ(uploadProgressOf("up-1").currentSize, 10);
  EXPECT_EQ(MsgGetUploadProgressSync(*core_, R"({"msgId":"  up-1 "})", "t"),
            R"({"totalSize":100,"currentSize":10,"canBeCancel":true})");
}

TEST_F(TransferProgress, CompletionIsSentOnceUntilTheRecordIsForgotten) {
  const auto msg = Msg();
  setUploadProgress(inst_.get(), &msg, "up-1", 100, 100);
  // Well past the 200 ms after which an unchanged percent is sent again, so only the completion
  // rule can hold the second report back.
  clock_->Advance(1s);
  setUploadProgress(inst_.get(), &msg, "up-1", 100, 100);
  EXPECT_EQ(Events("OnMsgUploadProgress").size(), 1u);
  clearUploadProgress("up-1");
  // A key without a record is answered with zeros and canBeCancel false, not with an error.
  EXPECT_EQ(MsgGetUploadProgressSync(*core_, R"({"msgId":"up-1"})", "t"),
            R"({"totalSize":0,"currentSize":0,"canBeCancel":false})");
  // A later transfer under the key starts with an immediate event.
  setUploadProgress(inst_.get(), &msg, "up-1", 100, 100);
  EXPECT_EQ(Events("OnMsgUploadProgress").size(), 2u);
}

// The throttle refuses a total of 0, yet the record is kept, so the host can already learn that
// the upload may be cancelled. A download without a total differs: it leaves no record.
TEST_F(TransferProgress, AnUploadWithoutTotalIsKeptButNotSent) {
  const auto msg = Msg();
  setUploadProgress(inst_.get(), &msg, "up-1", 0, 0);
  EXPECT_TRUE(uploadProgressOf("up-1").canBeCancel);
  EXPECT_TRUE(Events("OnMsgUploadProgress").empty());
}

TEST_F(TransferProgress, ADownloadIsFoundOnlyUnderItsElement) {
  MsgProgressIdent ident{"n1", "main", "peer", 100, "dl-1", 6, 0};
  setDownloadProgress(inst_.get(), ident, 0, 0);  // no total: nothing kept
  EXPECT_EQ(MsgGetDownLoadProgressSync(*core_, R"({"msgId":"dl-1","elemType":6})", "t"),
            R"({"totalSize":0,"currentSize":0,"canBeCancel":false})");
  setDownloadProgress(inst_.get(), ident, 40, 80);
  // The question names no elemSubType and still finds the record kept under sub-type 0.
  EXPECT_EQ(MsgGetDownLoadProgressSync(*core_, R"({"msgId":"dl-1","elemType":6})", "t"),
            R"({"totalSize":80,"currentSize":40,"canBeCancel":true})");
  // Same message id but another element type, hence another key and the empty answer.
  EXPECT_EQ(MsgGetDownLoadProgressSync(*core_, R"({"msgId":"dl-1","elemType":3})", "t"),
            R"({"totalSize":0,"currentSize":0,"canBeCancel":false})");
  const auto events = Events("OnMsgDownloadProgress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["currentSize"], 40);
  EXPECT_EQ(events[0]["elemType"], 6);
}

// Unlike the upload question, this one takes the id as it is: " m-save" with a leading blank does
// not match the mark.
TEST_F(TransferProgress, SaveAsIsAskedByTheUntrimmedId) {
  markSavingAs("m-save");
  EXPECT_EQ(MsgGetIsSavingAsSync(*core_, R"({"msgId":"m-save"})", "t"), "true");
  EXPECT_EQ(MsgGetIsSavingAsSync(*core_, R"({"msgId":" m-save"})", "t"), "false");
  // TearDown knows nothing of this mark, so the test has to take it off itself.
  unmarkSavingAs("m-save");
  EXPECT_EQ(MsgGetIsSavingAsSync(*core_, R"({"msgId":"m-save"})", "t"), "false");
}

TEST(ProgressIdent, TheOptionOverridesTheMessage) {
  vymodel::Message m;
  m.msgId = "m1";
  m.nodeId = " n1 ";
  m.convId = "c1";
  m.convType = 100;
  m.spaceId = "s1";
  m.elemType = 3;
  vymodel::DownloadMsgElemOption opt;
  opt.convId = " c2 ";
  opt.elemSubType = 2;
  auto ident = msgProgressIdentFromOpt(opt, &m);
  EXPECT_EQ(ident.nodeId, "n1");
  EXPECT_EQ(ident.convId, "c2");
  EXPECT_EQ(ident.spaceId, "s1");
  // The option leaves elemType unset, so the message's value stays; the fields it does set, convId
  // and elemSubType, win and are trimmed where they are text.
  EXPECT_EQ(ident.elemType, 3);
  EXPECT_EQ(ident.elemSubType, 2);
  opt.convType = 200;
  m.spaceId.clear();
  // With no space on either side, a conversation of type 200 is reported under "main".
  EXPECT_EQ(msgProgressIdentFromOpt(opt, &m).spaceId, "main");
  // The message may be null; the identity then comes from the option alone.
  EXPECT_EQ(msgProgressIdentFromOpt(opt, nullptr).convType, 200);
}

}  // namespace
}  // namespace pc::api_impl::msg_progress
