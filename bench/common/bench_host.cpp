/*
 * Drives the core library as a host application would, against a node running in the same process,
 * and gathers the figures the benchmarks report. Prepare, StartUp and SignIn run in that order:
 * the first starts the node and loads the library, the second obtains the core pointer that later
 * calls carry in their context, the third waits for the connection. Listener envelopes arrive in
 * EventCounter, whose counters share one mutex and wake the waiters. Free functions read thread
 * processor time and resident memory from /proc.
 */
#include "common/bench_host.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "compat/kv/kv.h"
#include "compat/platform/env.h"
#include "compat/session/node_records.h"
#include "pkg/kvstore/store.h"

namespace pc_bench {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kEnvType = 3;  // "dev"
constexpr const char* kNodeId = "n1";
constexpr auto kConnectLimit = std::chrono::seconds(30);

using ListenerFn = char* (*)(const char*, const char*, void (*)(void*, char*), void*);

// The event name of a listener envelope: its "message" member. Envelopes start with the code and
// the string code, so the first "message" key is the envelope's own.
std::string EventName(const char* text) {
  // A plain text search spares the callback a JSON parse: ..."message":"OnX"... gives OnX. The
  // match is exact, so a space after the colon gives an empty name, under which the envelope is
  // still counted.
  static constexpr std::string_view kKey = "\"message\":\"";
  std::string_view t(text);
  const auto at = t.find(kKey);
  if (at == std::string_view::npos) return {};
  const auto from = at + kKey.size();
  const auto end = t.find('"', from);
  return end == std::string_view::npos ? std::string() : std::string(t.substr(from, end - from));
}

}  // namespace

// Owns `text`: the name is copied out and the length taken before the free, since neither can be
// read afterwards.
void EventCounter::Callback(void* extra, char* text) {
  if (text == nullptr) return;
  std::string name = EventName(text);
  const size_t bytes = std::strlen(text);
  std::free(text);
  if (extra != nullptr) static_cast<EventCounter*>(extra)->Note(std::move(name), bytes);
}

void EventCounter::Note(std::string name, size_t bytes) {
  // Taken before the lock, so waiting for the mutex does not delay the recorded arrival.
  const auto now = Clock::now();
  {
    std::lock_guard lock(mu_);
    // Must come before the next statement, which moves `name` away. An empty timed_ means no times
    // are kept.
    if (!timed_.empty() && name == timed_) times_.push_back(now);
    // The first delivery of a name creates its pair as {0, 0}, so the increments need no special
    // case.
    auto& [n, total] = counts_[std::move(name)];
    ++n;
    total += bytes;
  }
  // Wakes every waiter, because threads may be waiting for different names; each rechecks its own
  // count.
  cv_.notify_all();
}

size_t EventCounter::Count(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second.first;
}

size_t EventCounter::Bytes(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second.second;
}

// Counts run from the host's construction, not from this call: after 1000 deliveries, waiting for
// 1000 more means passing 2000. A count already reached returns at once.
bool EventCounter::WaitFor(const std::string& name, size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    auto it = counts_.find(name);
    return it != counts_.end() && it->second.first >= n;
  });
}

void EventCounter::KeepTimesOf(std::string name) {
  std::lock_guard lock(mu_);
  timed_ = std::move(name);
  times_.clear();
}

std::vector<EventCounter::Clock::time_point> EventCounter::Times() const {
  std::lock_guard lock(mu_);
  return times_;
}

// The process id keeps benchmarks running side by side in separate directories.
BenchHost::BenchHost()
    : base_(fs::temp_directory_path() / ("pc-bench-host-" + std::to_string(::getpid()))) {}

