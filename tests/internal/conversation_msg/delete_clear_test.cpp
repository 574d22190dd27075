// Deletes and clears against the development node's messaging API on a real store: what the server
// hears and when, what stays of the messages and the conversation row, what the listeners are told
// and in which space.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "pkg/converter/converter.h"
#include "removal_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

// Runs the engine's delete, clear and wipe calls on stored rows, then compares three records of
// the result: the requests the node received, the rows left in the store, and the callbacks the
// listeners got. The helpers build a conversation with known sequence numbers and the exact JSON
// bodies expected for it. Requests, listener calls and log records pile up during a test, so the
// tests take a count or index before a call and look only at what came after it, or count on
// totals from earlier steps. Deleting one message marks its row with status 4, while clearing a
// single conversation removes its message rows.
class DeleteClearTest : public RemovalFixture {
 protected:
  // Calls with this context work in kSpace, the spaceId that ClearBody and ReadBody expect in the
  // requests.
  ccontext::ContextPtr Call() { return Ctx("op-remove", kSpace); }
  // The listener's operations from index `from` on.
  std::vector<std::string> OpsSince(size_t from) const {
    std::vector<std::string> out;
    auto calls = listener->Calls();
    // `from` has to be taken before the call under test. An index equal to the number of calls
    // gives an empty list, which is how a test shows that nothing was reported.
    for (size_t i = from; i < calls.size(); ++i) out.push_back(calls[i].first);
    return out;
  }
  // A conversation of the user with u2..: messages of sequences 2 and 3, the newest its preview, a
  // draft, unread and marked unread.
  void StoreFullConversation(const std::string& id) {
    auto older = Msg(id + "-a", 2), latest = Msg(id + "-b", 3);
    StoreMsg(100, id, older);
    StoreMsg(100, id, latest);
    auto row = Row(100, id);
    row.LastMessage = PreviewOf(latest);
    row.LastMsgSendTime = latest.SendTime;
    // The counters differ on purpose from the stored message sequences 2 and 3. After a clear, 9
    // and 8 must turn up in SelfClearUiSeq and SelfClearTSeq, while the read position sent to the
    // server must be 3, so a mix-up of the fields shows in the numbers.
    row.MaxUiSeq = 9;
    row.MaxTSeq = 8;
    row.ReadUiSeq = 2;
    row.MarkUnread = true;
    row.LocalDraftText = "draft";
    row.LocalDraftTextTime = 55;
    Store(row);
  }
  bool HasMsg(int32_t type, const std::string& convId, const std::string& id) {
    return StoredMsg(type, convId, id).has_value();
  }
  static nlohmann::json ClearBody(const std::string& id) {
    // The innermost braces hold only key and value pairs, which nlohmann reads as an object; the
    // pair around them makes convs an array with that one object.
    return {{"spaceId", kSpace}, {"convs", {{{"convId", id}, {"convType", 100}}}}};
  }
  // `seq` is the newest stored message sequence, not the row's MaxTSeq: for StoreFullConversation
  // it is 3 although MaxTSeq is 8.
  static nlohmann::json ReadBody(const std::string& id, int64_t seq) {
    return {{"spaceId", kSpace}, {"convId", id}, {"convType", 100}, {"hasReadSeq", seq}};
  }
};

