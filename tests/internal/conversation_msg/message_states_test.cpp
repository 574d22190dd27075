/*
 * Checks what happens to stored messages when the peer reads them or they are deleted, and how
 * states recorded for a conversation are laid over a page of rows. The peer's read level is a
 * number inside the message's local JSON text. A change goes to the stored row, on to the
 * conversation's preview if it shows that message, and out through the hook or the message
 * listener. Applying the same state again must report nothing, so several tests repeat a call and
 * compare the counts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "inbound_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

TEST(MergeLocalExPeerRead, OnlyRisesAndWritesKeysInByteOrder) {
  struct Case {
    std::string localEx;
    int16_t level;
    std::string want;
    int16_t now;
    bool changed;
  };
  // Text that is not JSON is replaced, while other keys are kept and written sorted. When the
  // level does not rise the text comes back untouched, so 2.9, which reads as 2, is not rewritten
  // for a new 2. An out-of-range 4 changes nothing, and the level returned is the 0 of a missing
  // key.
  std::vector<Case> cases = {
      {"", 2, R"({"peerRead":2})", 2, true},
      {"not json", 3, R"({"peerRead":3})", 3, true},
      {R"({"z":1,"peerRead":2,"a":"x"})", 3, R"({"a":"x","peerRead":3,"z":1})", 3, true},
      {R"({"peerRead":3})", 2, R"({"peerRead":3})", 3, false},
      {R"({"peerRead":2.9})", 2, R"({"peerRead":2.9})", 2, false},  // cut toward zero
      {R"({"peerRead":"3"})", 1, R"({"peerRead":1})", 1, true},     // not a number counts 0
      {R"({"k":1})", 4, R"({"k":1})", 0, false},                     // out of range
  };
  for (const auto& c : cases) {
    auto got = mergeLocalExPeerRead(c.localEx, c.level);
    EXPECT_EQ(got.localEx, c.want) << c.localEx;
    EXPECT_EQ(got.level, c.now) << c.localEx;
    EXPECT_EQ(got.changed, c.changed) << c.localEx;
  }
}

class SpecialStatusTest : public InboundFixture {
 protected:
  void SetUp() override {
    InboundFixture::SetUp();
    // The base set-up has to run first, as the hook is placed on its engine. Each call is kept as
    // one string, such as "100/u2/c1/2", and the lock allows the hook to run on a thread other
    // than the test's.
    engine->SetOnPeerReadApplied([this](int32_t type, const std::string& id, const std::string& msg, int16_t level) {
      std::lock_guard lock(hookMu);
      hookCalls.push_back(std::to_string(type) + "/" + id + "/" + msg + "/" + std::to_string(level));
    });
  }
  std::vector<std::string> Hooks() {
    std::lock_guard lock(hookMu);
    return hookCalls;
  }
  std::mutex hookMu;
  std::vector<std::string> hookCalls;
};

TEST_F(SpecialStatusTest, PeerReadRisesAndCallsTheHookWithTheLevelNow) {
  auto m = Msg("c1", 1);
  StoreMsg(100, "u2", m);
  StoreConvWithPreview(100, "u2", m);
  // The spaces around the conversation id are trimmed: the stored row is found and the hook is
  // given "u2".
  ASSERT_EQ(engine->ApplyPeerRead(Ctx(), 100, " u2 ", "c1", 2), nullptr);
  ASSERT_EQ(engine->ApplyPeerRead(Ctx(), 100, "u2", "c1", 3), nullptr);
  ASSERT_EQ(engine->ApplyPeerRead(Ctx(), 100, "u2", "c1", 2), nullptr);  // lower: nothing
  EXPECT_EQ(Hooks(), (std::vector<std::string>{"100/u2/c1/2", "100/u2/c1/3"}));
  EXPECT_EQ(StoredMsg(100, "u2", "c1")->LocalEx, R"({"peerRead":3})");
  EXPECT_EQ(PreviewIn(Stored(100, "u2")).LocalEx, R"({"peerRead":3})") << "the preview follows its message";

  // Without a conversation row the hook still hears of it; a missing message is an error.
  StoreMsg(100, "u3", Msg("c2", 1));
  ASSERT_EQ(engine->ApplyPeerRead(Ctx(), 100, "u3", "c2", 3), nullptr);
  EXPECT_EQ(Hooks().back(), "100/u3/c2/3");
  EXPECT_NE(engine->ApplyPeerRead(Ctx(), 100, "u3", "missing", 3), nullptr);
}

TEST_F(SpecialStatusTest, OverlayAppliesStoredStatesToPagesAndStore) {
  StoreMsg(100, "u2", Msg("del", 1));
  StoreMsg(100, "u2", Msg("read", 2));
  StoreConvWithPreview(100, "u2", Msg("read", 2));
  StoreState(100, "u2", "del", "delete");
  StoreState(100, "u2", "read", "allRead");
  StoreState(100, "u2", "gone", "delete");  // not stored here: the page row is still hidden
  // The page rows are separate copies of the stored ones, so the overlay has to change both, and
  // both are checked below.
  std::vector<LocalChatLog> page = {Msg("del", 1), Msg("read", 2), Msg("gone", 3), Msg("plain", 4)};
  engine->applySpecialStatusOverlay(Ctx(), 100, "u2", &page);
  EXPECT_EQ(page[0].Status, 4);
  EXPECT_EQ(page[1].LocalEx, R"({"peerRead":3})");
  EXPECT_EQ(page[2].Status, 4) << "even when the store had nothing to delete";
  EXPECT_EQ(page[3].Status, 2);
  EXPECT_EQ(StoredMsg(100, "u2", "del")->Status, 4);
  EXPECT_EQ(StoredMsg(100, "u2", "read")->LocalEx, R"({"peerRead":3})");
  // Only "del" is reported; "gone" is hidden on the page, but there was no stored row to delete.
  EXPECT_EQ(msgListener->Of("OnMsgDeleted").size(), 1u);

  // Reading the page again reports no second delete.
  engine->applySpecialStatusOverlay(Ctx(), 100, "u2", &page);
  EXPECT_EQ(msgListener->Of("OnMsgDeleted").size(), 1u);
  // The level already stands at 3 after the first pass, so the second one does not call the hook
  // again.
  EXPECT_EQ(Hooks().size(), 1u);
}

TEST_F(SpecialStatusTest, CommandConversationPagesAreNeverOverlaid) {
  StoreMsg(999, "self_cmd_sync", Msg("c1", 1));
  StoreState(999, "self_cmd_sync", "c1", "delete");
  std::vector<LocalChatLog> page = {Msg("c1", 1)};
  // A delete state is stored for this very message, so only the conversation itself can be the
  // reason that both passes leave its row at status 2.
  engine->applySpecialStatusOverlay(Ctx(), 999, "self_cmd_sync", &page);
  engine->applyLocalDeleteBeforeUpdate(Ctx(), 999, "self_cmd_sync", &page);
  EXPECT_EQ(page[0].Status, 2);
  EXPECT_EQ(StoredMsg(999, "self_cmd_sync", "c1")->Status, 2);
}

TEST_F(SpecialStatusTest, LocalDeleteReportsUnreadPreviewAndListenerOnce) {
  auto older = Msg("c1", 1), latest = Msg("c2", 2);
  StoreMsg(100, "u2", older);
  StoreMsg(100, "u2", latest);
  StoreConvWithPreview(100, "u2", latest);
  ASSERT_EQ(engine->deleteMessageFromLocal(Ctx(), 100, "u2", "c2"), nullptr);
  EXPECT_EQ(StoredMsg(100, "u2", "c2")->Status, 4);
  // The deleted message was the preview, so the conversation falls back to c1, the newest one
  // left.
  EXPECT_EQ(PreviewIn(Stored(100, "u2")).ClientMsgID, "c1");
  auto deleted = msgListener->Of("OnMsgDeleted");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(deleted[0])["status"], 2) << "the row as it was before the delete";
  EXPECT_EQ(Count("OnTotalUnreadMessageCountChanged"), 1u) << "an unread message of the peer";

  // Applying the delete again does nothing and reports nothing.
  const size_t changed = Count("OnConversationChanged");
  ASSERT_EQ(engine->deleteMessageFromLocal(Ctx(), 100, "u2", "c2"), nullptr);
  EXPECT_EQ(msgListener->Of("OnMsgDeleted").size(), 1u);
  EXPECT_EQ(Count("OnConversationChanged"), changed);
  EXPECT_NE(engine->deleteMessageFromLocal(Ctx(), 100, "u2", "missing"), nullptr);
}

TEST_F(SpecialStatusTest, ApplyIfLocalByState) {
  StoreMsg(100, "u2", Msg("c1", 1));
  // "partRead" becomes level 2, one below the 3 that "allRead" gives.
  engine->applySpecialStatusIfLocal(Ctx(), "ignored", "u2", 100, "c1", "partRead");
  EXPECT_EQ(StoredMsg(100, "u2", "c1")->LocalEx, R"({"peerRead":2})");
  engine->applySpecialStatusIfLocal(Ctx(), "", "u2", 100, "c1", "pin");  // unknown: nothing
  EXPECT_EQ(StoredMsg(100, "u2", "c1")->Status, 2);
  engine->applySpecialStatusIfLocal(Ctx(), "", "u2", 100, "missing", "delete");
  // A message that is not stored here leaves one log record and nothing else to undo, so the
  // delete that follows still works on c1.
  EXPECT_EQ(Records("self_cmd_sync local msg missing").size(), 1u);
  engine->applySpecialStatusIfLocal(Ctx(), "", "u2", 100, "c1", "delete");
  EXPECT_EQ(StoredMsg(100, "u2", "c1")->Status, 4);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