// Logout goes first, while the node can still answer it. The error_code overload keeps a failed
// removal from throwing out of the destructor.
BenchHost::~BenchHost() {
  if (signedIn_) lib_->CallAsync("Logout", "{}", pc::hostsim::Context(corePtr_, "bench-signout").c_str());
  if (node_) node_->Stop();
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

std::string BenchHost::Prepare() {
  node_ = std::make_unique<pc::devnode::DevNode>();
  std::string err;
  if (!node_->Start(&err)) return "the development node does not start: " + err;
  node_->RequireWssToken(true);
  // Clears what an earlier process with the same id may have left.
  fs::remove_all(base_);
  fs::create_directories(base_);

  // What a node search would have stored: the node record with the node's addresses.
  pc::platform::AppEnv env;
  // Directory, machine id, platform and environment type repeat what StartUp passes to InitAppCfg;
  // change them together, or the library may not find this record.
  env.baseDir = base_.string();
  env.machId = "bench-1";
  env.machPlat = "macOS";
  env.appEnvType = kEnvType;
  if (pc::platform::InitAppEnv(&env) != nullptr) return "the node record's environment does not start";
  pc::kv::SetEnvTypeSource([] { return kEnvType; });
  if (pc::kvstore::GenSharedKvStore(pc::platform::GetSharedKvStoreDir()) != nullptr) {
    return "the shared store does not open";
  }
  const pc::session::Json record{{"nodeId", kNodeId},
                                 {"platformApiAddr", node_->platform().url()},
                                 {"imApiAddr", node_->messaging().url()},
                                 {"imWsAddr", node_->wss().url()}};
  const bool saved = pc::session::SaveNode(record) == nullptr;
  // Runs whether or not the save succeeded, and before the library is loaded, so this side no
  // longer holds the store when the library starts.
  pc::kvstore::CloseCurrent();
  if (!saved) return "the node record is not saved";

  lib_ = std::make_unique<pc::hostsim::Library>();
  return {};
}

std::string BenchHost::StartUp() {
  const std::string cfg = nlohmann::json{{"baseDir", base_.string()}, {"machId", "bench-1"}, {"appEnvType", kEnvType},
                                         {"appVer", "1.0"},           {"machPlat", "macOS"},  {"machLocale", "en_US"},
                                         {"productId", "prd"},        {"netStat", 1},         {"appBuildNum", "1"}}
                              .dump();
  if (auto r = lib_->CallText("InitAppCfg", cfg.c_str(), "bench-init"); !r.empty()) return "InitAppCfg: " + r;
  const std::string sdkParams = nlohmann::json{{"loadType", 0}, {"selectNodeId", kNodeId}}.dump();
  // With exceptions off, unparsable text becomes a discarded value, which is no object and so ends
  // in the error below.
  const auto sdk = nlohmann::json::parse(lib_->CallText("InitSdk", sdkParams.c_str(), "bench-init"), nullptr, false);
  corePtr_ = sdk.is_object() ? sdk.value("corePtr", "") : "";
  if (corePtr_.empty()) return "InitSdk gave no core: " + sdk.dump();
  auto setListener = reinterpret_cast<ListenerFn>(lib_->Symbol("SetListener"));
  if (setListener == nullptr) return "the library has no SetListener";
  const std::string ctx = pc::hostsim::Context(corePtr_, "bench-listen");
  // Events reach events_ through this address, so the host object has to stay in place while the
  // library delivers.
  char* answer = setListener("", ctx.c_str(), &EventCounter::Callback, &events_);
  std::free(answer);
  return {};
}

std::string BenchHost::SignIn(const std::string& accountId) {
  node_->auth().ScriptLogin({pc::devnode::LoginAnswer::Success({{"accountId", accountId}, {"email", "bench@example.com"}},
                                                               std::vector<std::string>{})});
  const std::string ctx = pc::hostsim::Context(corePtr_, "bench-signin");
  auto r = lib_->CallAsync("AuthLoginByPassword",
                           R"({"taskId":"bench-signin","email":"bench@example.com","password":"bench-pw"})", ctx.c_str());
  if (r.envelopes.size() != 1 || r.envelopes.front().code() != 0) {
    return "the sign-in failed: " + (r.envelopes.empty() ? r.returned : r.envelopes.front().text);
  }
  // Set before the wait, so the destructor signs out even when the connection never comes up.
  signedIn_ = true;
  if (!events_.WaitFor("OnConnectionConnected", 1, kConnectLimit)) return "the long connection did not come up";
  return {};
}

// Returns the first match, so it suits a base directory holding one account; the path is empty
// when there is none.
fs::path BenchHost::AccountDatabase() const {
  std::error_code ec;
  for (const auto& f : fs::recursive_directory_iterator(base_, ec)) {
    if (f.path().filename() == "Ombrix_v32.db") return f.path();
  }
  return {};
}

ThreadCpu LibraryThreadsCpu() {
  const auto firstLine = [](const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
  };
  const std::string program = firstLine("/proc/self/comm");
  // Clock ticks per second: at 100, a sum of 250 ticks is 2.5 seconds.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  ThreadCpu out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    if (firstLine(task.path() / "comm") == program) continue;
    // utime and stime are fields 14 and 15; the name (field 2) is in parentheses and may hold spaces.
    const std::string stat = firstLine(task.path() / "stat");
    // The last parenthesis is sought because the name may contain one itself. In "7 (io 1) S 1
    // ..." the text after it starts at S, field 3, hence the loop's start.
    const auto close = stat.rfind(')');
    // A thread that ended since the listing leaves an empty line and is skipped here; the length
    // test keeps substr from throwing.
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    out[std::strtol(task.path().filename().c_str(), nullptr, 10)] = static_cast<double>(utime + stime) / tick;
  }
  return out;
}

// A thread absent from `before` counts in full: {10: 1.0} then {10: 1.5, 11: 0.25} gives 0.75.
double LibraryCpuSecondsSince(const ThreadCpu& before) {
  double total = 0;
  for (const auto& [tid, now] : LibraryThreadsCpu()) {
    auto it = before.find(tid);
    total += now - (it == before.end() ? 0.0 : it->second);
  }
  return total;
}

int64_t ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Tests for a prefix only; strtoll then skips the blanks and stops at the unit, so "VmRSS:
    // 20480 kB" gives 20480.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

pc::hostsim::CallResult BenchHost::Call(const std::string& name, const std::string& params,
                                        const std::string& tId) const {
  return lib_->CallAsync(name, params.c_str(), pc::hostsim::Context(corePtr_, tId).c_str());
}

namespace {

// The host callback of CallForText: keeps the delivered text and frees it.
void KeepText(void* extra, char* text) {
  if (text == nullptr) return;
  if (extra != nullptr) static_cast<std::string*>(extra)->assign(text);
  std::free(text);
}

}  // namespace

std::string BenchHost::CallForText(const std::string& name, const std::string& params, const std::string& tId) const {
  using AsyncFn = char* (*)(const char*, const char*, void (*)(void*, char*), void*);
  auto fn = reinterpret_cast<AsyncFn>(lib_->Symbol(name));
  if (fn == nullptr) return {};
  std::string envelope;
  // `envelope` lives on this stack, so the export must deliver before it returns. Its direct
  // return value is freed unread.
  std::free(fn(params.c_str(), pc::hostsim::Context(corePtr_, tId).c_str(), &KeepText, &envelope));
  return envelope;
}

// Callers strip their own flags first, since whatever Initialize leaves over is rejected. True
// means the benchmarks ran, not that each succeeded.
bool RunBenchmarksReportingToStandardError(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace pc_bench
