// The message syncer over real command queues on a fake clock: what it forwards per conversation,
// the sync gate, the commands it posts, a post lost to a full event queue, and its loop thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/interaction/msg_syncer.h"
#include "long_conn_fakes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/dispatch.h"
#include "pkg/common/thread_name.h"
#include "pkg/timer/fake_clock.h"
#include "sdk_struct/msg_struct.h"
#include "vylog/vylog.h"

namespace pc::interaction::testing {
namespace {

using namespace std::chrono_literals;
using protocol::sdkws::MsgData;
using protocol::sdkws::PushMessages;

// conversation → server sequences of its messages, in list order
using SeqMap = std::map<std::string, std::vector<int64_t>>;

// The client ID is derived from the sequence, so sequence 7 gives "c7" and the same sequence built
// twice stands for the same message sent again.
MsgData Msg(int64_t seq) {
  MsgData m;
  m.TSeq = seq;
  m.ClientMsgID = "c" + std::to_string(seq);
  return m;
}

// A conversation listed with no sequences still gets an entry holding an empty list, because the
// list is emplaced before the loop over its sequences runs.
PushMessages Push(const SeqMap& msgs, const SeqMap& notifications = {}) {
  PushMessages p;
  auto fill = [](const SeqMap& from, std::map<std::string, protocol::sdkws::PullMsgs>& into) {
    for (const auto& [id, seqs] : from) {
      auto& list = into[id].Msgs.emplace();
      for (int64_t s : seqs) list.push_back(Msg(s));
    }
  };
  fill(msgs, p.Msgs);
  fill(notifications, p.NotificationMsgs);
  return p;
}

// A posted command as (name, conversation → sequences, flag).
struct Posted {
  std::string cmd;
  SeqMap msgs;
  // Stays 0 for a command whose value is not a CmdNewMsgComeToConversation.
  int flag = 0;
  // Compares all three members, so an expected value written without a flag also demands flag 0.
  bool operator==(const Posted&) const = default;
};
// Lets gtest print readable commands when a comparison fails. It must stay in the namespace of
// Posted, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Posted& p) {
  os << p.cmd << " flag " << p.flag << " {";
  for (const auto& [id, seqs] : p.msgs) {
    os << id << ":";
    for (auto s : seqs) os << s << ",";
    os << " ";
  }
  return os << "}";
}

class MsgSyncerTest : public ::testing::Test {
 protected:
  void SetUp() override { logs = LogWatch::Install(); }
  void TearDown() override { vylog::ResetToDefault(); }

  common::Cmd2Value Cmd(std::string_view name, common::CmdValue value = {}) {
    return common::Cmd2Value{std::string(name), std::move(value), "test", ccontext::Context::Background()};
  }
  // Handles the push on the calling thread, so its posts are in the event queue once this returns.
  // With that queue full it blocks until the send time-out on the fake clock.
  void PushNow(const SeqMap& msgs, const SeqMap& notifications = {}) {
    syncer->Work(Cmd(common::CmdPushMsg, Push(msgs, notifications)));
  }
  // Everything posted to the event queue so far, in order.
  std::vector<Posted> Drain() {
    std::vector<Posted> out;
    // The size is checked first because the background context is not cancelled, so receiving from
    // an empty queue would hang the test. This holds as long as no other thread receives from the
    // queue.
    while (events->Size() > 0) {
      auto cmd = events->Receive(*ccontext::Context::Background());
      Posted p{cmd->Cmd, {}, 0};
      // Get yields null for another value type, so a bare command such as "filler" reads back as
      // {"filler", {}, 0}.
      if (const auto* v = cmd->Value.Get<sdk_struct::CmdNewMsgComeToConversation>()) {
        p.flag = v->SyncFlag;
        for (const auto& [id, pull] : v->Msgs) {
          // The entry is created by the first message, so a conversation posted with an empty list
          // does not show up in the result.
          for (const auto& m : pull.GetMsgs()) p.msgs[id].push_back(m.TSeq);
        }
      }
      out.push_back(std::move(p));
    }
    return out;
  }

