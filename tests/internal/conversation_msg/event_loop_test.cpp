// The conversation event loop's commands: synchronisation flags and data, notification routing by
// content type, the engine's own notifications, and the loop on its named thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "journal_fixture.h"
#include "internal/group/group.h"
#include "internal/relation/relation.h"
#include "internal/user/user.h"
#include "pkg/common/dispatch.h"

namespace pc::conversation_msg::testing {
namespace {

using namespace std::chrono_literals;
using Ops = std::vector<std::string>;

// Most tests here call Work directly and read the log and the listener journal as soon as it
// returns, so they rely on it finishing a command before returning. Only the last test goes
// through the queue and a loop thread.
class EventLoopTest : public JournalFixture {
 protected:
  common::Cmd2Value Command(std::string_view name, common::CmdValue value = {}) {
    return common::Cmd2Value{std::string(name), std::move(value), "test", Ctx("op-e", kSpace)};
  }
  static sdk_struct::CmdNewMsgComeToConversation Flag(int flag) {
    sdk_struct::CmdNewMsgComeToConversation v;
    v.SyncFlag = flag;
    return v;
  }
  static protocol::sdkws::MsgData Notice(int32_t contentType, std::string content, std::string cmid = "n") {
    protocol::sdkws::MsgData m;
    m.ContentType = contentType;
    m.Content = std::move(content);
    m.ClientMsgID = std::move(cmid);
    m.SpaceId = "s1";
    return m;
  }
  // The detail becomes a JSON string value, so dump escapes it: a detail holding {"kind":"x"}
  // travels with its quotes as \" and need not be valid JSON itself.
  static std::string Business(const std::string& detail) { return nlohmann::json{{"detail", detail}}.dump(); }
  // Packs the whole batch into one command, so a single Work call handles every conversation key
  // and its messages.
  void Notify(const Batch& batch) {
    sdk_struct::CmdNewMsgComeToConversation v;
    for (const auto& [key, msgs] : batch) v.Msgs[key].Msgs = msgs;
    engine->Work(Command(common::CmdNotification, std::move(v)));
  }
  size_t Logged(std::string_view message) const { return Records(message).size(); }
};

// The last test of this file gets both callbacks from 1001 and 1003 alone, so the closing 1002
// here must add none: the journal still holds exactly one start and one finish.
TEST_F(EventLoopTest, SyncFlagsReportStartThenTheDataSynchronisationThenTheEnd) {
  engine->Work(Command(common::CmdSyncFlag, Flag(1001)));
  // The clock moves only between the first two flags, so the time of 1500 on the MsgSyncEnd record
  // is the span from 1001 to 1003.
  clock->Advance(1500ms);
  engine->Work(Command(common::CmdSyncFlag, Flag(1003)));
  engine->Work(Command(common::CmdSyncFlag, Flag(1002)));

  EXPECT_EQ(journal.Calls(), (std::vector<ListenerCall>{{"OnSyncServerStart", "false"}, {"OnSyncServerFinish", "false"}}));
  const long begin = LogIndex("MsgSyncBegin");
  const long sync = LogIndex("SyncAllConversationHashReadSeqs completed successfully");
  const long end = LogIndex("MsgSyncEnd");
  // Compares positions in the log, since the data synchronisation has to complete after the begin
  // line and before the end line is written.
  EXPECT_TRUE(begin < sync && sync < end) << begin << " " << sync << " " << end;
  EXPECT_EQ(Records("MsgSyncEnd").at(0).fields.at("time"), 1500);
  EXPECT_NE(LogIndex("deadlock- convSyncMu released", "reason", "syncData"), -1);
}

TEST_F(EventLoopTest, SyncDataAloneRunsTheSynchronisationWithoutCallbacks) {
  engine->Work(Command(common::CmdSyncData));
  EXPECT_TRUE(journal.Calls().empty());
  EXPECT_EQ(Logged("skip WS GetConvMaxReadSeq; unread uses pullList maxUiSeq-readUiSeq"), 1u);
  EXPECT_EQ(Logged("SyncAllConversationHashReadSeqs completed successfully"), 1u);
}

// An unknown name and a notification with no payload are included, so the end line has to be
// logged even when there is nothing to handle.
TEST_F(EventLoopTest, EveryCommandIsFramedByStartAndEndLines) {
  for (const char* name : {"syncData", "somethingElse", "notification"}) engine->Work(Command(name));
  EXPECT_EQ(Logged("NotificationCmd start"), 3u);
  EXPECT_EQ(Logged("NotificationCmd end"), 3u);
}

// The types sit just outside the ranges that the next test finds owned by modules: 1299 and 1301
// next to 1298 and 1302, 1399 next to 1398, 1500 and 1599 around 1501 to 1598.
TEST_F(EventLoopTest, ContentTypesOutsideTheModuleRangesReachTheEnginesOwnHandler) {
  for (int32_t type : {1299, 1301, 1399, 1400, 1500, 1599, 1699, 1800}) {
    // A fresh hook for each type keeps earlier records out, so the count of one below belongs to
    // this type alone.
    hook_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Debug, "", nullptr, {hook_});
    Notify({{"n1", {Notice(type, "{}")}}});
    auto failed = Records("DoConversationNotification failed");
    ASSERT_EQ(failed.size(), 1u) << type;
    EXPECT_NE(failed[0].fields.at("error").dump().find("unknown tips type"), std::string::npos) << type;
  }
}

// With the real modules: the range edges go to their module, which logs its own failure for a
// notice it cannot read; nothing reaches the engine's own handler.
TEST_F(EventLoopTest, ModuleRangesGoToTheirModules) {
  auto relation = std::make_shared<relation::Relation>();
  auto user = std::make_shared<user::User>();
  auto group = group::Group::NewGroup(eventQueue, clock);
  ASSERT_TRUE(group);
  // This engine replaces the fixture's, which is why the store and the login user have to be set
  // again before any notification is sent.
  engine = Conversation::NewConversation(nullptr, syncerQueue, eventQueue, relation, *group, user,
                                         ConversationOptions{clock, nullptr});
  engine->SetDataBase(store);
  engine->SetLoginUserID("u1");
  struct Case {
    int32_t type;
    // The log message whose single appearance shows that the notice reached this module.
    const char* moduleLine;
  };
  for (const Case& c : std::vector<Case>{{1201, "doNotification error"},
                                         {1298, "doNotification error"},
                                         {1302, "user notification"},
                                         {1398, "user notification"},
                                         {1501, "DoGroupNotification failed"},
                                         {1598, "DoGroupNotification failed"}}) {
    hook_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Debug, "", nullptr, {hook_});
    Notify({{"n1", {Notice(c.type, "not json")}}});
    EXPECT_EQ(Logged(c.moduleLine), 1u) << c.type;
    EXPECT_EQ(Logged("DoConversationNotification failed"), 0u) << c.type;
  }
}