TEST_F(DeleteClearTest, DeleteAsksTheServerOnlyForMessagesItNumberedAndKept) {
  auto sent = Msg("sent", 5);
  // The expected body has just the space, the conversation and the sequences, and it is compared
  // whole, so this flag must not add a field to the request.
  sent.ReadReceipt = true;
  StoreMsg(100, "u2", sent);
  StoreMsg(100, "u2", Msg("failed", 6, "u1", 3));
  StoreMsg(100, "u2", Msg("unsent", 0, "u1", 1));
  StoreMsg(100, "u2", Msg("refused", 7, "u1"));
  // The message whose delete will be refused is also the preview, so the test can show that a
  // refusal leaves the preview as well as the message row.
  StoreConvWithPreview(100, "u2", Msg("refused", 7, "u1"));

  struct Case {
    std::string id;
    std::vector<nlohmann::json> posts;
  };
  const std::vector<Case> cases = {
      {"sent", {{{"spaceId", kSpace}, {"convId", "u2"}, {"convType", 100}, {"seqs", {5}}}}},
      {"failed", {}},
      {"unsent", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The request log covers the whole test. Counting first isolates this case's posts: one for
    // "sent", with sequence 5, and none for "failed" (status 3) or "unsent" (sequence 0).
    const size_t before = Posts(kDeleteRoute).size();
    // The spaces around u2 are deliberate: the row is found and the request carries "u2", so the
    // ID is trimmed before either use.
    ASSERT_EQ(engine->DeleteMessage(Call(), 100, " u2 ", c.id), nullptr);
    auto posts = Posts(kDeleteRoute);
    EXPECT_EQ(std::vector<nlohmann::json>(posts.begin() + static_cast<long>(before), posts.end()), c.posts);
    EXPECT_EQ(StoredMsg(100, "u2", c.id)->Status, 4);
  }
  EXPECT_EQ(Records("delete msg seq is 0 or status is send failed, only delete in local").size(), 2u);
  EXPECT_EQ(msgListener->Of("OnMsgDeleted").size(), 3u);

  // The server is asked before the local row changes. With code 1302 the call returns that code,
  // the message stays at status 2 instead of 4, and the count of OnMsgDeleted remains 3 from the
  // cases above.
  node_->ScriptError(kDeleteRoute, 1302, "refused");
  auto err = engine->DeleteMessage(Call(), 100, "u2", "refused");
  EXPECT_EQ(CodeOf(err), 1302) << errs::Text(err);
  EXPECT_EQ(StoredMsg(100, "u2", "refused")->Status, 2);
  EXPECT_EQ(PreviewIn(Stored(100, "u2")).ClientMsgID, "refused");
  EXPECT_EQ(msgListener->Of("OnMsgDeleted").size(), 3u);
  EXPECT_NE(engine->DeleteMessage(Call(), 100, "u2", "not-stored"), nullptr);
}

TEST_F(DeleteClearTest, DeletingThePreviewAndAnUnreadMessage) {
  // The only message: the preview empties and keeps the old send time.
  auto only = Msg("only", 1, "u1");
  StoreMsg(100, "u3", only);
  StoreConvWithPreview(100, "u3", only);
  ASSERT_EQ(engine->DeleteMessageFromLocalStorage(Call(), 100, "u3", "only"), nullptr);
  EXPECT_EQ(Stored(100, "u3").LastMessage, "");
  // The row keeps a send time although no message is left to supply one; a delete that also reset
  // the time would give 0 here.
  EXPECT_EQ(Stored(100, "u3").LastMsgSendTime, only.SendTime);
  EXPECT_TRUE(Posts(kDeleteRoute).empty()) << "local only";

  // A peer's unread message: reported, but the countable unread stays.
  StoreMsg(100, "u2", Msg("older", 1, "u2"));
  StoreMsg(100, "u2", Msg("peer", 2, "u2"));
  auto row = Row(100, "u2");
  // The preview is the other message, so this delete does not need to replace it, yet a
  // conversation change is still reported.
  row.LastMessage = PreviewOf(Msg("older", 1, "u2"));
  row.MaxUiSeq = 2;
  Store(row);
  const size_t from = listener->Calls().size();
  ASSERT_EQ(engine->DeleteMessage(Call(), 100, "u2", "peer"), nullptr);
  EXPECT_EQ(OpsSince(from), (std::vector<std::string>{"OnConversationChanged", "OnTotalUnreadMessageCountChanged"}));
  // MaxUiSeq was set to 2 and nothing was read, so the unread number is 2 before the delete and
  // must not drop to 1 after it.
  EXPECT_EQ(Stored(100, "u2").UnreadNum(), 2);
  auto deleted = msgListener->Of("OnMsgDeleted");
  // The first of the two reports belongs to the local delete of "only" above; the last one is for
  // "peer".
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(deleted.back())["status"], 2) << "as it was before the delete";
}

