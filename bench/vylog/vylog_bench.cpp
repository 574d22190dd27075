// Lines per second through the file hook, and the payload sanitiser on large bodies.
#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "compat/logutil/sanitize.h"
#include "vylog/hooks.h"
#include "vylog/vylog.h"

namespace {

namespace fs = std::filesystem;

fs::path BenchDir() { return fs::temp_directory_path() / ("vylog_bench_" + std::to_string(::getpid())); }

// Every entry is formatted and written through the process logger to the hourly file.
void BM_FileHookLines(benchmark::State& state) {
  if (state.thread_index() == 0) {
    std::error_code ec;
    fs::remove_all(BenchDir(), ec);
    auto hook = pc::vylog::NewFileRotateHook(BenchDir().string(), std::chrono::hours(0), std::chrono::hours(0),
                                             (BenchDir() / "main.log").string(), "", {});
    if (!hook) {
      state.SkipWithError("cannot open the log directory");
      return;
    }
    pc::vylog::Init(pc::vylog::Level::Trace, "ParlovaCore", nullptr, {*hook});
  }
  int64_t i = 0;
  for (auto _ : state) {
    pc::vylog::Info(nullptr, "message sent", {"tid", "op-123456", "conv", "group_42", "seq", ++i, "ok", true});
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    pc::vylog::ResetToDefault();
    std::error_code ec;
    fs::remove_all(BenchDir(), ec);
  }
}
BENCHMARK(BM_FileHookLines)->Threads(1)->Threads(4);

std::string MakePayload(size_t bytes) {
  std::string out = "{\"items\":[";
  for (int i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    out += "{\"id\":" + std::to_string(i) + ",\"token\":\"abcdef0123456789\",\"text\":\"hello <world> & more\","
           "\"nested\":{\"password\":\"pw\",\"n\":[1,2,3]}}";
  }
  out += "]}";
  return out;
}

void BM_SanitizePayload(benchmark::State& state) {
  const std::string payload = MakePayload(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pc::logutil::SanitizePayload(payload));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_SanitizePayload)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