  std::shared_ptr<LogWatch> logs;
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  common::CmdQueuePtr inbox = common::CmdQueue::Make(common::kCmdQueueCapacity, clock);
  common::CmdQueuePtr events = common::CmdQueue::Make(common::kCmdQueueCapacity, clock);
  // Declared after the clock and both queues because members are initialised in declaration order
  // and this initialiser uses all three.
  MsgSyncerPtr syncer = MsgSyncer::NewMsgSyncer(inbox, events, {.clock = clock});
};

TEST_F(MsgSyncerTest, ForwardsPerConversationOnlyWhatIsNewerThanForwardedBefore) {
  struct Case {
    const char* name;
    std::vector<SeqMap> pushes;    // handled one after another
    std::vector<Posted> expected;  // posted by the last push
  };
  // A list without sequence 0 passes or drops as a whole, judged by its largest sequence. With 10
  // recorded, {12, 10} is posted complete, the old 10 included; with 12 recorded, {11, 10} is
  // dropped. Sequence 0 is split off into a command of its own ahead of the rest.
  const std::vector<Case> cases = {
      {"first push", {{{"a", {1, 2}}}}, {{"newMsgCome", {{"a", {1, 2}}}}}},
      {"same last sequence again is dropped", {{{"a", {9, 10}}}, {{"a", {10}}}}, {}},
      {"a later one is forwarded", {{{"a", {10}}}, {{"a", {10}}}, {{"a", {11}}}}, {{"newMsgCome", {{"a", {11}}}}}},
      // The newest message is not last in list order: still newer than what was forwarded.
      {"12 then 10 with 10 recorded", {{{"a", {10}}}, {{"a", {12, 10}}}}, {{"newMsgCome", {{"a", {12, 10}}}}}},
      {"older than recorded", {{{"a", {12}}}, {{"a", {11, 10}}}}, {}},
      {"every conversation dropped posts nothing", {{{"a", {5}}, {"b", {7}}}, {{"a", {5}}, {"b", {6}}}}, {}},
      {"conversations kept apart", {{{"a", {5}}}, {{"a", {5}}, {"b", {1}}}}, {{"newMsgCome", {{"b", {1}}}}}},
      {"sequence 0 goes alone and first, even when the rest is dropped",
       {{{"a", {4}}}, {{"a", {3, 0, 4}}}},
       {{"newMsgCome", {{"a", {0}}}}}},
      {"sequence 0 ahead of a forwarded rest",
       {{{"a", {1, 0, 2}}}},
       {{"newMsgCome", {{"a", {0}}}}, {"newMsgCome", {{"a", {1, 2}}}}}},
      {"sequence 0 repeated is forwarded again", {{{"a", {0}}}, {{"a", {0}}}}, {{"newMsgCome", {{"a", {0}}}}}},
  };
  for (const auto& c : cases) {
    // A new syncer for each case, since the cases reuse conversation "a" and a maximum recorded by
    // one would drop messages of the next.
    syncer = MsgSyncer::NewMsgSyncer(inbox, events, {.clock = clock});
    // Draining before each push discards what the earlier ones posted, which leaves only the last
    // push's commands for the comparison.
    for (const auto& p : c.pushes) {
      (void)Drain();
      PushNow(p);
    }
    EXPECT_EQ(Drain(), c.expected) << c.name;
  }
}

TEST_F(MsgSyncerTest, ASequenceBeyondTheWindowAboveTheKnownMaximumIsNeitherForwardedNorRecorded) {
  // The smallest distance that is refused: with 10 forwarded, 10 + kPushSeqWindow still passes and
  // 10 + far does not.
  const int64_t far = kPushSeqWindow + 1;
  struct Case {
    const char* name;
    int64_t serverMax;            // what the store knows of the conversation
    std::vector<SeqMap> pushes;   // handled one after another
    std::vector<Posted> expected; // posted by the last push
  };
  // The window is measured from the larger of the forwarded and the server maximum. With 10
  // forwarded, 20 + far would be refused, but a server maximum of 20 + far lets it through. With
  // neither known there is nothing to measure from, so even INT64_MAX is taken.
  const std::vector<Case> cases = {
      {"nothing known: the first sequence is taken", 0, {{{"a", {INT64_MAX}}}}, {{"newMsgCome", {{"a", {INT64_MAX}}}}}},
      {"beyond the forwarded maximum", 0, {{{"a", {10}}}, {{"a", {10 + far}}}}, {}},
      {"the largest within the window", 0, {{{"a", {10}}}, {{"a", {10 + kPushSeqWindow}}}},
       {{"newMsgCome", {{"a", {10 + kPushSeqWindow}}}}}},
      {"refused ones leave the rest of the list", 0, {{{"a", {10}}}, {{"a", {INT64_MAX, 11, 10 + far}}}},
       {{"newMsgCome", {{"a", {11}}}}}},
      {"a refused one is not the new maximum", 0, {{{"a", {10}}}, {{"a", {10 + far}}}, {{"a", {11}}}},
       {{"newMsgCome", {{"a", {11}}}}}},
      {"beyond the server maximum after a new sign-in", 5000000, {{{"a", {5000000 + far}}}}, {}},
      {"the server maximum's next after a new sign-in", 5000000, {{{"a", {5000001}}}},
       {{"newMsgCome", {{"a", {5000001}}}}}},
      {"a server maximum above the forwarded one widens the window", 20 + far, {{{"a", {10}}}, {{"a", {20 + far}}}},
       {{"newMsgCome", {{"a", {20 + far}}}}}},
      {"sequence 0 is never refused", 0, {{{"a", {10}}}, {{"a", {0}}}}, {{"newMsgCome", {{"a", {0}}}}}},
  };
  for (const auto& c : cases) {
    MsgSyncerOptions options{.clock = clock};
    // The maximum is captured by copy because the last syncer, and this callback with it, outlives
    // the local list of cases.
    options.serverMaxSeq = [max = c.serverMax](const ccontext::ContextPtr&, const std::vector<MsgData>&) { return max; };
    syncer = MsgSyncer::NewMsgSyncer(inbox, events, std::move(options));
    for (const auto& p : c.pushes) {
      (void)Drain();
      PushNow(p);
    }
    EXPECT_EQ(Drain(), c.expected) << c.name;
  }
  // Checked once after the loop, so it proves that at least one case logged a refusal, not that
  // each refusing case did.
  EXPECT_TRUE(logs->AnyLineContains("push seq refused"));
}

TEST_F(MsgSyncerTest, NotificationsShareTheMapAndFollowTheMessagesOfTheirPush) {
  PushNow({{"a", {3}}}, {{"n", {8}}});
  EXPECT_EQ(Drain(), (std::vector<Posted>{{"newMsgCome", {{"a", {3}}}}, {"notification", {{"n", {8}}}}}));
  // The same notification in a push without messages: 8 is already recorded for "n", so nothing is
  // posted.
  PushNow({}, {{"n", {8}}});
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(syncer->syncedMaxSeq("n"), 8);
  EXPECT_EQ(syncer->syncedMaxSeq("a"), 3);
}

TEST_F(MsgSyncerTest, ConnectStartsOneSynchronisationPerFiveSeconds) {
  syncer->Work(Cmd(common::CmdConnSuccess));
  EXPECT_EQ(Drain(), (std::vector<Posted>{{"syncFlag", {}, 1001}, {"syncFlag", {}, 1003}}));

  clock->Advance(3s);
  syncer->Work(Cmd(common::CmdWakeUpDataSync));
  syncer->Work(Cmd(common::CmdConnSuccess));
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(logs->Count("syncing, ignore wake up event"), 1u);
  EXPECT_EQ(logs->Count("syncing, ignore connected event"), 1u);

  // Only 3 s after the two ignored events: had they restarted the five seconds, this wake-up would
  // be ignored too.
  clock->Advance(3s);  // 6 s after the first
  syncer->Work(Cmd(common::CmdWakeUpDataSync));
  EXPECT_EQ(Drain(), (std::vector<Posted>{{"syncData", {}, 0}}));
  // Matches the two wake-ups, the ignored one included, so the syncData command above is what
  // shows that a synchronisation started.
  EXPECT_EQ(logs->Count("app wake up, start sync msgs"), 2u);
}

TEST_F(MsgSyncerTest, AReconnectKeepsWhatWasForwarded) {
  PushNow({{"a", {1, 2, 3}}});
  syncer->Work(Cmd(common::CmdConnSuccess));
  (void)Drain();
  PushNow({{"a", {2, 3}}});  // the server repeats after reconnecting
  EXPECT_TRUE(Drain().empty());
}

TEST_F(MsgSyncerTest, OtherCommandsOnlyLog) {
  syncer->Work(Cmd(common::CmdIMMessageSync, std::vector<std::string>{"c1", "c2"}));
  syncer->Work(Cmd(common::CmdIMMessageSync, std::string("not a list")));
  syncer->Work(Cmd("somethingElse"));
  // A push command with a value of the wrong type must post nothing.
  syncer->Work(Cmd(common::CmdPushMsg, std::string("not a push")));
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(logs->Count("manual trigger IM message synchronization"), 1u);
  EXPECT_EQ(logs->Field("skip WS GetConvMaxReadSeq batch sync", "conversationIDs"),
            nlohmann::json::array({"c1", "c2"}));
  EXPECT_EQ(logs->Count("invalid value type for IMMessageSync"), 1u);
}

// A batch whose post finds the event queue full for the whole send time-out is not recorded, so
// the same messages sent again (as after a reconnect) are forwarded.
TEST_F(MsgSyncerTest, APostLostToAFullQueueIsForwardedWhenSentAgain) {
  events = common::CmdQueue::Make(1, clock);
  // The syncer is rebuilt because the one from the fixture was given the old event queue.
  syncer = MsgSyncer::NewMsgSyncer(inbox, events, {.clock = clock});
  ASSERT_TRUE(events->Send(Cmd("filler"), 0s));

  // The post blocks until the fake clock moves, so it needs its own thread while this one advances
  // the time.
  std::thread handler([&] { PushNow({{"a", {1, 2}}}); });
  // Advancing before the send has armed its timer would leave that timer due a full time-out
  // later, and the join below would hang.
  ASSERT_TRUE(clock->WaitForTimerDueIn(common::kSendCmdTimeout.Get()));
  clock->Advance(common::kSendCmdTimeout.Get());
  handler.join();
  EXPECT_EQ(logs->Count("triggerCmdNewMsgCome err"), 1u);
  EXPECT_EQ(syncer->syncedMaxSeq("a"), 0);
  // Also takes the filler out, which makes room for the second attempt.
  EXPECT_EQ(Drain(), (std::vector<Posted>{{"filler", {}, 0}}));

  PushNow({{"a", {1, 2}}});
  EXPECT_EQ(Drain(), (std::vector<Posted>{{"newMsgCome", {{"a", {1, 2}}}}}));
  EXPECT_EQ(syncer->syncedMaxSeq("a"), 2);
}

// The names of the process's threads now.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread may end between the listing and the read; its name then cannot be read and is
    // skipped.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST_F(MsgSyncerTest, LoopRunsOnItsNamedThreadAndEndsWithItsContext) {
  auto [signIn, signOut] = ccontext::WithCancel(ccontext::Context::Background());
  auto loop = syncer->StartLoop(signIn, "t7");
  ASSERT_TRUE(inbox->Send(Cmd(common::CmdConnSuccess), 0s));
  // The loop handles the command on its own thread, so draining before this line is logged could
  // miss the two syncFlag commands.
  ASSERT_TRUE(logs->WaitFor("done cmd"));
  EXPECT_EQ(Drain().size(), 2u);
  auto names = ThreadNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "t7-syncer"), names.end());

  // Cancelling comes before the join, since the loop runs until its context ends.
  signOut();
  loop->Join();
  EXPECT_EQ(logs->Count("msg syncer done, sdk logout....."), 1u);
  EXPECT_TRUE(WaitNoThreadNamed("t7-syncer"));
}

TEST_F(MsgSyncerTest, StoppingTheLoopLeavesLaterCommandsQueued) {
  auto loop = syncer->StartLoop(ccontext::Context::Background(), "t8");
  // The background context is not cancelled, so Stop is what ends this loop. The command is sent
  // after it returns, and a queue size of 1 shows that nobody took it.
  loop->Stop();
  ASSERT_TRUE(inbox->Send(Cmd(common::CmdConnSuccess), 0s));
  EXPECT_EQ(inbox->Size(), 1u);
  EXPECT_TRUE(Drain().empty());
}

}  // namespace
}  // namespace pc::interaction::testing