TEST_F(DeleteClearTest, DeleteNoticesDeleteWhatIsStoredAndOtherwiseSucceed) {
  Store(Row(100, "u2"));
  StoreMsg(100, "u2", Msg("s1", 1));
  StoreMsg(100, "u2", Msg("s3", 3));
  StoreMsg(100, "u2", Msg("s4", 4));
  // Sequence 2 has no stored row. It is logged and skipped, and the loop goes on, since sequence 3
  // after it is deleted too; sequence 4 is not named and keeps status 2.
  ASSERT_EQ(engine->doDeleteMsgs(Call(), Wire(DeleteNotice(100, "u2", {1, 2, 3}))), nullptr);
  EXPECT_EQ(StoredMsg(100, "u2", "s1")->Status, 4);
  EXPECT_EQ(StoredMsg(100, "u2", "s3")->Status, 4);
  EXPECT_EQ(StoredMsg(100, "u2", "s4")->Status, 2);
  EXPECT_EQ(Records("GetMessageBySeq err").size(), 1u) << "the second is not stored";

  auto keyless = Wire(DeleteNotice(100, "u2", {4}));
  // Type 0 leaves the notice without a usable conversation key. It names the stored sequence 4, so
  // a delete that went ahead regardless would show in the status check on s4 below.
  keyless.SessionType = 0;
  EXPECT_EQ(engine->doDeleteMsgs(Call(), keyless), nullptr);
  EXPECT_EQ(Records("delete msgs conv key missing").size(), 1u);

  auto garbled = DeleteNotice(100, "u2", {4});
  garbled.clientMsgID = "notice-9";
  // The detail field is a string that itself contains JSON. The outer object is well formed, and
  // the fault lies in the inner one, where seqs is text instead of a list of numbers.
  garbled.content = jsonx::Raw{R"({"detail":"{\"seqs\":\"four\"}"})"};
  EXPECT_EQ(engine->doDeleteMsgs(Call(), Wire(garbled)), nullptr);
  EXPECT_EQ(Records("delete msgs notice undecodable").size(), 1u);
  const auto lines = hook_->Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("delete msgs notice undecodable") != l.npos && l.find("notice-9") != l.npos;
  })) << "names the notice";
  EXPECT_EQ(StoredMsg(100, "u2", "s4")->Status, 2);
  EXPECT_TRUE(Posts(kDeleteRoute).empty());
}

TEST_F(DeleteClearTest, ClearAndDeleteLeaveTheirRowAndReportTheKeyThenTheTotal) {
  struct Case {
    const char* name;
    // A pointer to member lets one body run both calls, which share a signature. What differs in
    // the resulting row is selected by resetRow.
    errs::Error (Conversation::*op)(const ccontext::ContextPtr&, int32_t, std::string_view);
    bool resetRow;
  };
  for (const Case& c : {Case{"clear", &Conversation::ClearConversationAndDeleteAllMsg, false},
                        Case{"delete", &Conversation::DeleteConversationAndDeleteAllMsg, true}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own conversation, because the row outlives both calls and would carry the
    // first result into the second case.
    const std::string id = std::string("u-") + c.name;
    StoreFullConversation(id);
    const size_t from = listener->Calls().size();
    ASSERT_EQ(((*engine).*c.op)(Call(), 100, id), nullptr);

    EXPECT_EQ(LastPost(kClearRoute), ClearBody(id));
    EXPECT_EQ(LastPost(kHasReadRoute), ReadBody(id, 3)) << "read up to the newest stored server sequence";
    EXPECT_FALSE(HasMsg(100, id, id + "-a"));
    EXPECT_FALSE(HasMsg(100, id, id + "-b"));
    auto row = Stored(100, id);
    EXPECT_EQ(row.LastMessage, "");
    EXPECT_EQ(row.LocalDraftText, "");
    EXPECT_EQ(row.LocalDraftTextTime, 0);
    // Delete puts the row back to zero send time and zero clear positions but leaves the unread
    // mark. Clear keeps the send time of the newest message, 1003, copies MaxUiSeq 9 and MaxTSeq 8
    // into the clear positions, and so brings the unread number to 0 and drops the mark.
    if (c.resetRow) {
      EXPECT_EQ(row.LastMsgSendTime, 0);
      EXPECT_EQ(row.SelfClearUiSeq, 0);
      EXPECT_TRUE(row.MarkUnread);
    } else {
      EXPECT_EQ(row.LastMsgSendTime, 1003);
      EXPECT_EQ(row.SelfClearUiSeq, 9);
      EXPECT_EQ(row.SelfClearTSeq, 8);
      EXPECT_FALSE(row.MarkUnread);
      EXPECT_EQ(row.UnreadNum(), 0);
    }
    EXPECT_EQ(OpsSince(from), (std::vector<std::string>{"OnConversationChanged", "OnTotalUnreadMessageCountChanged"}));
    auto changed = nlohmann::json::parse(listener->Calls()[from].second);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["convId"], id);
  }
}

