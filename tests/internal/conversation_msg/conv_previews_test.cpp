/*
 * Checks how a conversation's last-message preview is chosen, rebuilt and kept in step with the
 * stored messages. The plain rule tests cover what counts as a preview and which message wins. The
 * fixture tests then follow the rebuild: the engine reads the message log, posts an update event,
 * and the row changes only when the event loop handles that event. Setting a message's local extra
 * data takes another path, which writes the row and tells the listener directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "internal/conversation_msg/conv_lookups.h"

namespace pc::conversation_msg::testing {
namespace {

// The words may sit in either text element: an empty at-text falls back to the plain one. Blank
// text, a picture, input that is not JSON and a text of the wrong type all count as no preview,
// and none of them raises an error.
TEST(PreviewRules, OnlyATextOrAtTextWithWordsCountsAsPreview) {
  const struct {
    const char* lastMessage;
    bool preview;
  } cases[] = {
      {R"({"contentType":101,"textElem":{"text":"hi"}})", true},
      {R"(  {"contentType":106,"atTextElem":{"text":"@all hi"}}  )", true},
      {R"({"contentType":101,"textElem":{"text":"   "}})", false},
      {R"({"contentType":102,"pictureElem":{"sourcePath":"/p.png"}})", false},
      {R"({"contentType":106,"atTextElem":{"text":""},"textElem":{"text":"x"}})", true},
      {"", false},
      {"   ", false},
      {"not json", false},
      {R"({"textElem":{"text":5}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localConversationHasPreview(c.lastMessage), c.preview) << c.lastMessage;
  }
}

TEST(PreviewRules, NewestShowableMessageWinsAndEqualTimesGoByServerSequence) {
  // Gives a row that can be shown. The cases below each change what makes it skipped.
  auto row = [](std::string id, int64_t time, int64_t seq) {
    model_struct::LocalChatLog m;
    m.ClientMsgID = std::move(id);
    m.SendTime = time;
    m.Seq = seq;
    m.Status = 2;
    m.ContentType = 101;
    m.Content = R"({"text":"x"})";
    m.MsgFrom = 100;
    return m;
  };
  // The skipped rows carry send time 900, later than any showable row, so each of them would win
  // if its rule were not applied.
  auto deleted = row("deleted", 900, 90);
  deleted.Status = 4;
  auto hidden = row("hidden", 900, 91);
  hidden.Status = 5;
  auto command = row("command", 900, 92);
  command.MsgKind = 1;
  auto revokeNotice = row("revoke-notice", 900, 93);
  revokeNotice.ContentType = 2101;
  revokeNotice.MsgFrom = 200;
  auto userRevokeType = row("user-2101", 10, 1);  // a user's 2101 is not the system's notice
  userRevokeType.ContentType = 2101;

  const struct {
    const char* what;
    std::vector<model_struct::LocalChatLog> rows;
    std::optional<std::string> winner;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"only skipped rows", {deleted, hidden, command, revokeNotice}, std::nullopt},
      {"skipped rows never win", {row("a", 100, 1), deleted, hidden, command, revokeNotice}, "a"},
      {"newest send time", {row("old", 100, 9), row("new", 200, 1)}, "new"},
      {"equal times: greater seq", {row("low", 100, 1), row("high", 100, 2), row("mid", 100, 1)}, "high"},
      {"full tie: first met", {row("first", 100, 5), row("second", 100, 5)}, "first"},
      {"a user's message of the notice type", {userRevokeType}, "user-2101"},
  };
  // The order is send time, then sequence, and a later row must be strictly greater to replace the
  // one held. With (100, 1), (100, 2), (100, 1) the second wins, and with two rows of (100, 5) the
  // first one stays.
  for (const auto& c : cases) {
    auto got = latestActiveMsgStructFromLogs(c.rows);
    // Stops the test on a mismatch, so a value is there on both sides when the ids are compared.
    ASSERT_EQ(got.has_value(), c.winner.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->ClientMsgID, *c.winner) << c.what;
    }
  }
}

class PreviewTest : public HostFixture {};

TEST_F(PreviewTest, LatestActiveMessageByConversation) {
  StoreMessage(Message(101, "g1", "a", 100, 1));
  StoreMessage(Message(101, "g1", "b", 200, 2));
  // The newest message by time, but deleted, so the answer must fall back to "b" at 200.
  auto deleted = Message(101, "g1", "c", 300, 3);
  deleted.Status = 4;
  StoreMessage(deleted);

  auto got = engine->LatestActiveMsgStructByConv(Ctx(), 101, " g1 ");
  ASSERT_TRUE(got) << errs::Text(got.error());
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->ClientMsgID, "b");
  ASSERT_TRUE((*got)->TextElem);
  EXPECT_EQ((*got)->TextElem->Text, "hello");

  auto none = engine->LatestActiveMsgStructByConv(Ctx(), 101, "g2");
  ASSERT_TRUE(none) << errs::Text(none.error());
  // A conversation without messages is a success holding nothing, not an error.
  EXPECT_FALSE(*none);

  // A blank id and a type of zero or below are refused alike, with the same text, whichever part
  // is at fault.
  for (auto [type, id] : {std::pair{101, "  "}, {0, "g1"}, {-1, "g1"}}) {
    auto refused = engine->LatestActiveMsgStructByConv(Ctx(), type, id);
    ASSERT_FALSE(refused) << type;
    EXPECT_EQ(Code(refused.error()), 10002);
    EXPECT_TRUE(Says(refused.error(), "convId is empty")) << errs::Text(refused.error());
  }
  engine->SetDataBase(nullptr);
  auto notReady = engine->LatestActiveMsgStructByConv(Ctx(), 101, "g1");
  ASSERT_FALSE(notReady);
  EXPECT_EQ(Code(notReady.error()), 10006);
  EXPECT_TRUE(Says(notReady.error(), "database not ready"));
}

TEST_F(PreviewTest, PicturePreviewIsRebuiltFromTheNewestMessageOnEveryCall) {
  auto conv = Row(101, "g1");
  conv.ShowName = "Group";
  conv.IsPinned = 1;
  conv.RecvOpt = 2;
  conv.HideTime = 7;
  StoreMessage(Picture(101, "g1", "pic", 100, 1));
  // The preview already matches the newest message, but a picture has no words and so does not
  // count as a preview.
  conv.LastMessage = jsonx::Write(AsMsg(Picture(101, "g1", "pic", 100, 1)));
  conv.LastMsgSendTime = 100;
  Store(conv);

  // The event is taken from the queue and never handled, so the row stays as it was and the second
  // call has to post again. Posted hands out each event once, hence one per round.
  for (int round = 0; round < 2; ++round) {
    engine->EnsureLatestMessagePreviewFromLocalLog(Ctx(), 101, "g1");
    auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u) << round;
    EXPECT_EQ(posted[0].Cmd, common::CmdUpdateConversation);
    const auto& node = Node(posted[0]);
    EXPECT_EQ(node.Action, ConvActLatestMsg);
    EXPECT_EQ(node.ConID, engine->opaqueConvID(101, "g1"));
    // The pointer form of any_cast gives null for another type instead of throwing. The event must
    // carry the conversation itself, by value.
    const auto* lc = std::any_cast<LocalConversation>(&node.Args);
    ASSERT_NE(lc, nullptr);
    EXPECT_EQ(lc->ConvType, 101);
    EXPECT_EQ(lc->ConvId, "g1");
    // The event carries the row's other settings along with the new preview, so that handling it
    // does not reset the name, pin, receive option or hide time.
    EXPECT_EQ(lc->ShowName, "Group");
    EXPECT_EQ(lc->IsPinned, 1);
    EXPECT_EQ(lc->RecvOpt, 2);
    EXPECT_EQ(lc->HideTime, 7);
    EXPECT_EQ(lc->LastMsgSendTime, 100);
    EXPECT_EQ(nlohmann::json::parse(lc->LastMessage)["clientMsgID"], "pic");
  }
}

TEST_F(PreviewTest, EqualSendTimesPickTheGreaterSequenceForTheRebuiltPreview) {
  Store(Row(101, "g1"));  // no preview at all
  StoreMessage(Message(101, "g1", "low", 500, 4));
  StoreMessage(Message(101, "g1", "high", 500, 5));
  engine->EnsureLatestMessagePreviewFromLocalLog(Ctx(), 101, "g1");
  // Until the loop runs, the new preview exists only in the posted event and the row still has
  // none.
  RunEventLoop();
  auto stored = Stored(101, "g1");
  // Both messages were sent at 500, so sequence 5 beats 4, and the text, time and id of the
  // preview must all come from that one message.
  EXPECT_EQ(nlohmann::json::parse(stored.LastMessage)["clientMsgID"], "high");
  EXPECT_EQ(stored.LastMsgSendTime, 500);
  EXPECT_EQ(stored.LastMsgId, "high");
}

// A preview with words is kept even though a later message, sent at 900, is in the log: the call
// fills in missing previews and does not refresh existing ones.
TEST_F(PreviewTest, TextPreviewIsLeftAloneAndNothingIsPosted) {
  auto conv = Row(100, "u2");
  conv.LastMessage = R"({"contentType":101,"textElem":{"text":"kept"}})";
  Store(conv);
  StoreMessage(Message(100, "u2", "newer", 900, 9));
  engine->EnsureLatestMessagePreviewFromLocalLog(Ctx(), 100, "u2");
  // Nothing to rebuild from, or no valid key: nothing posted either.
  engine->EnsureLatestMessagePreviewFromLocalLog(Ctx(), 100, "nobody");
  engine->EnsureLatestMessagePreviewFromLocalLog(Ctx(), 0, "u2");
  engine->EnsureLatestMessagePreviewFromLocalLog(Ctx(), 100, " ");
  // One check covers all four calls, since nothing takes events from the queue in between.
  EXPECT_TRUE(Posted().empty());
}

TEST_F(PreviewTest, ConversationWithoutRowIsPostedAndInsertedByTheEventLoop) {
  StoreMessage(Message(100, "u2", "m1", 100, 1));
  StoreMessage(Message(100, "u2", "m2", 200, 2, "latest words"));
  engine->EnsureLatestMessagePreviewFromLocalLog(Ctx(), 100, "u2");
  auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  const auto* lc = std::any_cast<LocalConversation>(&Node(posted[0]).Args);
  ASSERT_NE(lc, nullptr);
  EXPECT_EQ(lc->ConvType, 100);
  EXPECT_EQ(lc->ConvId, "u2");

  // Posted has already taken the event off the queue, so it is handed to the handler directly.
  engine->doUpdateConversation(posted[0]);
  auto stored = Stored(100, "u2");
  EXPECT_EQ(nlohmann::json::parse(stored.LastMessage)["textElem"]["text"], "latest words");
  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // There was no row before, so the handler inserts one and reports a new conversation instead of
  // a changed one.
  EXPECT_EQ(calls[0].first, "OnNewConversation");
  // Now it has a text preview: nothing more to do.
  engine->EnsureLatestMessagePreviewFromLocalLog(Ctx(), 100, "u2");
  EXPECT_TRUE(Posted().empty());
}

TEST_F(PreviewTest, LocalExOfANonLatestMessageChangesOnlyTheMessageRow) {
  StoreMessage(Message(101, "g1", "old", 100, 1));
  StoreMessage(Message(101, "g1", "new", 200, 2));
  auto conv = Row(101, "g1");
  conv.LastMessage = jsonx::Write(AsMsg(Message(101, "g1", "new", 200, 2)));
  conv.LastMsgSendTime = 200;
  Store(conv);
  // Read back after storing, so the comparison below is with the row as the store returns it, over
  // all its fields.
  const auto before = Stored(101, "g1");

  ASSERT_EQ(engine->SetMessageLocalEx(Ctx(), 101, "g1", "old", R"({"pinned":true})"), nullptr);
  EXPECT_EQ(StoredMessage(101, "g1", "old").LocalEx, R"({"pinned":true})");
  // Only the conversation's latest message is copied into its row, so a change to "old" leaves
  // nothing to rewrite or report there.
  EXPECT_EQ(Stored(101, "g1"), before);
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_TRUE(Posted().empty());
}

TEST_F(PreviewTest, LocalExOfTheLatestMessageRewritesThePreviewAndReportsAtOnce) {
  auto latest = Message(101, "g1", "new", 200, 2);
  latest.Status = 3;  // failed since the preview was written
  StoreMessage(latest);
  auto conv = Row(101, "g1");
  // Built from the message as it was before it failed, and the row's send time is left unset. The
  // status 3 and time 200 expected below can therefore only come from the stored message.
  auto preview = AsMsg(Message(101, "g1", "new", 200, 2));
  conv.LastMessage = jsonx::Write(preview);
  Store(conv);

  ASSERT_EQ(engine->SetMessageLocalEx(Ctx(), 101, "g1", "new", "ex-1"), nullptr);
  auto stored = Stored(101, "g1");
  auto shown = nlohmann::json::parse(stored.LastMessage);
  // The preview is rebuilt from the stored message as a whole, so it picks up the changed status
  // together with the new extra data.
  EXPECT_EQ(shown["localEx"], "ex-1");
  EXPECT_EQ(shown["status"], 3);
  EXPECT_EQ(stored.LastMsgSendTime, 200);
  // Reported on this task, not through the event loop.
  EXPECT_TRUE(Posted().empty());
  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "OnConversationChanged");
  EXPECT_EQ(nlohmann::json::parse(calls[0].second)[0]["convId"], "g1");
  ASSERT_EQ(Records("latestMsg local ex changed").size(), 1u);

  // A message that is not stored fails before anything else is touched.
  EXPECT_NE(engine->SetMessageLocalEx(Ctx(), 101, "g1", "missing", "x"), nullptr);
  // A stored message of a conversation without row: the conversation's read error.
  StoreMessage(Message(100, "u3", "lone", 1, 1));
  EXPECT_NE(engine->SetMessageLocalEx(Ctx(), 100, "u3", "lone", "x"), nullptr);
  // The message is written before the conversation is read, so its new value stays although the
  // call returns an error.
  EXPECT_EQ(StoredMessage(100, "u3", "lone").LocalEx, "x");
  // Calls keeps what it has recorded, so this is still the one report from above and neither
  // failed call added another.
  EXPECT_EQ(listener->Calls().size(), 1u);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
