// What refuses a received message before any conversation is read, the guard that keeps one
// message from being translated twice at once, and the queue that runs translations in arrival
// order with a cap on how many run together.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/runtime/received_batch.h"
#include "export/api_impl/msg/recv_translate/ordered_cap_queue.h"
#include "export/api_impl/msg/recv_translate/recv_decision.h"
#include "export/api_impl/msg/recv_translate/recv_inflight.h"
#include "pkg/executor/executor.h"

namespace pc::api_impl::msg_recv_translate {
namespace {

// A message that passes each of the refusals below. A case changes only what it names, so the
// reason returned can be traced to that change.
vymodel::Message peerText(const std::string& text) {
  vymodel::Message m;
  m.msgId = "m1";
  m.convType = 100;
  m.convId = "peer";
  m.status = 2;
  m.textElem = vymodel::TextElem{};
  m.textElem->text = text;
  return m;
}

// The order of the tests shows where two reasons apply: an own message with status 4 is refused as
// "self", not as "status". No result means that the message alone gives no ground to refuse.
TEST(RecvTranslateDecision, TheMessageAloneRefusesInTheOrderOfItsTests) {
  vymodel::TranslateItem doing;
  doing.status = 1;
  // Status 2 alone does not count as translated: the message must also have isTranslate set. With
  // the flag but status 3, the translation may be tried again.
  vymodel::TranslateItem done;
  done.status = 2;
  vymodel::TranslateItem failed;
  failed.status = 3;
  struct Case {
    const char* name;
    std::function<void(vymodel::Message&)> edit;
    std::optional<std::string_view> want;
  } cases[] = {
      {"a peer's text", [](vymodel::Message&) {}, std::nullopt},
      {"own, even when deleted", [](vymodel::Message& m) { m.isSelf = true; m.status = 4; }, "self"},
      {"deleted", [](vymodel::Message& m) { m.status = 4; }, "status"},
      {"a later state", [](vymodel::Message& m) { m.status = 7; }, "status"},
      {"failed to send is no later state", [](vymodel::Message& m) { m.status = 3; }, std::nullopt},
      {"translating", [&](vymodel::Message& m) { m.translateItem = doing; }, "doing"},
      {"translated", [&](vymodel::Message& m) { m.isTranslate = true; m.translateItem = done; }, "already_success"},
      {"an item at 2 without the flag", [&](vymodel::Message& m) { m.translateItem = done; }, std::nullopt},
      {"a failed translation is tried again", [&](vymodel::Message& m) { m.isTranslate = true; m.translateItem = failed; },
       std::nullopt},
      {"blank text", [](vymodel::Message& m) { m.textElem->text = " \n"; }, "empty_text"},
      {"no text element", [](vymodel::Message& m) { m.textElem.reset(); }, "empty_text"},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, because the edits change the message in place.
    vymodel::Message m = peerText("hello");
    c.edit(m);
    EXPECT_EQ(messageSkipReason(m), c.want) << c.name;
  }
}

TEST(RecvTranslateDecision, DisplayLanguageSameLanguageAndTheSwitch) {
  vymodel::Message m = peerText("hallo");
  m.textElem->srcLang = " de ";
  m.textElem->destLang = "en";
  // The display language is the language the reader sees: srcLang for an original text, destLang
  // once trans says that the text is a translation. It comes back trimmed, and the wanted language
  // is trimmed too before they are compared.
  EXPECT_EQ(recvDisplayLangFromTextElem(m.textElem), "de");
  EXPECT_TRUE(shouldSkipRecvTranslateSameLang(m, "de "));
  EXPECT_FALSE(shouldSkipRecvTranslateSameLang(m, "en"));
  m.textElem->trans = true;  // the sender's text already is a translation into "en"
  EXPECT_TRUE(shouldSkipRecvTranslateSameLang(m, "en"));
  // An empty wanted language matches nothing, so it never causes a skip.
  EXPECT_FALSE(shouldSkipRecvTranslateSameLang(m, ""));
  m.textElem->destLang = "";
  EXPECT_FALSE(shouldSkipRecvTranslateSameLang(m, "en")) << "an unknown display language never matches";
  EXPECT_EQ(recvDisplayLangFromTextElem(std::nullopt), "");

  // The switch is read leniently: true, "TRUE" in any case shown, "1" and a number other than 0
  // turn it on. "yes" and 0 do not, and neither do settings that are null or hold only the sending
  // switch.
  const std::pair<nlohmann::json, bool> switches[] = {
      {{{"recvTransSwitch", true}}, true},    {{{"recvTransSwitch", "TRUE"}}, true}, {{{"recvTransSwitch", "1"}}, true},
      {{{"recvTransSwitch", 2}}, true},       {{{"recvTransSwitch", "yes"}}, false}, {{{"recvTransSwitch", 0}}, false},
      {{{"sendTransSwitch", true}}, false},   {nlohmann::json(), false},
  };
  for (const auto& [settings, want] : switches) EXPECT_EQ(recvSwitchFromSettings(settings), want) << settings.dump();
}

// A received batch reads each conversation's settings once; the next batch reads them afresh, so a
// switch the host changed between two batches holds from the second.
TEST(RecvTranslateDecision, ABatchReadsEachConversationsSettingsOnceAndTheNextReadsAgain) {
  using engine_runtime::currentReceivedBatch;
  int reads = 0;
  bool on = true;
  // Stands for the costly read of the settings. It reads `on` at the time of the call, so the
  // result shows whether a value is fresh or remembered.
  const auto read = [&] {
    ++reads;
    return nlohmann::json{{"recvTransSwitch", on}};
  };
  // A batch exists only between begin and end; outside, callers get null and must check for it.
  EXPECT_EQ(currentReceivedBatch(), nullptr);
  engine_runtime::beginReceivedBatch();
  ASSERT_NE(currentReceivedBatch(), nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(recvSwitchFromSettings(currentReceivedBatch()->translateSettings(100, "peer-a", read)));
  }
  EXPECT_EQ(reads, 1);
  on = false;
  // Two new keys, two fresh reads: the conversation id and the conversation type both belong to
  // the key. The line after them asks for the first key again and still gets true, although the
  // switch is off by now. That makes 1 + 2 = 3 reads.
  EXPECT_FALSE(recvSwitchFromSettings(currentReceivedBatch()->translateSettings(100, "peer-b", read)));
  EXPECT_FALSE(recvSwitchFromSettings(currentReceivedBatch()->translateSettings(200, "peer-a", read)));
  EXPECT_TRUE(recvSwitchFromSettings(currentReceivedBatch()->translateSettings(100, "peer-a", read)));
  EXPECT_EQ(reads, 3);
  engine_runtime::endReceivedBatch();
  EXPECT_EQ(currentReceivedBatch(), nullptr);

  engine_runtime::beginReceivedBatch();
  // The same key as in the first batch, but what was remembered ended with that batch: a fourth
  // read sees the switch off.
  EXPECT_FALSE(recvSwitchFromSettings(currentReceivedBatch()->translateSettings(100, "peer-a", read)));
  EXPECT_EQ(reads, 4);
  engine_runtime::endReceivedBatch();
}

TEST(RecvTranslateInFlight, OneEntryPerUserAndMessage) {
  // Both parts are trimmed before they are joined, so padded ids cannot open a second entry for
  // the same message.
  EXPECT_EQ(recvTranslateInFlightKey(" u1 ", " m1 "), "u1:m1");
  ASSERT_TRUE(tryBeginRecvTranslate("u1", "m-guard"));
  EXPECT_FALSE(tryBeginRecvTranslate(" u1", "m-guard ")) << "the same key, trimmed";
  EXPECT_TRUE(tryBeginRecvTranslate("u2", "m-guard")) << "another user's copy is its own";
  EXPECT_FALSE(tryBeginRecvTranslate("u1", "  ")) << "a message without id is never entered";
  {
    // Declared outside the inner block so that it outlives `entry`, from which it takes over the
    // duty to end the translation.
    std::optional<RecvTranslateEntry> moved;
    {
      // The entry for "u1" is already in flight from the call above; this object only takes on
      // ending it when it is destroyed.
      RecvTranslateEntry entry("u1", "m-guard");
      moved.emplace(std::move(entry));
    }
    EXPECT_FALSE(tryBeginRecvTranslate("u1", "m-guard")) << "a moved-from entry ends nothing";
  }
  EXPECT_TRUE(tryBeginRecvTranslate("u1", "m-guard")) << "the entry ended with its holder";
  // The guard outlives the objects of this test, so what was begun directly has to be ended by
  // hand.
  endRecvTranslate("u1", "m-guard");
  endRecvTranslate("u2", "m-guard");
}

// Items that wait until released, noting how many run at once and the order they start in.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  // The highest value `running` has reached, which shows a breach of the cap even if it lasted
  // only a moment.
  int most = 0;
  int finished = 0;
  std::vector<int> started;