TEST_F(DeleteClearTest, ClearFailuresBeforeTheLocalClearLeaveEverythingInPlace) {
  struct Case {
    std::string id;
    const char* route;  // the route that answers with an error code
    int64_t code;
    // Whether the local clear still runs after the scripted error: true only for code 1004 on the
    // clear route, which is logged and then treated as success.
    bool cleared;
  };
  const std::vector<Case> cases = {
      {"u-gone", kClearRoute, 1004, true},  // nothing left on the server to clear
      {"u-refused", kClearRoute, 1500, false},
      {"u-unread", kHasReadRoute, 1400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    StoreFullConversation(c.id);
    node_->ScriptError(c.route, c.code, "scripted");
    const size_t from = listener->Calls().size();
    auto err = engine->ClearConversationAndDeleteAllMsg(Call(), 100, c.id);
    // The first two cases script the same route, and the last one needs the clear route to
    // succeed, so the scripted error must be taken off before the next round.
    node_->Script(c.route, {});  // answered as before: a success
    EXPECT_EQ(HasMsg(100, c.id, c.id + "-a"), !c.cleared);
    EXPECT_EQ(Stored(100, c.id).LastMessage.empty(), c.cleared);
    if (c.cleared) {
      EXPECT_EQ(err, nullptr) << errs::Text(err);
      EXPECT_EQ(Records("clearConversationMsgFromServer err").size(), 1u);
      EXPECT_EQ(OpsSince(from).size(), 2u);
    } else {
      EXPECT_EQ(CodeOf(err), c.code) << errs::Text(err);
      EXPECT_TRUE(OpsSince(from).empty());
    }
  }
  // The two posts come from "u-gone", whose clear went on, and "u-unread", whose read position was
  // itself refused. "u-refused" stopped one step earlier.
  EXPECT_EQ(Posts(kHasReadRoute).size(), 2u) << "no read position after the server refused the clear";

  // A conversation that is not stored: the server is not asked.
  const size_t clears = Posts(kClearRoute).size();
  EXPECT_NE(engine->DeleteConversationAndDeleteAllMsg(Call(), 100, "nobody"), nullptr);
  EXPECT_EQ(Posts(kClearRoute).size(), clears);
}

TEST_F(DeleteClearTest, ClearingEveryConversation) {
  // From the server and locally: rows removed, the user named, the sync option left null.
  StoreFullConversation("u2");
  // This row still counts as cleared: the change report below lists two conversations, u2 and u3,
  // though only u2 has a read position to send.
  Store(Row(100, "u3"));  // no messages: no read position to tell
  StoreMsg(999, "self_cmd_sync", Msg("cmd", 1, "u1"));
  Store(Row(999, "self_cmd_sync"));
  size_t from = listener->Calls().size();
  ASSERT_EQ(engine->DeleteAllMsgFromLocalAndServer(Call()), nullptr);
  EXPECT_EQ(Posts(kClearAllRoute),
            (std::vector<nlohmann::json>{{{"userID", "u1"}, {"deleteSyncOpt", nullptr}, {"spaceId", kSpace}}}))
      << "the API client adds the call's space";
  EXPECT_EQ(Posts(kHasReadRoute), (std::vector<nlohmann::json>{ReadBody("u2", 3)}));
  EXPECT_FALSE(HasMsg(100, "u2", "u2-a"));
  EXPECT_TRUE(HasMsg(999, "self_cmd_sync", "cmd")) << "the command conversation is no conversation of the list";
  // The clear position takes over MaxUiSeq 9, as in the clear of a single conversation.
  EXPECT_EQ(Stored(100, "u2").SelfClearUiSeq, 9);
  EXPECT_EQ(OpsSince(from), (std::vector<std::string>{"OnConversationChanged", "OnTotalUnreadMessageCountChanged",
                                                      "OnTotalUnreadMessageCountChanged"}));
  EXPECT_EQ(nlohmann::json::parse(listener->Calls()[from].second).size(), 2u);

  // Locally only: the rows stay, deleted; the server still hears the read positions; a
  // conversation that fails is logged and the others are cleared.
  StoreMsg(100, "u2", Msg("u2-c", 4));
  StoreMsg(100, "u3", Msg("u3-a", 6));
  // Replaces the route's answer with one that depends on the conversation, so u2 can fail and u3
  // succeed within one call. The refusal is an error code in the envelope; the HTTP status is 200
  // for both.
  node_->listener().routes().Handle("POST", kHasReadRoute, [](const devnode::NodeRequest& req) {
    const bool refuse = nlohmann::json::parse(req.body).value("convId", "") == "u2";
    return devnode::NodeResponse::Json(
        200, devnode::MessagingApi::Envelope(refuse ? 1400 : 0, refuse ? "refused" : "", "", R"({"ok":true})"));
  });
  from = listener->Calls().size();
  // The call succeeds even though u2 failed, so the failure shows only in the log, in u2-c keeping
  // status 2, and in the change report, which lists u3 alone.
  ASSERT_EQ(engine->DeleteAllMessageFromLocalStorage(Call()), nullptr);
  EXPECT_EQ(StoredMsg(100, "u3", "u3-a")->Status, 4);
  EXPECT_EQ(StoredMsg(100, "u2", "u2-c")->Status, 2) << "its read position was refused";
  EXPECT_EQ(Records("clearConversation err").size(), 1u);
  EXPECT_EQ(LastPost(kHasReadRoute), ReadBody("u3", 6));
  // The one post is from the clear of server and store above; the local call adds none.
  EXPECT_EQ(Posts(kClearAllRoute).size(), 1u);
  auto changed = nlohmann::json::parse(listener->Calls()[from].second);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["convId"], "u3");
}

