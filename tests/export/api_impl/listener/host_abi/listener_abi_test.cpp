// The host listener as a host sees it, through the loaded library: SetListener's answers, event
// envelopes, silence after the active core changes, call guards, and callbacks that call back in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hostsim.h"

namespace pc::hostsim {
namespace {

using ::testing::SizeIs;

// An event sink that can wait for a number of events and, optionally, call back into the library
// from inside the callback.
struct Sink {
  // Guards texts only. reenter is read without it, so a test sets reenter before registering the
  // sink.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> texts;
  std::function<void()> reenter;

  static void Callback(void* extra, char* text) {
    auto* self = static_cast<Sink*>(extra);
    // Runs before mu is taken and before the text is stored. Whatever the re-entrant calls record
    // is therefore complete for each text that a waiter can count, and they never run with mu
    // held.
    if (self->reenter) self->reenter();
    {
      std::lock_guard lock(self->mu);
      self->texts.emplace_back(text);
    }
    // The host owns the text it is handed and releases it with free, once the copy is in texts.
    std::free(text);
    self->cv.notify_all();
  }
  // Waits for at least n events (a deadline only guards against a hang).
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(mu);
    // On timeout the texts gathered so far are returned, and more than n may have come, so callers
    // check the size themselves.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return texts.size() >= n; });
    return texts;
  }
};

class ListenerAbi : public ::testing::Test {
 protected:
  // One library serves the whole suite, so its cores, their signed-in state and the active core
  // carry over from test to test. SetUp therefore makes A active again each time.
  static void SetUpTestSuite() { lib = new Library(PC_LISTENER_TEST_LIBRARY); }
  static void TearDownTestSuite() { delete lib; }
  void SetUp() override { Activate("A"); }

  // A control operation through the active core `which`.
  static std::string Control(const char* which, const std::string& params) {
    return lib->CallSync("MsgCreateTextSync", params.c_str(), Context(ptrs[which]).c_str());
  }
  static void Activate(const char* which) {
    // A call through a stale core pointer is refused, and the caller need not know which core is
    // active, so both known pointers are tried. An answer starting with 0x is the pointer of the
    // core just activated and replaces the entry in ptrs.
    for (const char* candidate : {"A", "B"}) {
      auto text = lib->CallSync("MsgCreateTextSync", (std::string(R"({"activate":")") + which + "\"}").c_str(),
                                Context(ptrs[candidate]).c_str());
      if (text.starts_with("0x")) {
        ptrs[which] = text;
        return;
      }
    }
  }
  std::string SetListener(const char* which, Sink* sink) {
    using Fn = char* (*)(const char*, const char*, void (*)(void*, char*), void*);
    // The cast is unchecked: Fn has to match the exported signature exactly.
    auto fn = reinterpret_cast<Fn>(lib->Symbol("SetListener"));
    char* out = fn("", Context(ptrs[which]).c_str(), &Sink::Callback, sink);
    std::string text(out);
    std::free(out);
    return text;
  }
  // With drain, MsgSend reports success only after the core's queue has run the events raised so
  // far.
  CallResult Emit(const char* which, const char* name, int count, bool drain = false) {
    auto params = nlohmann::json{{"emit", name}, {"count", count}, {"drain", drain}}.dump();
    return lib->CallAsync("MsgSend", params.c_str(), Context(ptrs[which], "t1").c_str());
  }