  // Counts itself in, then blocks until the gate opens. The wait releases the mutex, so further
  // items can enter and be counted while this one is held.
  void Run(int i) {
    std::unique_lock lock(mu);
    started.push_back(i);
    most = std::max(most, ++running);
    // Wakes WaitUntil, which watches these counters under the same condition variable.
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --running;
    ++finished;
    cv.notify_all();
  }
  // The condition is tested with the mutex held, so it may read the counters directly but must not
  // lock again. After 20 seconds it gives up and returns false, so a stuck queue fails the test
  // instead of hanging it.
  template <class P>
  bool WaitUntil(P done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return done(); });
  }
};

TEST(OrderedCapQueue, RunsInArrivalOrderWithACapAndNoTaskPerWaitingItem) {
  executor::Executor exec;
  // Counts the tasks the queue asks for, as opposed to the items it is given.
  std::atomic<int> tasks{0};
  OrderedCapQueue q(4, [&](std::function<void()> task) {
    ++tasks;
    return exec.Go(std::move(task));
  });
  Gate gate;
  constexpr int kItems = 50;
  // Push must not wait for an item to finish: the gate is still shut, and this thread is the one
  // that opens it later.
  for (int i = 0; i < kItems; ++i) q.Push([&gate, i] { gate.Run(i); });
  ASSERT_TRUE(gate.WaitUntil([&] { return gate.running == 4; }));
  EXPECT_EQ(tasks.load(), 4) << "waiting items start no task";
  {
    // Changed under the mutex: otherwise an item that has just found the gate shut, but is not yet
    // asleep, could miss the notification.
    std::lock_guard lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  ASSERT_TRUE(gate.WaitUntil([&] { return gate.finished == kItems; }));
  EXPECT_EQ(gate.most, 4);
  // Counts the items ever pushed, not those still waiting: it is 50 although all have finished.
  EXPECT_EQ(q.queued(), static_cast<uint64_t>(kItems));
  // The first four held their tasks until the gate opened: nothing later started before them.
  std::vector<int> first(gate.started.begin(), gate.started.begin() + 4);
  // The first four run at the same time on separate threads, so their order among themselves is
  // open; only the set of them is certain.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3}));

  // A later push starts a task again once the queue went idle.
  std::atomic<bool> ran{false};
  q.Push([&] { ran = true; });
  // Waiting for `ran` alone would not do: the task may still be on its way out of the queue. Once
  // all workers are idle, nothing uses the queue or the locals any more.
  ASSERT_TRUE(exec.WaitFor([&](const executor::Stats& s) { return ran.load() && s.idle == s.alive; },
                           std::chrono::seconds(20)));
}

// When no task can be started, Push runs the item itself before it returns, so the item is not
// lost. The plain vector needs no lock, as both items run on this thread one after the other.
TEST(OrderedCapQueue, WithoutAnyTaskTheItemRunsOnTheCallingThread) {
  OrderedCapQueue q(2, [](std::function<void()>) { return errs::New("no thread"); });
  std::vector<int> ran;
  q.Push([&] { ran.push_back(1); });
  q.Push([&] { ran.push_back(2); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace pc::api_impl::msg_recv_translate