TEST_F(DeleteClearTest, LocalRowRemovalAndWipe) {
  StoreMsg(100, "u2", Msg("m1", 1));
  Store(Row(100, "u2"));
  Store(Row(100, "memos"));
  Store(Row(200, "memos"));
  struct Case {
    std::string id;
    int32_t type;
    int32_t goneType;  // 0: nothing removed
    std::string goneId;
  };
  // A blank ID succeeds without removing anything, and " u2 " is trimmed to u2. For "memos" only
  // the row of type 100 goes, and the one of type 200 stays, as type and ID form the key together.
  for (const auto& c : {Case{"  ", 100, 0, ""}, Case{" u2 ", 100, 100, "u2"}, Case{"memos", 100, 100, "memos"}}) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(engine->DeleteLocalConversation(Call(), c.id, c.type), nullptr);
    if (c.goneType) {
      EXPECT_FALSE(store->GetConversation(nullptr, c.goneId, c.goneType).has_value());
    }
  }
  EXPECT_TRUE(store->GetConversation(nullptr, "memos", 200).has_value()) << "the key is not normalised";
  EXPECT_TRUE(HasMsg(100, "u2", "m1")) << "messages are not touched";
  EXPECT_TRUE(listener->Calls().empty());

  StoreFullConversation("u3");
  // Unlike the plain row removal above, a wipe keeps the row but empties it, removes the messages,
  // and reports to the listener. No listener call came before it, so OpsSince(0) covers just this
  // call.
  ASSERT_EQ(engine->WipeConversationLocal(Call(), 100, "u3"), nullptr);
  EXPECT_FALSE(HasMsg(100, "u3", "u3-a"));
  auto row = Stored(100, "u3");
  EXPECT_EQ(row.LastMessage, "");
  EXPECT_EQ(row.LastMsgSendTime, 0);
  EXPECT_EQ(row.LocalDraftText, "");
  EXPECT_EQ(OpsSince(0), (std::vector<std::string>{"OnConversationChanged", "OnTotalUnreadMessageCountChanged"}));
  EXPECT_TRUE(node_->log().Snapshot().empty()) << "no server request";
  EXPECT_NE(engine->WipeConversationLocal(Call(), 100, "nobody"), nullptr);
}

TEST_F(DeleteClearTest, DownloadedFilePathIsRecordedForFileMessagesOnly) {
  auto file = Msg("f1", 1);
  file.ContentType = 105;
  file.Content = R"({"fileName":"a.txt","fileSize":3,"objectId":"obj-1"})";
  StoreMsg(100, "u2", file);
  auto picture = Msg("p1", 2);
  picture.ContentType = 102;
  picture.Content = R"({"sourcePicture":{"objectId":"obj-2"}})";
  StoreMsg(100, "u2", picture);

  ASSERT_EQ(engine->UpdateDownloadedFilePath(Call(), 100, "u2", "f1", "  /tmp/dl/a.txt "), nullptr);
  // Reads the row back through the converter, to show that the path was merged into the file
  // element, trimmed, with the object ID and file name kept.
  auto stored = converter::LocalChatLogToMsgStruct(*StoredMsg(100, "u2", "f1"), nullptr);
  ASSERT_TRUE(stored.FileElem);
  EXPECT_EQ(stored.FileElem->FilePath, "/tmp/dl/a.txt");
  EXPECT_EQ(stored.FileElem->ObjectId, "obj-1");
  EXPECT_EQ(stored.FileElem->FileName, "a.txt");

  struct Case {
    std::string msgId, path;
  };
  // A picture, a blank path and an empty message ID are quiet no-ops that return success. A
  // message ID that is not stored is an error, as the last check of the test shows.
  for (const auto& c : {Case{"p1", "/tmp/dl/p.png"}, Case{"f1", "   "}, Case{"", "/tmp/x"}}) {
    SCOPED_TRACE(c.msgId + "|" + c.path);
    EXPECT_EQ(engine->UpdateDownloadedFilePath(Call(), 100, "u2", c.msgId, c.path), nullptr);
  }
  EXPECT_EQ(StoredMsg(100, "u2", "p1")->Content, picture.Content);
  // The blank path in the second case must not wipe out the path recorded earlier.
  EXPECT_NE(StoredMsg(100, "u2", "f1")->Content.find("/tmp/dl/a.txt"), std::string::npos);
  EXPECT_NE(engine->UpdateDownloadedFilePath(Call(), 100, "u2", "missing", "/tmp/x"), nullptr);
}

