// Engine lines from a braced list read in place (`KVArgs`) against the same list made into JSON
// values (`KV`): every kind of value and key, duplicates, built-in names, odd lists, context fields,
// errors and the engine's level numbers must give the very same bytes; and a line of texts and
// numbers under a context costs no allocation once its thread's buffers have grown.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "vylog/hooks.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace {

// Counts the allocations of a thread while it asks for it.
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;

void* CountedAlloc(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace pc::vylog {
namespace {

namespace fs = std::filesystem;

const TimePoint kAt = TimePoint(std::chrono::milliseconds(1718000000120));
const auto* const kCtx = reinterpret_cast<const ccontext::Context*>(&kAt);  // opaque to the logger

class KVArgsLines : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock([] { return kAt; });
    hook_ = std::make_shared<MemoryHook>();
    Init(Level::Trace, "ParlovaCore", nullptr, {hook_});
    SetContextFieldsWriter([](const ccontext::Context* ctx, ContextFieldsOut& out) {
      if (ctx != kCtx) return;
      out.Text("aid", "user-1");
      out.Text("tid", "op-1718000000000-42-from-the-context");
    });
  }
  void TearDown() override {
    SetContextFieldsWriter(nullptr);
    SetClock(nullptr);
    ResetToDefault();
  }

  // The lines `write` adds.
  template <class F>
  std::vector<std::string> Lines(F write) {
    const size_t before = hook_->Lines().size();
    write();
    const auto all = hook_->Lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  // One list in both forms, at every call that takes a list.
  template <class... A>
  void ExpectSameLines(const char* name, const A&... a) {
    const errs::Error err = errs::New("bad thing", {"k", "v"});
    auto inPlace = Lines([&] {
      Log(nullptr, Level::Info, "plain", nullptr, KVArgs{a...});
      Log(kCtx, Level::Debug, "with context", nullptr, KVArgs{a...});
      Warn(kCtx, "with error", err, KVArgs{a...});
      Error(nullptr, "error", err, KVArgs{a...});
      SDKLog(kCtx, 3, "dir/file.cpp", 12, "sdk warn", err, KVArgs{a...});
      SDKLog(nullptr, 6, "file.cpp", 13, "sdk trace", err, KVArgs{a...});
    });
    auto asJson = Lines([&] {
      Log(nullptr, Level::Info, "plain", nullptr, KV{a...});
      Log(kCtx, Level::Debug, "with context", nullptr, KV{a...});
      Warn(kCtx, "with error", err, KV{a...});
      Error(nullptr, "error", err, KV{a...});
      SDKLog(kCtx, 3, "dir/file.cpp", 12, "sdk warn", err, KV{a...});
      SDKLog(nullptr, 6, "file.cpp", 13, "sdk trace", err, KV{a...});
    });
    EXPECT_EQ(inPlace, asJson) << name;
    EXPECT_EQ(inPlace.size(), 6u) << name;
  }

  std::shared_ptr<MemoryHook> hook_;
};

TEST_F(KVArgsLines, EachListWritesTheSameBytesInEitherForm) {
  const std::string owned = "owned \"text\" <b>&amp; \xe2\x80\xa8 \xff \x01\n";
  const std::string_view view = "a view of https://h/o?sig=S1&exp=2";
  const nlohmann::json array = nlohmann::json::array({1, "two", nlohmann::json::array(), nullptr});
  const nlohmann::json object = {{"z", 1}, {"a", {{"x", "https://h/a?token=T"}}}};
  ExpectSameLines("empty");
  ExpectSameLines("texts", "s", "text", "owned", owned, "view", view, "empty", "", "esc", "tab\there");
  ExpectSameLines("signed", "i", -42, "l", std::numeric_limits<int64_t>::min(), "s", short{-7}, "ll", 1LL << 40);
  ExpectSameLines("unsigned", "u", 7u, "max", std::numeric_limits<uint64_t>::max(), "us", static_cast<unsigned short>(9));
  ExpectSameLines("floating", "d", 1.5, "big", 1e21, "small", 0.1, "f", 0.1f, "neg0", -0.0, "ld", 2.5L);
  ExpectSameLines("truth and null", "t", true, "f", false, "n", nullptr);
  ExpectSameLines("json values", "arr", array, "obj", object, "js", nlohmann::json("j"), "jn", nlohmann::json(3));
  ExpectSameLines("keys that are no text", 5, "five", true, "t", 2.5, "x", -3, "neg", 7u, "u", nullptr, "nul", object,
                  "obj");
  ExpectSameLines("the last of equal keys", "k", 1, "k", "second", "tid", "op-pair", "aid", "pair-user");
  ExpectSameLines("built-in and caller names", "msg", "m2", "time", "t2", "lvl", "l2", "lgr", "mine", "error",
                  "replaced", "native_caller", "mine too");
  ExpectSameLines("an odd element", "a", 1, "dangling");
  ExpectSameLines("only an odd element", "dangling");
  ExpectSameLines("keys around the built-ins", "A", 1, "lgs", 2, "lz", 3, "mod", 4, "tie", 5, "~", 6, "\xc3\xa9", 7);
}

// A failing context writer costs the line its context only, whatever it wrote before it failed.
TEST_F(KVArgsLines, AFailingContextWriterLeavesOnlyThePairs) {
  SetContextFieldsWriter([](const ccontext::Context*, ContextFieldsOut& out) {
    out.Text("aid", "half written");
    throw std::runtime_error("extractor failed");
  });
  auto lines = Lines([] { Info(kCtx, "m", {"k", 1}); });
  ASSERT_EQ(lines.size(), 1u);
  const auto line = nlohmann::json::parse(lines[0]);
  EXPECT_FALSE(line.contains("aid")) << lines[0];
  EXPECT_EQ(line["k"], 1);
  // The map form of the same context goes the same way.
  EXPECT_TRUE(ContextFields(kCtx).empty());
}

// Threads that keep writing lines while the writer is replaced: each line takes the writer that
// was installed before it started.
TEST_F(KVArgsLines, EachLineTakesTheContextWriterInstalledBeforeItStarted) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::mutex mu;
  std::condition_variable changed;
  int round = 0;
  int written = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 1; r <= kRounds; ++r) {
        {
          std::unique_lock lock(mu);
          changed.wait(lock, [&] { return round >= r; });
        }
        Info(kCtx, "round", {"round", r, "thread", t});
        std::lock_guard lock(mu);
        ++written;
        changed.notify_all();
      }
    });
  }
  for (int r = 1; r <= kRounds; ++r) {
    SetContextFieldsWriter([aid = "user-" + std::to_string(r)](const ccontext::Context*, ContextFieldsOut& out) {
      out.Text("aid", aid);
    });
    std::unique_lock lock(mu);
    round = r;
    changed.notify_all();
    changed.wait(lock, [&] { return written == r * kThreads; });
  }
  for (auto& t : threads) t.join();
  const auto lines = hook_->Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRounds));
  for (const auto& text : lines) {
    const auto line = nlohmann::json::parse(text);
    EXPECT_EQ(line["aid"], "user-" + std::to_string(line["round"].get<int>())) << text;
  }
}

// The product's sinks (a console stream and the hourly file), a context with an identifier longer
// than a short text, pairs of texts and numbers: after the first lines nothing is allocated.
TEST_F(KVArgsLines, ALineOfTextsAndNumbersUnderAContextAllocatesNothing) {
  const fs::path dir = fs::temp_directory_path() / ("pc_kv_args_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto file = NewFileRotateHook(dir.string(), std::chrono::hours(0), std::chrono::hours(0), "", "", {});
  ASSERT_TRUE(file.has_value());
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  Init(Level::Trace, "ParlovaCore", nullptr, {std::make_shared<ConsoleHook>(devNull), *file});
  const std::string clientMsgId = "cli-push-1718000000-42-longer-than-short";
  auto line = [&](int64_t seq) {
    Debug(kCtx, "parse message ", {"clientMsgID", clientMsgId, "seq", seq, "ok", true, "ratio", 0.5, "n", 3u});
  };
  for (int64_t i = 0; i < 8; ++i) line(i);
  t_allocations = 0;
  t_counting = true;
  for (int64_t i = 0; i < 100; ++i) line(i);
  t_counting = false;
  EXPECT_EQ(t_allocations, 0u);
  ResetToDefault();
  ::close(devNull);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pc::vylog
