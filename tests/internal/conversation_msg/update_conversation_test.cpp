/*
 * Drives doUpdateConversation with hand-built nodes and checks three results of each: the stored
 * row, the listener's calls and the log records. An action selects the branch, and its argument
 * travels in a std::any whose type must fit that action. Most tests apply the node directly on the
 * test's thread, so the effects can be read as soon as the call returns; one posts it through the
 * event queue and receives it by hand. Closing the store beforehand makes the database steps fail.
 * The last test covers the helper that reads a message id out of a stored preview.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/logutil/sanitize.h"
#include "engine_fixture.h"
#include "pkg/ccontext/log_fields.h"
#include "pkg/common/dispatch.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::conversation_msg::testing {
namespace {

// Fixture whose helpers build rows and wrap them in the node each action expects. Tests that
// expect no report also check the store or the log, so a node that was silently dropped does not
// pass for one handled correctly.
class UpdateConversationTest : public EngineFixture {
 protected:
  // Applies a node directly, as the message engine does: no command name, caller or context.
  void Apply(std::string conID, int action, std::any args) {
    // The null context means a handler must cope without an operation id, and the empty caller
    // makes it name the calling function itself, which the event queue test relies on.
    engine->doUpdateConversation(common::Cmd2Value{"", common::UpdateConNode{std::move(conID), action, std::move(args)},
                                                   "", nullptr});
  }
  // Derives the id from the row, so both name the same conversation. A test that needs them to
  // disagree calls Apply directly.
  void LatestMsg(const LocalConversation& row) {
    Apply(engine->opaqueConvID(row.ConvType, row.ConvId), ConvActLatestMsg, row);
  }
  // The conversation id stays empty because the keys in the argument name the rows.
  void ChangedByKeys(std::vector<LocalConvKey> keys) { Apply("", ConvActChangedByKeys, std::move(keys)); }

  // Derives the ordering values from uiSeq, so a larger one is newer in every respect: 3 gives Seq
  // 30 and SendTime 1003. The same arguments give the same text, which lets tests compare previews
  // as strings.
  static std::string Preview(std::string clientMsgID, int64_t uiSeq, int32_t status = 2) {
    sdk_struct::MsgStruct m;
    m.ClientMsgID = std::move(clientMsgID);
    m.UiSeq = uiSeq;
    m.Seq = uiSeq * 10;
    m.SendTime = 1000 + uiSeq;
    m.Status = status;
    return jsonx::Write(m);
  }
  static LocalConversation WithPreview(int32_t type, std::string id, std::string clientMsgID, int64_t uiSeq,
                                       int32_t status = 2) {
    auto row = Row(type, std::move(id));
    // Has to come before the next line, which moves clientMsgID away; Preview takes its own copy.
    // The row's columns repeat the values inside the preview, so with uiSeq 3 both hold send time
    // 1003.
    row.LastMessage = Preview(clientMsgID, uiSeq, status);
    row.LastMsgId = std::move(clientMsgID);
    row.LastMsgSendTime = 1000 + uiSeq;
    row.MaxUiSeq = uiSeq;
    row.MaxTSeq = uiSeq * 10;
    return row;
  }
  // The conversation rows of one listener argument.
  static nlohmann::json Rows(const std::string& text) { return nlohmann::json::parse(text); }
};

TEST_F(UpdateConversationTest, LatestMsgInsertsThenReportsTheSameMessageAsChanged) {
  // No row is stored yet, so the message inserts one and is reported as a new conversation. Status
  // 1 differs from the 3 used below, which makes the rewrite visible.
  LatestMsg(WithPreview(100, "u2", "c1", 3, 1));
  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "OnNewConversation");
  auto rows = Rows(calls[0].second);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["convId"], "u2");
  EXPECT_EQ(rows[0]["spaceId"], "s1");
  EXPECT_EQ(Stored(100, "u2").LastMsgId, "c1");

  // The same message in a new send state, with nothing newer to say, still rewrites the preview.
  auto failed = WithPreview(100, "u2", "c1", 3, 3);
  // Zero maxima remove sequence progress as a reason to update. What is left is that the message
  // id equals the stored one, and the changed status must still reach the store and the listener.
  failed.MaxUiSeq = 0;
  failed.MaxTSeq = 0;
  LatestMsg(failed);
  calls = listener->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].first, "OnConversationChanged");
  EXPECT_EQ(Rows(calls[1].second)[0]["lastMessage"], Preview("c1", 3, 3));
  EXPECT_EQ(Stored(100, "u2").LastMessage, Preview("c1", 3, 3));
  EXPECT_TRUE(Failures().empty()) << ::testing::PrintToString(Failures());
}

TEST_F(UpdateConversationTest, LatestMsgWithAnOlderPreviewReportsNothing) {
  Store(WithPreview(101, "g1", "new", 5));
  // Send time 1004 against the stored 1005: the preview is older and belongs to another message,
  // so the row keeps "new" and the listener hears nothing.
  LatestMsg(WithPreview(101, "g1", "old", 4));
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_EQ(Stored(101, "g1").LastMsgId, "new");

  // A newer one is written and reported.
  LatestMsg(WithPreview(101, "g1", "newer", 6));
  // One call in total, which also confirms that the older message added none.
  ASSERT_EQ(listener->Calls().size(), 1u);
  EXPECT_EQ(Stored(101, "g1").LastMsgId, "newer");
  EXPECT_EQ(Stored(101, "g1").MaxUiSeq, 6);
}

TEST_F(UpdateConversationTest, LatestMsgWhoseInsertFailsReportsNothing) {
  // Closed before the node is applied, so the insert fails. The listener must not hear of a
  // conversation that was never written.
  ASSERT_EQ(store->Close(nullptr), nullptr);
  LatestMsg(WithPreview(100, "u2", "c1", 1));
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_EQ(Records("insert new conversation err").size(), 1u);
}

TEST_F(UpdateConversationTest, LatestMsgWhoseUpdateFailsReportsNothing) {
  Store(WithPreview(101, "g1", "a", 1));
  // The row for g1 exists, so this is an update and not an insert, but the id given matches no
  // stored conversation. The update therefore fails, and the log record must carry the id that was
  // used.
  Apply("s1|unknown_101", ConvActLatestMsg, WithPreview(101, "g1", "b", 2));
  EXPECT_TRUE(listener->Calls().empty());
  auto lines = Records("updateConversationLatestMsgModel");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].fields.at("conversationID"), "s1|unknown_101");
}

TEST_F(UpdateConversationTest, TotalUnreadIsReported) {
  Apply("", ConvActTotalUnread, {});
  EXPECT_EQ(listener->Calls(), (std::vector<ListenerCall>{{"OnTotalUnreadMessageCountChanged", "0"}}));
  // With the store closed the count cannot be read. The call count stays at one: no total is
  // reported, not even a zero.
  ASSERT_EQ(store->Close(nullptr), nullptr);
  Apply("", ConvActTotalUnread, {});
  EXPECT_EQ(listener->Calls().size(), 1u);
  EXPECT_EQ(Records("GetTotalUnreadMsgCountDB err").size(), 1u);
}

TEST_F(UpdateConversationTest, FaceNicknameUpdatesTheNotificationConversationForAnySource) {
  Store(Row(201, "notification"));
  // The source id "whoever" matches nothing stored. For type 201 the type alone leads to the
  // notification conversation, while the name and avatar come from the argument.
  Apply("", ConvActFaceNickname, common::SourceIDAndSessionType{"whoever", 201, R"({"providerId":"p","objectKey":"k"})",
                                                                 "Notices"});
  auto row = Stored(201, "notification");
  EXPECT_EQ(row.ShowName, "Notices");
  EXPECT_EQ(row.Avatar, R"({"providerId":"p","objectKey":"k"})");
  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "OnConversationChanged");
  EXPECT_EQ(Rows(calls[0].second)[0]["showName"], "Notices");
}

TEST_F(UpdateConversationTest, FaceNicknameOfAnUnsupportedTypeOrUnstoredConversationOnlyLogs) {
  Store(Row(100, "u2"));
  // Type 102 is refused with a log record even though its source id, "u2", belongs to a stored
  // conversation; that row's name must stay empty.
  Apply("", ConvActFaceNickname, common::SourceIDAndSessionType{"u2", 102, "", "Name"});
  EXPECT_EQ(Records("not support sessionType").size(), 1u);
  EXPECT_EQ(Stored(100, "u2").ShowName, "");

  Apply("", ConvActFaceNickname, common::SourceIDAndSessionType{"u9", 100, "", "Nobody"});
  EXPECT_TRUE(listener->Calls().empty());
  // One failure for two nodes: the unsupported type counts as one, while a supported type without
  // a stored conversation does not.
  EXPECT_EQ(Failures(), (std::vector<std::string>{"not support sessionType"}));
}

TEST_F(UpdateConversationTest, LatestMsgReadMarksThePreviewRead) {
  Store(WithPreview(100, "u2", "c1", 2));
  Apply(engine->opaqueConvID(100, "u2"), ConvActLatestMsgRead, std::vector<std::string>{});
  sdk_struct::MsgStruct latest;
  // Decodes the stored preview again to show that only the read flag was set and the message is
  // still "c1". The listener is not told of this change.
  ASSERT_EQ(jsonx::Read(Stored(100, "u2").LastMessage, latest), nullptr);
  EXPECT_TRUE(latest.IsRead);
  EXPECT_EQ(latest.ClientMsgID, "c1");
  EXPECT_TRUE(listener->Calls().empty());

  Store(Row(101, "g1"));
  // This row has no preview to decode, so the action logs and leaves the column empty instead of
  // writing a blank message. The empty argument is fine, as the id alone selects the conversation.
  Apply(engine->opaqueConvID(101, "g1"), ConvActLatestMsgRead, {});
  EXPECT_EQ(Records("latestMsg,Unmarshal err").size(), 1u);
  EXPECT_EQ(Stored(101, "g1").LastMessage, "");
  Apply("s1|missing_101", ConvActLatestMsgRead, {});
  EXPECT_EQ(Records("getConversationLatestMsgModel err").size(), 1u);
}

TEST_F(UpdateConversationTest, ChangedByKeysLeavesOutCommandsAndEmptyGroupsTheUserLeft) {
  // Stores one row per case; the last three arguments are the status, the last message's send time
  // and the draft time, the values that vary between these cases.
  auto row = [&](int32_t type, std::string id, int32_t status, int64_t sendTime, int64_t draftTime) {
    auto r = Row(type, std::move(id));
    r.Status = status;
    r.LastMsgSendTime = sendTime;
    r.LocalDraftTextTime = draftTime;
    Store(r);
  };
  // Status 2 hides a group only when both times are 0: "left-empty" goes, while a send time of 5
  // or a draft time of 5 keeps the other two. "single-removed" has the same values as "left-empty"
  // but is no group, so it stays.
  row(999, "self_cmd_sync", 0, 5, 0);
  row(101, "left-empty", 2, 0, 0);
  row(101, "left-with-message", 2, 5, 0);
  row(101, "left-with-draft", 2, 0, 5);
  row(100, "single-removed", 2, 0, 0);
  row(101, "member", 0, 0, 0);
  row(201, "notification", 2, 5, 0);

  // Each of these two calls filters out its only row. The listener is still called, with an empty
  // list.
  ChangedByKeys({{"left-empty", 101}});
  ChangedByKeys({{"self_cmd_sync", 999}});
  ChangedByKeys({{"self_cmd_sync", 999},
                 {"left-empty", 101},
                 {"left-with-message", 101},
                 {"left-with-draft", 101},
                 {"single-removed", 100},
                 {"member", 101},
                 {"notification", 201}});
  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (ListenerCall{"OnConversationChanged", "[]"}));
  EXPECT_EQ(calls[1], (ListenerCall{"OnConversationChanged", "[]"}));
  std::set<std::string> ids;
  for (const auto& r : Rows(calls[2].second)) ids.insert(r["convId"].get<std::string>());
  // Four of seven keys remain. The notification conversation is missing as well, although a group
  // with its status and send time is kept.
  EXPECT_EQ(ids, (std::set<std::string>{"left-with-message", "left-with-draft", "single-removed", "member"}));

  // An argument of the wrong type is logged and dropped: no exception, and no fourth report.
  Apply("", ConvActChangedByKeys, std::string("not keys"));
  EXPECT_EQ(Records("ConChange args").size(), 1u);
  EXPECT_EQ(listener->Calls().size(), 3u);
}

// The change line is written from the rows, not from the report's text: it must hold exactly the
// report's text sanitised, for one row and for a report longer than the line keeps.
TEST_F(UpdateConversationTest, ChangeLinesHoldTheReportSanitised) {
  std::vector<LocalConvKey> keys;
  for (int i = 0; i < 12; ++i) {
    auto r = WithPreview(100, "u" + std::to_string(i), "c" + std::to_string(i), 3 + i);
    r.HashShare = "secret-share-" + std::to_string(i);
    // The byte \xff is not valid UTF-8, so the line built from rows must treat it just as the
    // report's text does. The other fields give the sanitiser values to hide.
    r.ShowName = "name \xff " + std::to_string(i);
    r.LocalEx = "token=abc&x=1";
    Store(r);
    keys.push_back({r.ConvId, r.ConvType});
  }
  // Sequence 20 is newer than the stored 3, so this reports a single row. The call after it
  // reports all twelve, which gives one short and one long line to compare.
  LatestMsg(WithPreview(100, "u0", "c-next", 20));
  ChangedByKeys(keys);

  const auto calls = listener->Calls();
  const auto lines = Records("OnConversationChanged");
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(lines.size(), 2u);
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string logged = lines[i].fields.at("data").get<std::string>();
    // Calls and lines are paired by position. The reference is the sanitiser run on the text the
    // listener received, so both ways must agree to the byte, including where a long line is cut.
    EXPECT_EQ(logged, logutil::SanitizeByDecoding(calls[i].second)) << i;
    EXPECT_EQ(logged.find("secret-share-"), std::string::npos);
    EXPECT_NE(calls[i].second.find("secret-share-"), std::string::npos);
  }
  // Guards the test itself: if the report fitted within the limit, the shortening would go
  // unchecked.
  EXPECT_GT(calls[1].second.size(), logutil::kMaxPayloadLogBytes);
}

TEST_F(UpdateConversationTest, OtherActionsOnlyLogTheEntry) {
  Store(WithPreview(100, "u2", "c1", 2));
  // Storing the row may log as well, so the entries are counted from here.
  const auto before = hook_->Entries().size();
  // The row carries a newer message, sequence 9 against 2, so treating this action as a latest
  // message would replace "c1" and show up in the store.
  Apply(engine->opaqueConvID(100, "u2"), 5, WithPreview(100, "u2", "c2", 9));
  auto entries = hook_->Entries();
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back().Message, "doUpdateConversation");
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_EQ(Stored(100, "u2").LastMsgId, "c1");
}

TEST_F(UpdateConversationTest, WorksPostedThroughTheEventQueueAndDirectly) {
  // Needed for the "tid" field checked below, which is taken from the context the node was posted
  // with.
  ccontext::RegisterLogFieldsExtractor();
  auto ctx = Ctx("op-posted");
  ASSERT_EQ(common::DispatchUpdateConversation(ctx, engine->opaqueConvID(101, "g1"), ConvActLatestMsg,
                                               WithPreview(101, "g1", "c1", 1), engine->ConversationEventQueue()),
            nullptr);
  // The test takes the place of the event loop: it receives the command itself and hands it to the
  // handler, so posting and handling are checked in a fixed order.
  auto cmd = engine->GetCh()->Receive(*ccontext::Context::Background());
  ASSERT_TRUE(cmd);
  engine->doUpdateConversation(*cmd);
  ASSERT_EQ(listener->Calls().size(), 1u);
  EXPECT_EQ(listener->Calls()[0].first, "OnNewConversation");

  Apply(engine->opaqueConvID(101, "g1"), ConvActLatestMsg, WithPreview(101, "g1", "c2", 2));
  ASSERT_EQ(listener->Calls().size(), 2u);

  auto entries = Records("doUpdateConversation");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].fields.at("cmd"), "updateConversation");
  EXPECT_NE(entries[0].fields.at("caller").get<std::string>().find("WorksPostedThroughTheEventQueueAndDirectly"),
            std::string::npos)
      << entries[0].fields.at("caller");
  EXPECT_EQ(entries[0].fields.at("tid"), "op-posted");  // logged under the poster's context
  // The logged node holds the id and the action but not the row, so message content stays out of
  // this entry. ConvActLatestMsg appears as its number, 1.
  EXPECT_EQ(entries[0].fields.at("node"), (nlohmann::json{{"ConID", "s1|g1_101"}, {"Action", 1}}));
  // Called directly without a caller: the calling function is named.
  EXPECT_EQ(entries[1].fields.at("cmd"), "");
  EXPECT_NE(entries[1].fields.at("caller").get<std::string>().find("Apply"), std::string::npos)
      << entries[1].fields.at("caller");
}

TEST(GetConversationLatestMsgClientID, IdentifierOfThePreview) {
  sdk_struct::MsgStruct m;
  m.ClientMsgID = "c7";
  EXPECT_EQ(getConversationLatestMsgClientID(jsonx::Write(m)), "c7");
  EXPECT_EQ(getConversationLatestMsgClientID(""), "");
  // The send time is text where a number belongs, so the preview does not decode as a whole. The
  // identifier that was read must still be returned.
  EXPECT_EQ(getConversationLatestMsgClientID(R"({"clientMsgID":"c8","sendTime":"late"})"), "c8");
}

}  // namespace
}  // namespace pc::conversation_msg::testing
