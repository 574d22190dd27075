// The engine's conversation reports toward the host's "all" tab: which rows are listed, and the
// folder unread report that follows every report.
#include "conv_events_fixture.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/events/conv_visibility.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::conv_events {
namespace {

using ChangeEventsTest = ConvEventsTest;

// The row is taken by value, so the change works on a copy. A test can derive a second row from a
// first one and still use both, as the left group with a draft does.
LocalConversation With(LocalConversation row, const std::function<void(LocalConversation&)>& change) {
  change(row);
  return row;
}

TEST(ConvVisibility, WhichRowsAreListed) {
  // The arguments are type, status, last message time, hide time and draft time, in that order.
  // The id is fixed because no case here depends on it.
  auto row = [](int32_t type, int32_t status, int64_t lastMsg, int64_t hide, int64_t draft) {
    LocalConversation r;
    r.ConvType = type;
    r.ConvId = "c";
    r.Status = status;
    r.LastMsgSendTime = lastMsg;
    r.HideTime = hide;
    r.LocalDraftTextTime = draft;
    return r;
  };
  // Hiding depends on time: a hide at 20 covers a last message at 10, but not one at 30. Status 2
  // depends on the type: a group of type 101 drops out only when it has neither message nor draft,
  // type 202 drops out even with a message, and a single chat of type 100 stays. Status 4 alone
  // doesn't remove a group, though the user's hiding still does.
  const struct {
    const char* name;
    LocalConversation r;
    bool hidden;
    bool omitted;
  } cases[] = {
      {"plain single chat", row(100, 0, 10, 0, 0), false, false},
      {"hidden by the user", row(100, 0, 10, 20, 0), true, true},
      {"a newer message ends the hiding", row(100, 0, 30, 20, 0), false, false},
      {"own commands", row(999, 0, 10, 0, 0), true, true},
      {"left group without messages or draft", row(101, 2, 0, 0, 0), true, true},
      {"left group with a draft", row(101, 2, 0, 0, 5), false, false},
      {"left group with a message", row(101, 2, 10, 0, 0), false, false},
      {"single chat waiting for deletion", row(100, 2, 0, 0, 0), false, false},
      {"announcements waiting for deletion", row(202, 2, 10, 0, 0), true, true},
      {"disbanded group", row(101, 4, 10, 0, 0), false, false},
      {"disbanded group hidden by the user", row(101, 4, 10, 20, 0), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both predicates are checked for each row, because callers may use either one and the table
    // expects them to agree on these inputs.
    EXPECT_EQ(isHiddenLocalConversation(&c.r), c.hidden);
    EXPECT_EQ(shouldOmitFromConvList(&c.r), c.omitted);
  }
  // A null row answers false to both, so a caller that wants it skipped must check for null
  // itself.
  EXPECT_FALSE(isHiddenLocalConversation(nullptr));
  EXPECT_FALSE(shouldOmitFromConvList(nullptr));
}

TEST_F(ChangeEventsTest, ListedRowsReachTheAllTabInOrder) {
  // Row sets the last message time to 1000, so a hide time of 2000 is later and the row stays out.
  const LocalConversation hidden = With(Row(100, "hidden"), [](auto& r) { r.HideTime = 2000; });
  const LocalConversation disbanded = With(Row(101, "g-disbanded"), [](auto& r) { r.Status = 4; });
  const LocalConversation leftEmpty = With(Row(101, "g-left"), [](auto& r) {
    r.Status = 2;
    r.LastMsgSendTime = 0;
  });
  const LocalConversation leftDraft = With(leftEmpty, [](auto& r) {
    r.ConvId = "g-draft";
    r.LocalDraftTextTime = 5;
  });
  const LocalConversation singleWaiting = With(Row(100, "u-wait"), [](auto& r) { r.Status = 2; });
  // Type 200 with the id "x" isn't that conversation's own identity, so the row counts as
  // outdated.
  const LocalConversation staleMemos = With(Row(200, "x"), [](auto&) {});
  // Eight rows go in and four come out, in the report's order. The left-out rows are mixed in
  // between the listed ones, so a change in the order would show.
  emitFolderConvListChanged(*inst_, Report({hidden, Row(999, "self_cmd_sync"), disbanded, leftEmpty, leftDraft,
                                            singleWaiting, staleMemos, Row(100, "u2")}));
  auto events = Events("OnFolderConvListChanged");
  // One report makes one event that carries all its listed rows, not one event per row.
  ASSERT_EQ(events.size(), 1u);
  auto payload = nlohmann::json::parse(events[0].payload);
  EXPECT_EQ(payload["nodeId"], "n1");
  EXPECT_EQ(payload["folderId"], "all");
  std::vector<std::string> ids;
  for (const auto& item : payload["convList"]) ids.push_back(item["convId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"g-disbanded", "g-draft", "u-wait", "u2"}));
  EXPECT_EQ(reported_, 1);
}

// The tree's text with each number's kind in front: trees equal as values but of other number kinds
// (1, 1u, 1.0) differ here.
std::string TypedForm(const nlohmann::ordered_json& j) {
  using T = nlohmann::ordered_json::value_t;
  std::string out;
  switch (j.type()) {
    case T::object:
      out = "{";
      // The key goes through dump as well, so that quotes in it are escaped. Members are written
      // in stored order, which makes two trees with the same members in another order differ too.
      for (auto it = j.begin(); it != j.end(); ++it) out += nlohmann::ordered_json(it.key()).dump() + ":" + TypedForm(*it) + ",";
      return out + "}";
    case T::array:
      out = "[";
      for (const auto& e : j) out += TypedForm(e) + ",";
      return out + "]";
    // Only numbers need a mark: strings, booleans and null already look different when dumped.
    case T::number_integer: return "i" + j.dump();
    case T::number_unsigned: return "u" + j.dump();
    case T::number_float: return "f" + j.dump();
    default: return j.dump();
  }
}

// The folder steps take the items as a reader of the "all" payload's text has them (the form they
// always had), over rows of every kind the engine reports.
TEST_F(ChangeEventsTest, TheFolderStepsGetTheItemsAsThePayloadTextReadsBack) {
  // The callback receives a string_view and a reference, so the values are copied to be compared
  // after the call has returned.
  struct Got {
    std::string nodeId;
    ConvListItems items;
  };
  std::vector<Got> got;
  FolderOnlineSteps steps;
  // Takes the place of the fixture's step, which would send the items on to the host; this one
  // only records them.
  steps.applyItems = [&got](core::CoreInstance&, std::string_view, std::string_view nodeId,
                            const ConvListItems& items) { got.push_back({std::string(nodeId), items}); };
  setFolderOnlineSteps(std::move(steps));

  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and the "e" of "er" would become part of it. The bytes are invalid UTF-8 in three ways: a byte
  // that can't occur, a lead byte without its continuation, and an encoded surrogate.
  const std::string bad = "Pe\xff" "er \xc3(\xed\xa0\x80";  // bytes no reader keeps
  // The rows mix what could change on the way through text: escapes nested inside a stored
  // message, markup, invalid bytes, and numbers such as -3, 2.5, 4.0 and 1.7e12, where a
  // whole-valued float could come back as an integer.
  const struct {
    const char* name;
    std::vector<LocalConversation> rows;
  } cases[] = {
      {"plain single chat", {Row(100, "u2")}},
      {"group with unread, mentions, pin and draft",
       {With(Row(101, "g1"), [](auto& r) {
         r.MaxUiSeq = 40;
         r.ReadUiSeq = 3;
         r.AtUserSeq = 39;
         r.IsPinned = 1;
         r.LocalDraftText = "draft <b>&</b>";
         r.LocalDraftTextTime = 2000;
         r.RecvOpt = 2;
       })}},
      {"names and texts with invalid UTF-8",
       {With(Row(100, bad), [&bad](auto& r) {
         r.ShowName = bad;
         r.Avatar = bad;
         r.LastMessage = R"({"content":"hi )" + bad + R"(","contentType":101,"seq":7})";
         r.ExtProp = R"({"recvTransSwitch":true,"n":-3,"f":2.5,"w":4.0})";
       })}},
      {"stored message and extension as JSON",
       {With(Row(100, "u3"), [](auto& r) {
         r.LastMsgId = "m-9";
         r.LastMessage = R"({"clientMsgId":"m-9","seq":18446744073709,"sendTime":1.7e12,"content":"{\"text\":\"\\u2028\"}"})";
         r.ExtProp = R"({"nested":{"a":[1,-1,0.5,null,true]}})";
         r.LocalEx = R"({"x":1})";
       })}},
      {"long text preview",
       {With(Row(101, "g3"), [](auto& r) {
         std::string text;
         // Two three-byte characters and a space, 400 times, make about 2800 bytes of UTF-8, so a
         // cut at a byte position could split a character.
         for (int i = 0; i < 400; ++i) text += "\u4e2d\u6587 ";
         r.LastMessage = R"({"contentType":101,"content":"{\"content\":\")" + text + R"(\"}","sendID":"u9"})";
       })}},
      {"several rows and another space", {Row(100, "u4"), Row(101, "g2", " other "), Row(100, "u5")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is shared by all cases, so it must be emptied for the size check below to count
    // this case alone.
    got.clear();
    // The engine's writer gives the report: bytes no reader keeps are already replaced in it.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& row : c.rows) list.push_back(model_struct::ToJson(LocalConversation::Meta(), row));
    // The library's plain dump throws on invalid UTF-8, so the fixture's Report, which uses it,
    // can't serve the row with bad bytes.
    const std::string report = jsonx::Dump(list);
    // The expected items come from building the payload's text for the same report and parsing it
    // again, which is the path a reader of the event would take.
    auto want = jsonx::ReadTree<nlohmann::ordered_json>(buildFolderConvListChangedPayload(*inst_, report));
    ASSERT_TRUE(want.has_value());
    emitFolderConvListChanged(*inst_, report);
    // The step runs once per report with all its items, also for the case with three rows.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].nodeId, (*want)["nodeId"].get<std::string>());
    ASSERT_EQ(got[0].items.size(), (*want)["convList"].size());
    for (size_t i = 0; i < got[0].items.size(); ++i) {
      // Comparing the trees with == would let 1 and 1.0 pass as equal; the typed text doesn't.
      EXPECT_EQ(TypedForm(got[0].items[i]), TypedForm((*want)["convList"][i])) << i;
    }
  }
  // The recording step sends nothing, so an event here would mean the items also went out by
  // another way.
  EXPECT_TRUE(Events("OnFolderConvListChanged").empty());
}

// A special conversation's row is listed when it carries its own identity, and left out when it is
// an outdated row of another id or type.
TEST_F(ChangeEventsTest, SpecialConversationsAreListedOnlyUnderTheirOwnIdentity) {
  // "announce" appears under two types: it is listed for 202 and left out for 201, so the id alone
  // doesn't decide.
  emitFolderConvListChanged(*inst_, Report({Row(200, "memos"), Row(200, "x"), Row(201, "notification"),
                                            Row(202, "announce"), Row(201, "announce"), Row(100, "u2")}));
  std::vector<std::string> listed;
  for (const auto& item : ChangedItems()) listed.push_back(item["convId"]);
  EXPECT_EQ(listed, (std::vector<std::string>{"memos", "notification", "announce", "u2"}));
}

TEST_F(ChangeEventsTest, AHiddenRowIsListedAgainAfterANewerMessage) {
  // The hide time 2000 is later than the row's default message time of 1000, so the first report
  // shows nothing. Raising the message time to 3000 brings the row back without touching the hide
  // time.
  LocalConversation row = With(Row(100, "u2"), [](auto& r) { r.HideTime = 2000; });
  emitFolderConvListChanged(*inst_, Report({row}));
  EXPECT_TRUE(ChangedItems().empty());
  row.LastMsgSendTime = 3000;
  emitFolderConvListChanged(*inst_, Report({row}));
  auto items = ChangedItems();
  // ChangedItems joins everything sent so far, so a size of one also confirms that the first
  // report added no item.
  ASSERT_EQ(items.size(), 1u);
  // The sort key follows the time of the newer message.
  EXPECT_EQ(items[0]["orderKey"], 3000);
}

TEST_F(ChangeEventsTest, AReportThatShowsNothingQueuesOnlyTheUnreadReport) {
  // Covers rows that are all filtered out, an empty list, text that isn't JSON, an object in place
  // of a list, and a list without objects. Bad input must neither throw nor stop the unread
  // report.
  for (const std::string& json : {Report({With(Row(100, "u2"), [](auto& r) { r.HideTime = 5000; })}),
                                 Report({Row(999, "self_cmd_sync")}), std::string("[]"), std::string("{not json"),
                                 std::string(R"({"convId":"u2"})"), std::string("[null, 3]")}) {
    SCOPED_TRACE(json);
    // The counter runs on through the loop, so each input is measured by its own difference.
    const int before = reported_;
    emitFolderConvListChanged(*inst_, json);
    EXPECT_EQ(reported_, before + 1);
  }
  EXPECT_TRUE(host_->Events().empty());
}

TEST_F(ChangeEventsTest, WhilePagePushesAreSuppressedOnlyTheUnreadReportIsQueued) {
  {
    // The inner scope releases the mutex before the report is emitted, so that call can take it to
    // read the counter.
    std::lock_guard lock(inst_->folderPageMu);
    inst_->folderPageSuppressPush = 1;
  }
  emitFolderConvListChanged(*inst_, Report({Row(100, "u2")}));
  EXPECT_TRUE(Events("OnFolderConvListChanged").empty());
  // Suppressing pushes holds back only the list event; the unread counts are still reported.
  EXPECT_EQ(reported_, 1);
}

TEST_F(ChangeEventsTest, ReportsForAnotherOpenTabAreNotSent) {
  // The engine's reports are for the "all" tab, so opening another tab on the same node stops the
  // list event.
  setActiveConvFolder(*inst_, "n1", "filter_grp");
  emitFolderConvListChanged(*inst_, Report({Row(100, "u2")}));
  EXPECT_TRUE(Events("OnFolderConvListChanged").empty());
  // A blank folder id opens the "all" tab, and the next report gets through. The size of one below
  // also shows that the earlier report wasn't kept for later.
  setActiveConvFolder(*inst_, "n1", " ");
  emitFolderConvListChanged(*inst_, Report({Row(100, "u2")}));
  EXPECT_EQ(ChangedItems().size(), 1u);
}

TEST_F(ChangeEventsTest, OwnCommandsAreNeverTakenOffThePages) {
  emitFolderConvListDeletedForSceneConv(*inst_, "t1", 999, "self_cmd_sync");
  // A blank id is refused like the 999 type. Neither call reaches the unread report, unlike a
  // change report that shows nothing.
  emitFolderConvListDeletedForSceneConv(*inst_, "t1", 100, "  ");
  EXPECT_TRUE(Events("OnFolderConvListDeleted").empty());
  EXPECT_EQ(reported_, 0);

  {
    std::unique_lock lock(inst_->mu);
    // The removed item takes its space from the instance, so "s1" must appear both in the unique
    // id and in the space field.
    inst_->spaceId = "s1";
  }
  emitFolderConvListDeletedForSceneConv(*inst_, "t1", 101, "g1");
  auto deleted = Events("OnFolderConvListDeleted");
  ASSERT_EQ(deleted.size(), 1u);
  // The whole text is compared, so the order of the keys is fixed too. The unique id joins its
  // parts with "#", with the space, type and conversation id last.
  EXPECT_EQ(deleted[0].payload,
            R"({"nodeId":"n1","folderId":"all","convList":[{"uniqueId":"parlova#s1#101#g1","spaceId":"s1",)"
            R"("nodeId":"n1","convType":101,"convId":"g1"}]})");
  // Three calls were made, but only the accepted one leads to an unread report.
  EXPECT_EQ(reported_, 1);
}

}  // namespace
}  // namespace pc::api_impl::conv_events
