/*
 * Checks the conversation engine apart from message handling: making its sender once, holding the
 * queues, listener and avatar it is given, logging slow waits for the conversation-sync lock,
 * working out the space and identifier of a conversation, and reaching stored rows by key or
 * identifier. Tests without a fixture build an engine with null parts, which shows what works
 * before a store exists; EngineFixture adds a real store in space s1. The threaded tests force
 * their interleaving with a condition variable, a log hook or a clock that notes its reads, and
 * move a fake clock by hand, so exact waits can be expected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "engine_fixture.h"
#include "noting_clock.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/timer/fake_clock.h"
#include "tools/errs/errs.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg::testing {
namespace {

// Adds nothing to its base; the counting is done by the factory in the test, which can then return
// a real sender.
class countingSender final : public messageSender {
 public:
  explicit countingSender(Conversation& engine) : messageSender(engine, {nullptr, "", 1}) {}
};

TEST(ConversationEngine, ConcurrentFirstSenderCallsMakeOneSender) {
  constexpr int kCallers = 8;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> made{0};
  ConversationOptions options;
  // The first maker waits until every caller is about to ask, so racing callers would make more.
  options.newSender = [&](Conversation& engine) -> std::shared_ptr<messageSender> {
    ++made;
    std::unique_lock lock(mu);
    // The limit ends the wait if some caller never arrives, so the test cannot hang here.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == kCallers; });
    return std::make_shared<countingSender>(engine);
  };
  auto engine = Conversation::NewConversation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, options);
  // Sized in advance so that each thread writes only its own element and needs no lock for it.
  std::vector<std::shared_ptr<messageSender>> got(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      {
        // Counted before getSender is called, because a caller held up inside it could no longer
        // announce itself. Changing the count under the mutex keeps the waiting maker from missing
        // the notification.
        std::lock_guard lock(mu);
        ++arrived;
      }
      cv.notify_all();
      got[i] = engine->getSender();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(made.load(), 1);
  // Callers that did not make the sender must still get the finished one, not null or one of their
  // own.
  for (const auto& s : got) EXPECT_EQ(s, got[0]);
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(engine->getSender(), got[0]);
}

TEST(ConversationEngine, HoldsWhatItIsGivenAndStartsEmpty) {
  auto syncer = common::CmdQueue::Make();
  auto events = common::CmdQueue::Make();
  auto engine = Conversation::NewConversation(nullptr, syncer, events, nullptr, nullptr, nullptr);
  // Two accessors give the event queue; the syncer queue, passed just before it, must not be mixed
  // up with it.
  EXPECT_EQ(engine->GetCh(), events);
  EXPECT_EQ(engine->ConversationEventQueue(), events);
  EXPECT_EQ(engine->MsgSyncerCh(), syncer);
  EXPECT_EQ(engine->GetDataBase(), nullptr);
  EXPECT_EQ(engine->LoginUserID(), "");
  EXPECT_EQ(engine->ConversationListener(), nullptr);
  EXPECT_EQ(engine->messagePullForwardEndSeqMap().RangeAll().size(), 0u);
  engine->messagePullForwardEndSeqMap().Store("c", 1, 5);
  EXPECT_EQ(engine->messagePullReverseEndSeqMap().Load("c", 1).second, false);  // two separate caches
  engine->SetPlatform(5);
  engine->SetDataDir("/d");
  EXPECT_EQ(engine->Platform(), 5);
  EXPECT_EQ(engine->DataDir(), "/d");
}

// Both texts of the avatar reference are read as one pair while the core instance replaces it.
TEST(ConversationEngine, SenderAvatarIsNeverReadTorn) {
  auto engine = Conversation::NewConversation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const SelfSenderAvatar a{"p", "k"};
  // The two pairs share no text and differ greatly in length, so a provider from one beside a key
  // from the other matches neither.
  const SelfSenderAvatar b{"provider-with-a-long-identifier-" + std::string(40, 'p'),
                           "object-key-with-a-long-name-" + std::string(40, 'k')};
  // Set before the reader starts, since the empty pair of a new engine would be counted as torn.
  engine->SetSelfSenderAvatar(a.ProviderId, a.ObjectKey);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      // Even steps write b and odd steps write a, so each write replaces both texts with different
      // ones.
      const auto& next = (i % 2) ? a : b;
      engine->SetSelfSenderAvatar(next.ProviderId, next.ObjectKey);
    }
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    auto got = engine->GetSelfSenderAvatar();
    const bool isA = got.ProviderId == a.ProviderId && got.ObjectKey == a.ObjectKey;
    const bool isB = got.ProviderId == b.ProviderId && got.ObjectKey == b.ObjectKey;
    if (!isA && !isB) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(EngineFixture, ListenerInstalledAfterConstructionReceivesTheNextCallback) {
  std::shared_ptr<RecordingConversationListener> current;
  // Captures the variable by reference, so the engine sees whatever listener is current at the
  // time of a callback.
  engine->SetConversationListener([&current] { return current; });
  auto report = [&] {
    // Calls the handler directly instead of going through the event queue, so the callback has
    // happened when report returns.
    engine->doUpdateConversation(common::Cmd2Value{"", common::UpdateConNode{"", ConvActTotalUnread, {}}, "", nullptr});
  };
  report();  // no listener yet: nothing to call, nothing breaks
  current = std::make_shared<RecordingConversationListener>();
  report();
  auto replaced = std::make_shared<RecordingConversationListener>();
  // Keeps the earlier listener at hand, so its calls can still be read after it is replaced.
  auto first = current;
  current = replaced;
  report();
  // One call each: the first listener gets nothing more once it is replaced, and the second does
  // not receive the earlier report. The total is 0 because the store is empty.
  EXPECT_EQ(first->Calls(), (std::vector<ListenerCall>{{"OnTotalUnreadMessageCountChanged", "0"}}));
  EXPECT_EQ(replaced->Calls(), (std::vector<ListenerCall>{{"OnTotalUnreadMessageCountChanged", "0"}}));
}

// Tells a test when a log line with a given message was written.
class WaitingHook final : public vylog::Hook {
 public:
  // Stores the entry before waking waiters, so a woken WaitFor finds it in its count.
  errs::Error Fire(const vylog::Entry& entry, std::string_view) override {
    std::lock_guard lock(mu_);
    entries_.push_back(entry);
    cv_.notify_all();
    return nullptr;
  }
  std::vector<vylog::Level> Levels() const override { return {}; }
  // Counts from the creation of the hook, so lines written before the call are included. Returns
  // false if the count is not reached within twenty seconds.
  bool WaitFor(std::string_view message, size_t count = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return Count(message) >= count; });
  }
  std::vector<vylog::Entry> Entries(std::string_view message) {
    std::lock_guard lock(mu_);
    std::vector<vylog::Entry> out;
    for (const auto& e : entries_)
      if (e.Message == message) out.push_back(e);
    return out;
  }

 private:
  // Takes no lock itself: the caller must hold mu_, as WaitFor does while its condition is
  // checked.
  size_t Count(std::string_view message) const {
    size_t n = 0;
    for (const auto& e : entries_) n += e.Message == message;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<vylog::Entry> entries_;
};

class ConvSyncLockTest : public ::testing::Test {
 protected:
  // The logger is shared by the whole process, so the hook is installed for each test and taken
  // out again in TearDown.
  void SetUp() override { vylog::Init(vylog::Level::Debug, "", nullptr, {hook}); }
  void TearDown() override { vylog::ResetToDefault(); }

  std::shared_ptr<WaitingHook> hook = std::make_shared<WaitingHook>();
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  // Wraps the fake clock, so both must be declared before the engine and in this order.
  std::shared_ptr<NotingClock> notingClock = std::make_shared<NotingClock>(clock);
  std::shared_ptr<Conversation> engine = Conversation::NewConversation(
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ConversationOptions{notingClock, nullptr});
};

TEST_F(ConvSyncLockTest, WriteLockWaitedFiftyMillisecondsIsLoggedSlow) {
  engine->lockConvSync(nullptr, "holder");
  std::thread waiter([&] {
    engine->lockConvSync(nullptr, "doMsgNew");
    engine->unlockConvSync(nullptr, "doMsgNew");
  });
  // The first wait line comes from the holder and the second from the waiter. Moving the clock
  // before the second could put the 50 ms ahead of the waiter's start, and its wait would come out
  // as 0.
  ASSERT_TRUE(hook->WaitFor("deadlock- convSyncMu wait", 2));
  clock->Advance(std::chrono::milliseconds(50));
  engine->unlockConvSync(nullptr, "holder");
  waiter.join();

  auto fast = hook->Entries("deadlock- convSyncMu acquired");
  // Entries compares whole messages, so the slow line is not counted here although it begins with
  // the same words.
  ASSERT_EQ(fast.size(), 1u);
  EXPECT_EQ(fast[0].fields.at("reason"), "holder");
  EXPECT_EQ(fast[0].fields.at("waitMs"), 0);
  auto slow = hook->Entries("deadlock- convSyncMu acquired slow");
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].fields.at("reason"), "doMsgNew");
  EXPECT_EQ(slow[0].fields.at("waitMs"), 50);
  EXPECT_EQ(hook->Entries("deadlock- convSyncMu released").size(), 2u);
}

TEST_F(ConvSyncLockTest, ReadLockLogsOnlyASlowWait) {
  engine->rlockConvSync(nullptr, "GetAllConversationList");
  engine->rlockConvSync(nullptr, "GetAllConversations");  // readers share it
  engine->runlockConvSync();
  engine->runlockConvSync();
  // Neither reader waited, and unlike the write lock a quick read lock leaves no acquired line to
  // look for.
  EXPECT_TRUE(hook->Entries("deadlock- convSyncMu rlock slow").empty());

  // A reader that waits behind a writer for `wait`: time moves once the reader has noted its start.
  auto readBehindWriter = [&](std::chrono::milliseconds wait) {
    engine->lockConvSync(nullptr, "SetConversation");
    // Armed once the writer holds the lock, so the writer's own look at the clock is not taken for
    // the reader's.
    notingClock->Arm();
    std::thread reader([&] {
      engine->rlockConvSync(nullptr, "GetAllConversations");
      engine->runlockConvSync();
    });
    // Not fatal, because leaving the lambda here would destroy a thread that has not been joined
    // and end the process.
    EXPECT_TRUE(notingClock->WaitForReads(1));
    clock->Advance(wait);
    engine->unlockConvSync(nullptr, "SetConversation");
    reader.join();
  };
  // The two waits sit on either side of the limit: 49 ms is still quiet, 50 ms is already slow.
  readBehindWriter(std::chrono::milliseconds(49));
  EXPECT_TRUE(hook->Entries("deadlock- convSyncMu rlock slow").empty());
  readBehindWriter(std::chrono::milliseconds(50));
  auto slow = hook->Entries("deadlock- convSyncMu rlock slow");
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].fields.at("reason"), "GetAllConversations");
  EXPECT_EQ(slow[0].fields.at("waitMs"), 50);
}

TEST(ConvSpace, NotifySpaceOfTheTaskElseTheStoredSpace) {
  auto engine = Conversation::NewConversation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  engine->SetLoginUserID("u1");
  EXPECT_EQ(engine->convSpace(), "");  // no store
  // With no space known the identifier has no "space|" in front; it is just the id and the type.
  EXPECT_EQ(engine->opaqueConvID(101, "g1"), "g1_101");
  EXPECT_EQ(engine->opaqueConvID(0, "g1"), "");
  EXPECT_EQ(engine->opaqueConvID(101, ""), "");
  // Holds until the end of the scope and supplies the space even though there is no store.
  ccontext::NotifySpaceBinding bound("bound");
  EXPECT_EQ(engine->convSpace(), "bound");
  // A single chat names both users, u1 and u2, where a group uses its id alone.
  EXPECT_EQ(engine->opaqueConvID(100, "u2"), "bound|u1_u2_100");
}

TEST_F(EngineFixture, ConvSpaceAndIdentifiersFollowTheTaskAndTheRow) {
  EXPECT_EQ(engine->convSpace(), "s1");
  auto row = Row(101, "g1");
  EXPECT_EQ(engine->conversationIDOf(&row), "s1|g1_101");
  // The blanks around the space check that it is trimmed before it becomes part of an identifier.
  row.SpaceId = " s2 ";
  EXPECT_EQ(engine->conversationIDOf(&row), "s2|g1_101");  // the row's own space first
  EXPECT_EQ(engine->conversationIDOf(nullptr), "");

  {
    ccontext::NotifySpaceBinding bound("s3");
    EXPECT_EQ(engine->convSpace(), "s3");
    auto spaceless = Row(101, "g1");
    EXPECT_EQ(engine->conversationIDOf(&spaceless), "s3|g1_101");
    // Candidates are tried in order: the blank one is passed over and " c1 " is trimmed to "c1",
    // which wins over the bound space s3.
    engine->stampLocalConvSpace(&spaceless, {"  ", " c1 "});
    EXPECT_EQ(spaceless.SpaceId, "c1");
    auto noCandidate = Row(101, "g1");
    // With no candidates the space falls back to that of the task, here s3.
    engine->stampLocalConvSpace(&noCandidate, {});
    EXPECT_EQ(noCandidate.SpaceId, "s3");
  }
  auto keeps = Row(101, "g1");
  keeps.SpaceId = "own";
  // A row that already has a space keeps it, whatever the candidates are.
  engine->stampLocalConvSpace(&keeps, {"c1"});
  EXPECT_EQ(keeps.SpaceId, "own");
}

TEST(ConvStoreAccessors, InvalidKeysAreRefusedBeforeTheStore) {
  // No store at all: a refused key must not even reach the question of the store.
  auto engine = Conversation::NewConversation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  struct Case {
    const char* what;
    errs::Error err;
  };
  // Gives 0 for a success or an error without a code, so a call that was wrongly let through shows
  // as 0 against 10002.
  auto code = [](const errs::Error& e) { return errs::AsCodeError(e) ? errs::AsCodeError(e)->Code() : 0; };
  // The calls run while this table is filled; the loop below only looks at their errors.
  const Case refused[] = {
      {"get, type 0", engine->dbGetConversationByKey(nullptr, 0, "u2").error()},
      {"update, empty id", engine->dbUpdateConvColsByKey(nullptr, 101, "", {{"show_name", "x"}})},
      {"clear, negative type", engine->clearConversationByKey(nullptr, -1, "u2")},
      {"reset, empty id", engine->resetConversationByKey(nullptr, 100, "")},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(code(c.err), 10002) << c.what;
    EXPECT_NE(errs::Text(c.err).find("conv key empty"), std::string::npos) << c.what << ": " << errs::Text(c.err);
  }
  // A valid key without a store is a store that is not ready.
  auto missing = engine->dbGetConversationByKey(nullptr, 100, "u2");
  ASSERT_FALSE(missing);
  // A different code from the refusals above, which shows that the key is checked first and the
  // store second.
  EXPECT_EQ(code(missing.error()), 10006);
  auto none = engine->GetLocalConversations(nullptr, {{"u2", 100}});
  ASSERT_FALSE(none);
  EXPECT_EQ(code(none.error()), 10006);
  EXPECT_NE(errs::Text(none.error()).find("database not ready"), std::string::npos);
}

TEST_F(EngineFixture, StoreAccessorsAddressRowsByKeyAndIdentifier) {
  auto row = Row(101, "g1");
  row.ShowName = "Group";
  row.LastMessage = "{}";
  // Gives clearing a value to record: the check on SelfClearUiSeq below expects this 4.
  row.MaxUiSeq = 4;
  Store(row);
  Store(Row(100, "u2"));

  auto got = engine->dbGetConversationByKey(nullptr, 101, "g1");
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_EQ(got->ShowName, "Group");
  // A null key is an error and not a crash.
  EXPECT_FALSE(engine->dbGetConversation(nullptr, nullptr));

  ASSERT_EQ(engine->dbUpdateConvColsByKey(nullptr, 101, "g1", {{"show_name", "By key"}}), nullptr);
  EXPECT_EQ(Stored(101, "g1").ShowName, "By key");
  // Goes through the full identifier, "s1|g1_101" here, which must lead to the same row as type
  // and id.
  ASSERT_EQ(engine->dbUpdateConvColsByID(nullptr, engine->opaqueConvID(101, "g1"), {{"show_name", "By id"}}), nullptr);
  EXPECT_EQ(Stored(101, "g1").ShowName, "By id");
  // An identifier that matches no row is reported as an error instead of passing as an update of
  // nothing.
  EXPECT_NE(engine->dbUpdateConvColsByID(nullptr, "s1|nothing_101", {{"show_name", "x"}}), nullptr);

  ASSERT_EQ(engine->clearConversationByKey(nullptr, 101, "g1"), nullptr);
  EXPECT_EQ(Stored(101, "g1").LastMessage, "");
  EXPECT_EQ(Stored(101, "g1").SelfClearUiSeq, 4);
  // Puts in a value other than 0 first, otherwise the check after the reset would pass even if the
  // reset did nothing.
  ASSERT_EQ(engine->dbUpdateConvColsByKey(nullptr, 101, "g1", {{"last_msg_send_time", 9}}), nullptr);
  ASSERT_EQ(engine->resetConversationByKey(nullptr, 101, "g1"), nullptr);
  EXPECT_EQ(Stored(101, "g1").LastMsgSendTime, 0);

  auto rows = engine->GetLocalConversations(nullptr, {{"g1", 101}, {"u2", 100}, {"none", 100}});
  ASSERT_TRUE(rows) << errs::Text(rows.error());
  // Three keys are asked for and two rows come back: a key without a row is left out and does not
  // fail the whole read.
  EXPECT_EQ(rows->size(), 2u);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
