// The resident memory of one idle signed-in instance: read from /proc/self/status before
// InitAppCfg (the development node running, the library loaded), after the start-up (InitAppCfg,
// InitSdk, SetListener), and once the instance is signed in, connected and has been idle for a
// while. The node lives in this process too; it is started before the first figure, so its own
// memory is in every figure and its connection buffers in the last.
//
// Own flag (before Google Benchmark's): --idle_seconds=S (10), how long the instance idles.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "common/bench_host.h"

namespace {

int g_idleSeconds = 10;
bool g_failed = false;

struct Figures {
  int64_t beforeInit = -1;
  int64_t afterStartUp = -1;
  int64_t idleSignedIn = -1;
} g_kib;

void BM_IdleSignedInMemory(benchmark::State& state) {
  for (auto _ : state) {
    pc_bench::BenchHost host;
    const auto fail = [&](const std::string& why) {
      g_failed = true;
      state.SkipWithError(why.c_str());
    };
    if (auto e = host.Prepare(); !e.empty()) return fail(e);
    g_kib.beforeInit = pc_bench::ResidentKiB();
    if (auto e = host.StartUp(); !e.empty()) return fail(e);
    g_kib.afterStartUp = pc_bench::ResidentKiB();
    if (auto e = host.SignIn("acc-idle"); !e.empty()) return fail(e);
    // Idleness is the thing measured: nothing to wait for but time.
    std::this_thread::sleep_for(std::chrono::seconds(g_idleSeconds));
    g_kib.idleSignedIn = pc_bench::ResidentKiB();
    state.counters["before_init_KiB"] = static_cast<double>(g_kib.beforeInit);
    state.counters["after_startup_KiB"] = static_cast<double>(g_kib.afterStartUp);
    state.counters["idle_signed_in_KiB"] = static_cast<double>(g_kib.idleSignedIn);
  }
}
BENCHMARK(BM_IdleSignedInMemory)->Iterations(1)->Unit(benchmark::kSecond);

double MiB(int64_t kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    static constexpr const char* kFlag = "--idle_seconds=";
    if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0) {
      g_idleSeconds = std::atoi(argv[i] + std::strlen(kFlag));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (g_idleSeconds < 0) {
    std::fprintf(stderr, "--idle_seconds takes a number of 0 or more\n");
    return 1;
  }
  if (!pc_bench::RunBenchmarksReportingToStandardError(&argc, argv)) return 1;
  if (g_kib.idleSignedIn >= 0) {
    std::fprintf(stderr, "\nresident memory (VmRSS), idle %d s\n", g_idleSeconds);
    std::fprintf(stderr, "%-28s %10.1f MiB\n", "before InitAppCfg", MiB(g_kib.beforeInit));
    std::fprintf(stderr, "%-28s %10.1f MiB  (+%.1f)\n", "after start-up", MiB(g_kib.afterStartUp),
                MiB(g_kib.afterStartUp - g_kib.beforeInit));
    std::fprintf(stderr, "%-28s %10.1f MiB  (+%.1f)\n", "idle signed-in instance", MiB(g_kib.idleSignedIn),
                MiB(g_kib.idleSignedIn - g_kib.afterStartUp));
    std::fprintf(stderr, "%-28s %10.1f MiB\n", "instance in all", MiB(g_kib.idleSignedIn - g_kib.beforeInit));
  }
  return g_failed ? 1 : 0;
}
