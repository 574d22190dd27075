// Host calls answered at once must not start a thread each: the library's short tasks run on
// threads it keeps.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "hostsim.h"

namespace {

std::atomic<int> g_threadsCreated{0};

}  // namespace

// Every thread of the process, the loaded library's included, starts here first.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  g_threadsCreated.fetch_add(1);
  return next(thread, attr, start, arg);
}

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Follows the current log file (through its "main.log" link) as lines are appended.
class LogTail {
 public:
  explicit LogTail(fs::path link) : link_(std::move(link)) {}

  // Waits, with a generous limit, until `count` more lines holding `needle` have been written.
  bool WaitFor(const std::string& needle, int count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      Read();
      for (size_t at; count > 0 && (at = pending_.find(needle)) != std::string::npos; --count) {
        pending_.erase(0, at + needle.size());
      }
      if (count == 0) return true;
      if (pending_.size() > needle.size()) pending_.erase(0, pending_.size() - needle.size());
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50us);
    }
  }

 private:
  void Read() {
    std::error_code ec;
    const fs::path target = fs::canonical(link_, ec);
    if (ec) return;
    if (target != file_) {
      if (!file_.empty()) ReadRest();  // lines written to the previous hour's file
      file_ = target;
      offset_ = 0;
    }
    ReadRest();
  }
  void ReadRest() {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    pending_ += chunk;
  }

  fs::path link_, file_;
  size_t offset_ = 0;
  std::string pending_;
};

TEST(HostCalls, FiveThousandCallsAnsweredAtOnceStartOnlyAFewThreads) {
  // The counter sees the threads of this program too.
  const int seen = g_threadsCreated.load();
  std::thread([] {}).join();
  ASSERT_EQ(g_threadsCreated.load(), seen + 1);

  const fs::path base = fs::temp_directory_path() / ("pc-threads-abi-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  Library lib;
  const std::string cfg = nlohmann::json{{"baseDir", base.string()}, {"machId", "dev-1"}, {"appEnvType", 3},
                                         {"appVer", "1.0"},          {"machPlat", "macOS"}, {"machLocale", "en_US"},
                                         {"productId", "prd"},       {"netStat", 1},        {"appBuildNum", "1"}}
                              .dump();
  ASSERT_EQ(lib.CallText("InitAppCfg", cfg.c_str(), "t-init"), "");
  auto sdk = nlohmann::json::parse(lib.CallText("InitSdk", R"({"loadType":0})", "t-init"));
  const std::string corePtr = sdk.value("corePtr", "");

  // Every call is answered before it returns and logged (the configured level writes its request
  // and its answer); the next call comes once both lines are in the file, as calls from a person
  // would, so the library's log worker has run out of work in between.
  LogTail log(base / "dev" / "app_shared" / "logs" / "main.log");
  constexpr int kCalls = 5000;
  const int before = g_threadsCreated.load();
  for (int i = 0; i < kCalls; ++i) {
    const std::string tid = "tc-" + std::to_string(i);
    auto r = lib.CallAsync("MsgSend", R"({"convId":"c1","text":"hello"})", Context(corePtr, tid).c_str());
    ASSERT_EQ(r.returned, "method run end");
    ASSERT_EQ(r.envelopes.size(), 1u);
    ASSERT_TRUE(log.WaitFor("\"tid\":\"" + tid + "\"", 2)) << "call " << i << " not logged";
  }
  const int started = g_threadsCreated.load() - before;
  EXPECT_LE(started, 24) << "threads started by " << kCalls << " calls";
  std::printf("threads started by %d calls: %d\n", kCalls, started);

  std::error_code ignored;
  fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace pc::hostsim