// The store's current space is s1; the calls work in s2, where the same conversations have rows
// of their own. Each conversation counts 7 to the total of s2 and 50 to that of s1.
TEST_F(DeleteClearTest, ReportsCountInTheSpaceTheCallWorksIn) {
  auto inS2 = Ctx("op-s2", "s2");
  struct Case {
    std::string id;
    // The lambdas hold inS2 by reference, so it has to outlive the loop that calls them.
    std::function<errs::Error(const std::string&)> call;
    // Every round adds one relation that counts 7 in s2, and none of the calls lowers it, so the
    // totals run 7, 14, 21. Totals taken from s1 would run 50, 100, 150.
    std::string total;  // of s2 after the call
  };
  const std::vector<Case> cases = {
      {"u-del", [&](const std::string& id) { return engine->DeleteMessageFromLocalStorage(inS2, 100, id, "m2"); },
       "7"},
      {"u-clear", [&](const std::string& id) { return engine->ClearConversationAndDeleteAllMsg(inS2, 100, id); },
       "14"},
      {"u-wipe", [&](const std::string& id) { return engine->WipeConversationLocal(inS2, 100, id); }, "21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto s1Row = Row(100, c.id);
    s1Row.ShowName = "in s1";
    s1Row.MaxUiSeq = 50;
    // Goes to the store's current space, s1, while the inserts through inS2 below create a second
    // row under the same type and ID. The names and counters differ, so a report built from the
    // wrong row is visible.
    Store(s1Row);
    auto row = Row(100, c.id);
    row.ShowName = "in s2";
    row.MaxUiSeq = 7;
    auto older = Msg("m1", 1), preview = Msg("m2", 2);
    row.LastMessage = PreviewOf(preview);
    ASSERT_EQ(store->InsertConversation(inS2.get(), row), nullptr);
    ASSERT_EQ(store->InsertMessage(inS2.get(), 100, c.id, older), nullptr);
    ASSERT_EQ(store->InsertMessage(inS2.get(), 100, c.id, preview), nullptr);
    // A null context means the current space, so 50 is counted in s1 here and 7 in s2 on the next
    // line.
    ASSERT_EQ(store->UpsertFolderConvRelationOnLock(nullptr, {"", "all", c.id, 100, 0, 1, 50, 0}), nullptr);
    ASSERT_EQ(store->UpsertFolderConvRelationOnLock(inS2.get(), {"", "all", c.id, 100, 0, 1, 7, 0}), nullptr);
    const size_t from = listener->Calls().size();
    ASSERT_EQ(c.call(c.id), nullptr);

    auto calls = listener->Calls();
    std::vector<std::string> totals;
    size_t changed = 0;
    for (size_t i = from; i < calls.size(); ++i) {
      if (calls[i].first == "OnConversationChanged") {
        ++changed;
        auto list = nlohmann::json::parse(calls[i].second);
        ASSERT_EQ(list.size(), 1u) << calls[i].second;
        EXPECT_EQ(list[0]["showName"], "in s2");
        EXPECT_EQ(list[0]["spaceId"], "s2");
      } else if (calls[i].first == "OnTotalUnreadMessageCountChanged") {
        totals.push_back(calls[i].second);
      }
    }
    // A call may report the conversation more than once; each report must still show the s2 row,
    // and only the last total is compared.
    EXPECT_GE(changed, 1u);
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back(), c.total);
    // Stored reads the current space, so this shows that the s1 row kept its own name.
    EXPECT_EQ(Stored(100, c.id).ShowName, "in s1");
  }
}

}  // namespace
}  // namespace pc::conversation_msg::testing
