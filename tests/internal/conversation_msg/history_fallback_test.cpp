// A history pull whose HTTP route fails goes over the long connection (1002) of a real manager
// connected to the development node.
#include <gtest/gtest.h>

#include "history_fixture.h"
#include "long_conn_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

using HistoryFallbackTest = HistoryFixtureOf<LongConnFixture>;

// Only 12 is missing between the stored 11 and 13, and the node can supply it. The list is passed
// by pointer and repaired in place, so the checks read the same list the call was given.
TEST_F(HistoryFallbackTest, HttpDownSendsTheSameRequestOverTheLongConnection) {
  StoreConv(13);
  auto list = StoreList({10, 11, 13}, false);
  ServerHas(10, 13);
  // The failure covers the HTTP route alone. The node still logs the refused request, which gives
  // the later comparison its HTTP side.
  node_->messages().SetPullMode({.http_failure = true});

  engine->validateAndFillInternalGaps(ctx, Page(false, 20, 14), &list, &result);

  EXPECT_EQ(Records("HTTP pull_msg_result failed, fallback WS wantUi").size(), 1u);
  auto http = HttpPulls();
  ASSERT_FALSE(http.empty());
  auto frame = wss->log().WaitForFrame(kReqIdPullMsg);
  ASSERT_TRUE(frame && frame->req);
  // Both bodies are compared as parsed JSON, so key order and spacing do not matter while a
  // changed field or value does.
  EXPECT_EQ(nlohmann::json::parse(frame->req->Data), http.front());
  EXPECT_EQ(Seqs(list), (std::vector<int64_t>{13, 12, 11, 10}));
  EXPECT_TRUE(StoredMsg(100, "u2", "m12"));
  // The page asked for 20 rows and got four, and the node has nothing below 10, so the fallback's
  // answer ends the history.
  EXPECT_TRUE(result.IsEnd);
  EXPECT_TRUE(Records("history wantUi pull failed").empty());
}

// With HTTP failing and the long connection answering an error, the hole at 12 stays open. The
// list must come back exactly as it went in, with no partial repair.
TEST_F(HistoryFallbackTest, BothRoutesDownLeaveThePageToLocalRows) {
  StoreConv(13);
  auto list = StoreList({10, 11, 13}, false);
  // The copy is taken before the call because the engine may change the list through its pointer.
  const auto before = list;
  ServerHas(10, 13);
  node_->messages().SetPullMode({.http_failure = true});
  wss->answers().Script(kReqIdPullMsg, {devnode::AnswerStep::Error(1500, "history unavailable")});

  engine->validateAndFillInternalGaps(ctx, Page(false, 20, 14), &list, &result);

  auto failed = Records("history wantUi pull failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(list, before);
  EXPECT_FALSE(result.IsEnd) << "a pull that would have ended the page failed";
  EXPECT_FALSE(StoredMsg(100, "u2", "m12"));
  ASSERT_TRUE(wss->log().WaitForFrame(kReqIdPullMsg));
}

// No message row is stored, so neither call can be answered locally, and the long connection's
// error text must reach the caller.
TEST_F(HistoryFallbackTest, CursorPullAnswersThePullErrorWhenBothRoutesFail) {
  StoreConv(40);
  ServerHas(1, 40);
  node_->messages().SetPullMode({.http_failure = true});
  // Two errors are scripted, one for each engine call below. With a single one, the anchor pull
  // could be answered with real messages.
  wss->answers().Script(kReqIdPullMsg, {devnode::AnswerStep::Error(1500, "history unavailable"),
                                        devnode::AnswerStep::Error(1500, "history unavailable")});

  auto page = engine->PullHistoryPageByCursor(ctx, 100, "u2", false, 21, 5);
  ASSERT_FALSE(page);
  EXPECT_NE(errs::Text(page.error()).find("history unavailable"), std::string::npos) << errs::Text(page.error());
  // This call returns the error itself, with null meaning success. The anchor for cursor 21 is
  // m20, which must not be in the store afterwards.
  auto anchor = engine->EnsureHistoryAnchorLocal(ctx, 100, "u2", 21, 5);
  ASSERT_NE(anchor, nullptr);
  EXPECT_NE(errs::Text(anchor).find("history unavailable"), std::string::npos);
  EXPECT_FALSE(StoredMsg(100, "u2", "m20"));
}

}  // namespace
}  // namespace pc::conversation_msg::testing