  static Library* lib;
  // Starting texts only; Activate overwrites an entry with the real pointer of that core.
  static inline std::map<std::string, std::string> ptrs{{"A", "0x10000"}, {"B", "0x10010"}};
};
Library* ListenerAbi::lib = nullptr;

TEST_F(ListenerAbi, SetListenerAnswersAndEventsArriveAsEnvelopes) {
  Sink sink;
  // Activating B first stores its real pointer, and activating A then makes that pointer stale,
  // which the first SetListener below must report.
  Activate("B");
  Activate("A");
  EXPECT_EQ(SetListener("B", &sink), "core ptr stale");
  EXPECT_EQ(SetListener("A", &sink), "connect done");
  EXPECT_EQ(Emit("A", "OnConnectionConnecting", 1).returned, "method run end");
  auto texts = sink.WaitFor(1);
  ASSERT_THAT(texts, SizeIs(1));
  // The payload travels as a string inside the envelope, hence the escaped quotes; the first event
  // of a call has i = 0.
  EXPECT_EQ(texts[0], R"({"code":2,"strCode":"","message":"OnConnectionConnecting","data":"{\"i\":0}"})");
}

TEST_F(ListenerAbi, OrderHoldsUnderLoadAndSwitchingSilencesUntilSetListenerAgain) {
  Sink sink;
  ASSERT_EQ(SetListener("A", &sink), "connect done");
  constexpr int kCount = 300;
  Emit("A", "OnSyncProgressUpdated", kCount);
  auto texts = sink.WaitFor(kCount);
  ASSERT_THAT(texts, SizeIs(kCount));
  // Events are numbered 0 to 299 as they are raised, so position and number must agree throughout.
  for (int i = 0; i < kCount; ++i) {
    auto env = nlohmann::json::parse(texts[i]);
    EXPECT_EQ(nlohmann::json::parse(env["data"].get<std::string>())["i"], i);
  }

  // Another core becomes active: its events stay silent until the host sets the listener again.
  Activate("B");
  // Drained, so these three have passed through B's queue before a listener is set for it.
  Emit("B", "OnConnectionConnecting", 3, true);
  Sink fresh;
  ASSERT_EQ(SetListener("B", &fresh), "connect done");
  Emit("B", "OnConnectionConnecting", 1);
  auto after = fresh.WaitFor(1);
  ASSERT_THAT(after, SizeIs(1));
  // Numbering restarts with each MsgSend, so the new event is 0 as well; the size check above is
  // what rules out the three earlier ones.
  EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(after[0])["data"].get<std::string>())["i"], 0);
  std::lock_guard lock(sink.mu);
  EXPECT_THAT(sink.texts, SizeIs(kCount));
}

TEST_F(ListenerAbi, CallbackThatCallsBackIntoTheLibraryDoesNotDeadlock) {
  Sink sink;
  std::vector<std::string> answers;
  // Adds two answers per event, so the two events below give four.
  sink.reenter = [&] {
    answers.push_back(lib->CallSync("ConvSetActiveSync", "{}", Context(ptrs["A"]).c_str()));
    using Fn = char* (*)(const char*, const char*, void (*)(void*, char*), void*);
    auto fn = reinterpret_cast<Fn>(lib->Symbol("SetListener"));
    char* out = fn("", Context(ptrs["A"]).c_str(), &Sink::Callback, &sink);
    answers.emplace_back(out);
    std::free(out);
  };
  ASSERT_EQ(SetListener("A", &sink), "connect done");
  Emit("A", "OnMessageReceived", 2);
  ASSERT_THAT(sink.WaitFor(2), SizeIs(2));
  std::lock_guard lock(sink.mu);
  ASSERT_THAT(answers, SizeIs(4));
  EXPECT_EQ(answers[0], "ok");
  EXPECT_EQ(answers[1], "connect done");
}

TEST_F(ListenerAbi, GuardsAnswerNotSignedIn) {
  Activate("B");
  // The switch still works on a signed-out core because MsgCreateTextSync has no sign-in guard,
  // which also lets the test sign B in again.
  Control("B", R"({"signedIn":false})");
  auto async = lib->CallAsync("MsgSend", R"({"emit":"OnConnectionConnecting"})", Context(ptrs["B"], "t9").c_str());
  EXPECT_EQ(async.returned, "method run end");
  EXPECT_EQ(async.only().text, R"({"code":50102,"strCode":"err_not_logged_in","message":"Not signed in","data":""})");
  EXPECT_EQ(lib->CallSync("ConvSetActiveSync", "{}", Context(ptrs["B"]).c_str()), R"({"error":"Not signed in"})");
  // B outlives this test, so it must not stay signed out for the tests that follow.
  Control("B", R"({"signedIn":true})");
  EXPECT_EQ(lib->CallSync("ConvSetActiveSync", "{}", Context(ptrs["B"]).c_str()), "ok");
}

}  // namespace
}  // namespace pc::hostsim
