// Host calls through the boundary: a synchronous export and an asynchronous one whose operation
// answers at once, from 1 and 8 host threads, with the call log as shipped (JSON lines with the
// application keys, written to the hourly files by the log worker) at three settings:
//   log:0  logging off (the meta's negative level): the floor, the call without any log work
//   log:1  info: the call records (debug) are not written
//   log:2  default, every level written, as the library configures itself
// The entry points are called directly, as the host does after dlsym. At log:2 the records are made
// on the log worker; "worker_us" is the time per call the worker still needed after a burst of calls.
// BM_AsyncExportCpu counts the processor time of the whole process, the log worker's included.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "ParlovaCore.h"
#include "common/floor_report.h"
#include "export/api_model/deal_rlt_callback.h"
#include "export/api_model/default_core.h"
#include "export/pc_impl/active_core.h"
#include "vylog/biz/biz.h"
#include "vylog/hooks.h"
#include "vylog/vylog.h"

namespace {

namespace fs = std::filesystem;

class TrivialCore final : public pc::api_intf::DefaultCore {
 public:
  void MsgSend(const std::string&, const std::string& opId, pc::api_intf::RltCallbackPtr callback) override {
    pc::api_model::DealRltCallback(opId, callback, std::string("ok"), nullptr);
  }
  std::string MsgCreateTextSync(const std::string&, const std::string&) override { return "{\"ok\":true}"; }
};

pc::pc_impl::ActiveCore Active() {
  static auto core = std::make_shared<TrivialCore>();
  return {core, "0xbe7c4"};
}

const char* kCtx = R"({"corePtr":"0xbe7c4","tId":"bench"})";
const char* kParams = R"({"convId":"c1","text":"hello","password":"x"})";

void Drop(void*, char* text) { std::free(text); }

fs::path LogDir() { return fs::temp_directory_path() / ("pc_export_bench_" + std::to_string(::getpid())); }

pc::biz::AppMeta Meta(int32_t logLevel) {
  pc::biz::AppMeta m;
  m.DeviceId = "dev-1";
  m.Platform = "macOS";
  m.AppVersion = "3.8.0";
  m.SdkVersion = "bench";
  m.Language = "en-US";
  m.NetStatus = "1";
  m.ProductId = "prd";
  m.LogLevel = logLevel;
  return m;
}

// log:0 off, log:1 info, log:2 every level; the hourly file hook of the shipped configuration.
void Setup(const benchmark::State& state) {
  pc::pc_impl::SetActiveCoreSource(&Active);
  const int64_t setting = state.range(0);
  std::error_code ec;
  fs::remove_all(LogDir(), ec);
  auto hook = pc::vylog::NewFileRotateHook(LogDir().string(), std::chrono::hours(0), std::chrono::hours(0),
                                           (LogDir() / "main.log").string(), "", {});
  if (!hook) std::abort();
  pc::vylog::Init(setting == 1 ? pc::vylog::Level::Info : pc::vylog::Level::Trace, "ParlovaCore", nullptr, {*hook});
  pc::biz::SetAppMeta(Meta(setting == 0 ? -1 : 6));
}

void Teardown(const benchmark::State&) {
  pc::biz::Flush();
  pc::vylog::ResetToDefault();
  pc::biz::ClearAppMeta();
  std::error_code ec;
  fs::remove_all(LogDir(), ec);
}

// Calls as a host makes them, a burst at a time: the log worker writes out what a burst left (outside
// the timing) before the next burst, so its backlog never grows without bound. "worker_us" is that
// wait per call: the worker's cost the calls did not see.
constexpr int64_t kBurst = 256;

template <class Call>
void RunCalls(benchmark::State& state, Call call) {
  double drained_us = 0;
  int64_t in_burst = 0;
  for (auto _ : state) {
    call();
    if (++in_burst == kBurst) {
      in_burst = 0;
      state.PauseTiming();
      const auto t0 = std::chrono::steady_clock::now();
      pc::biz::Flush();
      drained_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      state.ResumeTiming();
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  pc::biz::Flush();
  drained_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  state.counters["worker_us"] =
      benchmark::Counter(drained_us / static_cast<double>(state.iterations()), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}

void BM_SyncExport(benchmark::State& state) {
  RunCalls(state, [] {
    char* out = MsgCreateTextSync(kParams, kCtx);
    benchmark::DoNotOptimize(out);
    std::free(out);
  });
}
BENCHMARK(BM_SyncExport)
    ->ArgName("log")
    ->DenseRange(0, 2)
    ->Setup(Setup)
    ->Teardown(Teardown)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_AsyncExport(benchmark::State& state) {
  RunCalls(state, [] {
    char* out = MsgSend(kParams, kCtx, &Drop, nullptr);
    benchmark::DoNotOptimize(out);
    std::free(out);
  });
}
BENCHMARK(BM_AsyncExport)
    ->ArgName("log")
    ->DenseRange(0, 2)
    ->Setup(Setup)
    ->Teardown(Teardown)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The same calls in processor time of the whole process, with the log worker's draining timed: what
// the calls cost the machine, the log lines made and written included.
void BM_AsyncExportCpu(benchmark::State& state) {
  int64_t in_burst = 0;
  for (auto _ : state) {
    char* out = MsgSend(kParams, kCtx, &Drop, nullptr);
    benchmark::DoNotOptimize(out);
    std::free(out);
    if (++in_burst == kBurst) {
      in_burst = 0;
      pc::biz::Flush();
    }
  }
  pc::biz::Flush();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AsyncExportCpu)
    ->ArgName("log")
    ->DenseRange(0, 2)
    ->Setup(Setup)
    ->Teardown(Teardown)
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string one = "/real_time/threads:1";
  return pc_bench::RunWithFloors(argc, argv,
                                 {
                                     {"sync, info / off", "BM_SyncExport/log:1" + one, "BM_SyncExport/log:0" + one},
                                     {"async, info / off", "BM_AsyncExport/log:1" + one, "BM_AsyncExport/log:0" + one},
                                     {"sync, default / off", "BM_SyncExport/log:2" + one, "BM_SyncExport/log:0" + one},
                                     {"async, default / off", "BM_AsyncExport/log:2" + one,
                                      "BM_AsyncExport/log:0" + one},
                                     {"async, default / off, cpu", "BM_AsyncExportCpu/log:2/process_time",
                                      "BM_AsyncExportCpu/log:0/process_time"},
                                 });
}