// Two notices cannot be decoded and one can. That gives two decode errors and two handler
// failures, but three lock releases, because the failing paths must let go of convSyncMu too. No
// listener hears of any of them.
TEST_F(EventLoopTest, ConversationTipsAreDecodedUnderTheLockAndChangeNothing) {
  const std::string good = nlohmann::json{{"detail", R"({"userID":"u1","conversationIDList":["c1"]})"}}.dump();
  Notify({{"n1", {Notice(1300, "not json", "bad"), Notice(1300, good, "good"), Notice(1701, "{", "bad2")}}});
  EXPECT_EQ(Logged("UnmarshalNotificationElem err"), 2u);
  EXPECT_EQ(Logged("DoConversationNotification failed"), 2u);
  EXPECT_EQ(Records("deadlock- convSyncMu released").size(), 3u);
  EXPECT_NE(LogIndex("deadlock- convSyncMu released", "reason", "DoConversationIsPrivateChangedNotification"), -1);
  EXPECT_TRUE(journal.Calls().empty());
}

TEST_F(EventLoopTest, BusinessNoticesHandTheDetailOnUnparsedAndKeepTheOrderOfEachConversation) {
  // Doubled spaces and text after the closing brace would be lost or rejected if the detail were
  // parsed and written out again, so getting this exact string back shows that it was passed on as
  // it came.
  const std::string raw = R"({"kind":"x",  "n":1} trailing)";
  Notify({{"a", {Notice(2001, Business("a1")), Notice(2001, Business(raw)), Notice(2001, Business("a3"))}},
          {"b", {Notice(2001, Business("b1")), Notice(2001, "{broken", "bad"), Notice(2001, Business("b2"))}}});
  auto got = journal.Args("OnRecvCustomBusinessMessage");
  // Six notices go in; the one whose outer JSON is broken gives a log line and no callback, which
  // leaves three from a and two from b.
  ASSERT_EQ(got.size(), 5u);
  // Picks out of the received details only those in want and compares their sequence.
  // Conversations may therefore interleave: b1, a1, raw, b2, a3 would satisfy both checks, while
  // a3 before a1 would not.
  auto order = [&](std::vector<std::string> want) {
    std::vector<std::string> seen;
    for (const auto& d : got) {
      if (std::find(want.begin(), want.end(), d) != want.end()) seen.push_back(d);
    }
    return seen == want;
  };
  EXPECT_TRUE(order({"a1", raw, "a3"}));
  EXPECT_TRUE(order({"b1", "b2"}));
  EXPECT_EQ(Logged("unmarshal failed"), 1u);
}

// The names of the process's threads now.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  // Linux lists one directory per live thread here, and its comm file holds the thread's name, cut
  // by the kernel to 15 characters; e5-evloop fits.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread can end between the listing and this read; its name is then simply left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST_F(EventLoopTest, TheLoopRunsOnItsNamedThreadUntilItsContextEnds) {
  auto [signIn, signOut] = ccontext::WithCancel(ccontext::Context::Background());
  auto loop = Conversation::StartEventLoop(engine, signIn, "e5");
  // The dispatches only queue work for the loop's thread. The data command and flag 1003 each run
  // one synchronisation, hence the two completion records expected below.
  ASSERT_EQ(common::DispatchSyncData(Ctx(), eventQueue), nullptr);
  ASSERT_EQ(common::DispatchSyncFlag<sdk_struct::CmdNewMsgComeToConversation>(Ctx(), 1001, eventQueue), nullptr);
  // Handled in order on the loop's thread.
  ASSERT_EQ(common::DispatchSyncFlag<sdk_struct::CmdNewMsgComeToConversation>(Ctx(), 1003, eventQueue), nullptr);
  // Commands are handled in order, so once the second callback has arrived the earlier data
  // command is done as well and the log can be read without a further wait.
  ASSERT_TRUE(journal.WaitCalls(2));
  EXPECT_EQ(Records("SyncAllConversationHashReadSeqs completed successfully").size(), 2u);
  auto names = ThreadNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "e5-evloop"), names.end());
  EXPECT_EQ(journal.Ops(), (Ops{"OnSyncServerStart", "OnSyncServerFinish"}));
  // The context must be cancelled before Join, because the loop runs until that context ends and
  // Join would otherwise wait for it without end.
  signOut();
  loop->Join();
  // Joined; the kernel may list the thread for a moment longer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto listed = [] {
    const auto now = ThreadNames();
    return std::find(now.begin(), now.end(), "e5-evloop") != now.end();
  };
  while (listed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(listed());
}

}  // namespace
}  // namespace pc::conversation_msg::testing
