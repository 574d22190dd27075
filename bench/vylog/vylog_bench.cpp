// The cost of one log line through the process logger to its two sinks as the product sets them
// (the hourly file and a console stream, here on /dev/null), beside its floor: the same fields
// formatted into a reused buffer and written with one write per sink on the calling thread. Two
// kinds of line, as the inbound road writes them: an instance (business) line, which carries the
// account and application keys and is written by the log worker, and an engine line with its
// context and pairs. One iteration is one line; every 256 lines the run waits for the worker, so
// the time, the processor time of the whole process, covers the worker's formatting and writes
// too. Before the runs the program checks that each floor writes the very bytes the logger writes.
// Argument 1 sends both sinks to /dev/null: the writes then cost little and vary less, which shows
// the machinery (project minus floor) on a busy machine; argument 0 is the product's setup.
//
// Also the payload sanitiser on large bodies.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/floor_report.h"
#include "compat/logutil/sanitize.h"
#include "tools/jsonx/writer.h"
#include "vylog/biz/biz.h"
#include "vylog/hooks.h"
#include "vylog/vylog.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 256;

fs::path BenchDir() { return fs::temp_directory_path() / ("vylog_bench_" + std::to_string(::getpid())); }

// The console sink of both the logger and the floors: standard output is the benchmark's own.
int NullFd() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void WriteAll(int fd, std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

pc::biz::AppMeta Meta() {
  pc::biz::AppMeta m;
  m.DeviceId = "7f3c2a9e-41b5-4c1e-9d0a-bench0device";
  m.Platform = "macOS";
  m.AppVersion = "3.8.0";
  m.SdkVersion = "1.0.0";
  m.CoreVersion = "1.0.0";
  m.SystemVersion = "14.1";
  m.LogLevel = 6;
  m.Mt = "desktop";
  m.Arch = "arm64";
  m.DeviceName = "bench-mac";
  m.DeviceModel = "Mac14,2";
  m.Language = "en_US";
  m.NetStatus = "1";
  m.ProductId = "prd";
  return m;
}

const pc::biz::LogAccountEnv kEnv{"acc-bench", "10001", "Bench", "n1", "0x7f00beef"};
constexpr std::string_view kTid = "op-1718000000000-42";
// An instance line's module as its call site names it, and the listener line of every event.
constexpr std::string_view kModule = "api_impl.listener.logListenerEmit listener/emit_log.cpp:15";
constexpr std::string_view kFormat = "%s phase=%s queue=%s event=%s payloadBytes=%v costMs=%v";

void BizLine(int64_t payloadBytes) {
  pc::biz::DebugfWithEnv(&kEnv, "0", kTid, kModule, kFormat, "listener-emit", "run", "instance", "OnMessageReceived",
                         payloadBytes, int64_t{0});
}

// A stand-in for a task context: the extractor below gives the fields a signed-in task has.
const auto* const kContext = reinterpret_cast<const pc::ccontext::Context*>(&kEnv);

void EngineLine(int64_t seq) {
  pc::vylog::Debug(kContext, "parse message ", {"clientMsgID", "cli-push-1718000000-42", "seq", seq});
}

// ---- the floors: the same bytes, formatted by hand ----

void AppendTime(std::string& out, pc::vylog::TimePoint time) {
  using namespace std::chrono;
  const auto local = time_point_cast<milliseconds>(time) + pc::vylog::kLogZoneOffset;
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{local - day};
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                 hms.minutes().count(), hms.seconds().count());
  if (auto ms = hms.subseconds().count()) {
    char frac[4];
    fmt::format_to(frac, "{:03}", ms);
    size_t n = 3;
    while (frac[n - 1] == '0') --n;
    out += '.';
    out.append(frac, n);
  }
  out += "+08:00";
}

void Key(std::string& out, std::string_view key) {
  out += out.size() > 1 ? ",\"" : "\"";
  out += key;
  out += "\":";
}

void Text(std::string& out, std::string_view key, std::string_view value) {
  Key(out, key);
  out += '"';
  pc::jsonx::Writer::Escape(out, value);
  out += '"';
}

struct FloorFile {
  int fd = -1;
  std::string line;
  std::string msg;
  explicit FloorFile(const fs::path& path, bool nullSinks = false)
      : fd(nullSinks ? ::dup(NullFd()) : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {
    line.reserve(1024);
    msg.reserve(256);
  }
  ~FloorFile() {
    if (fd >= 0) ::close(fd);
  }
  void Write() const {
    WriteAll(NullFd(), line);
    WriteAll(fd, line);
  }
};

void BizFloorLine(FloorFile& f, const pc::biz::AppMeta& m, int64_t payloadBytes) {
  // The module's first piece is the module; the later pieces go in front of the message.
  std::string_view head = kModule.substr(0, kModule.find(' '));
  const std::string_view module = head.substr(0, head.find('.'));
  f.msg.clear();
  for (head.remove_prefix(std::min(head.size(), module.size() + 1)); !head.empty();) {
    const size_t dot = head.find('.');
    f.msg.append(head.substr(0, dot)).append("- ");
    head.remove_prefix(dot == std::string_view::npos ? head.size() : dot + 1);
  }
  fmt::format_to(std::back_inserter(f.msg), "{} phase={} queue={} event={} payloadBytes={} costMs={}", "listener-emit",
                 "run", "instance", "OnMessageReceived", payloadBytes, 0);
  std::string& out = f.line;
  out.clear();
  out += '{';
  Text(out, "aid", kEnv.AccountId);
  Text(out, "apv", m.AppVersion);
  Text(out, "arch", m.Arch);
  Text(out, "did", m.DeviceId);
  Text(out, "dmd", m.DeviceModel);
  Text(out, "dnm", m.DeviceName);
  Text(out, "lgr", "ParlovaCore");
  Text(out, "lng", m.Language);
  Text(out, "lvl", "debug");
  Text(out, "mod", module);
  Text(out, "msg", f.msg);
  Text(out, "mt", m.Mt);
  Text(out, "nst", m.NetStatus);
  Text(out, "osv", m.SystemVersion);
  Text(out, "pdi", m.ProductId);
  Text(out, "pid", m.Platform);
  Text(out, "sdk", m.SdkVersion);
  Text(out, "tid", kTid);
  Key(out, "time");
  out += '"';
  AppendTime(out, pc::vylog::Now());
  out += "\"}\n";
  f.Write();
}

void EngineFloorLine(FloorFile& f, int64_t seq) {
  std::string& out = f.line;
  out.clear();
  out += '{';
  Text(out, "aid", kEnv.AccountId);
  Text(out, "clientMsgID", "cli-push-1718000000-42");
  Text(out, "lgr", "ParlovaCore");
  Text(out, "lvl", "debug");
  Text(out, "msg", "parse message ");
  Key(out, "seq");
  fmt::format_to(std::back_inserter(out), "{}", seq);
  Text(out, "tid", kTid);
  Key(out, "time");
  out += '"';
  AppendTime(out, pc::vylog::Now());
  out += "\"}\n";
  f.Write();
}

// ---- the logger set up as the product sets it: the console and the hourly file ----

struct Logger {
  explicit Logger(benchmark::State* state, bool nullSinks = false) {
    std::error_code ec;
    fs::remove_all(BenchDir(), ec);
    auto hook = pc::vylog::NewFileRotateHook(BenchDir().string(), std::chrono::hours(0), std::chrono::hours(0),
                                             (BenchDir() / "main.log").string(), "", {});
    if (!hook) {
      if (state) state->SkipWithError("cannot open the log directory");
      return;
    }
    pc::vylog::HookPtr file = *hook;
    if (nullSinks) file = std::make_shared<pc::vylog::ConsoleHook>(NullFd());
    pc::vylog::Init(pc::vylog::Level::Trace, "ParlovaCore", nullptr,
                    {std::make_shared<pc::vylog::ConsoleHook>(NullFd()), std::move(file)});
    // As the product installs its context's fields: written into the line's buffers.
    pc::vylog::SetContextFieldsWriter([](const pc::ccontext::Context*, pc::vylog::ContextFieldsOut& out) {
      out.Text("aid", kEnv.AccountId);
      out.Text("tid", kTid);
    });
    pc::biz::SetAppMeta(Meta());
    ok = true;
  }
  ~Logger() {
    pc::biz::Flush();
    pc::vylog::ResetToDefault();
    pc::vylog::SetContextFieldsWriter(nullptr);
    pc::biz::ClearAppMeta();
    std::error_code ec;
    fs::remove_all(BenchDir(), ec);
  }
  static std::string LastLine() {
    std::ifstream in(BenchDir() / "main.log");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last + "\n";
  }
  bool ok = false;
};

template <class F>
void LoggerLines(benchmark::State& state, F line) {
  Logger logger(&state, state.range(0) != 0);
  if (!logger.ok) return;
  int64_t i = 0;
  for (auto _ : state) {
    line(++i);
    if (i % kBatch == 0) pc::biz::Flush();
  }
  pc::biz::Flush();
  state.SetItemsProcessed(i);
}

template <class F>
void FloorLines(benchmark::State& state, F line) {
  std::error_code ec;
  fs::create_directories(BenchDir(), ec);
  const pc::biz::AppMeta meta = Meta();
  {
    FloorFile f(BenchDir() / "floor.log", state.range(0) != 0);
    int64_t i = 0;
    for (auto _ : state) line(f, meta, ++i);
    state.SetItemsProcessed(i);
  }
  fs::remove_all(BenchDir(), ec);
}

void BM_BizLine(benchmark::State& state) { LoggerLines(state, [](int64_t i) { BizLine(800 + i % 64); }); }
BENCHMARK(BM_BizLine)->Arg(0)->Arg(1)->MeasureProcessCPUTime();

void BM_BizLineFloor(benchmark::State& state) {
  FloorLines(state, [](FloorFile& f, const pc::biz::AppMeta& m, int64_t i) { BizFloorLine(f, m, 800 + i % 64); });
}
BENCHMARK(BM_BizLineFloor)->Arg(0)->Arg(1)->MeasureProcessCPUTime();

void BM_EngineLine(benchmark::State& state) { LoggerLines(state, [](int64_t i) { EngineLine(i); }); }
BENCHMARK(BM_EngineLine)->Arg(0)->Arg(1)->MeasureProcessCPUTime();

void BM_EngineLineFloor(benchmark::State& state) {
  FloorLines(state, [](FloorFile& f, const pc::biz::AppMeta&, int64_t i) { EngineFloorLine(f, i); });
}
BENCHMARK(BM_EngineLineFloor)->Arg(0)->Arg(1)->MeasureProcessCPUTime();

// Every entry formatted and written through the process logger from several threads at once.
void BM_FileHookLines(benchmark::State& state) {
  std::optional<Logger> logger;
  if (state.thread_index() == 0) logger.emplace(&state);
  int64_t i = 0;
  for (auto _ : state) {
    pc::vylog::Info(nullptr, "message sent", {"tid", "op-123456", "conv", "group_42", "seq", ++i, "ok", true});
  }
  state.SetItemsProcessed(state.iterations());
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

// Whether each floor writes the bytes the logger writes, at one fixed time.
void CheckFloorsWriteTheSameBytes() {
  pc::vylog::SetClock([] { return pc::vylog::TimePoint(std::chrono::milliseconds(1718000000120)); });
  const pc::biz::AppMeta meta = Meta();
  auto check = [&](const char* name, auto logged, auto floored) {
    std::string project;
    {
      Logger logger(nullptr);
      logged();
      pc::biz::Flush();
      project = Logger::LastLine();
    }
    std::error_code ec;
    fs::create_directories(BenchDir(), ec);
    {
      FloorFile f(BenchDir() / "floor.log");
      floored(f);
    }
    std::ifstream in(BenchDir() / "floor.log");
    std::string floor((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(BenchDir(), ec);
    std::fprintf(stderr, "%s: floor %s the logger's bytes (%zu bytes a line)\n", name,
                 floor == project ? "writes" : "DOES NOT write", project.size());
    if (floor != project) std::fprintf(stderr, "  logger: %s  floor:  %s", project.c_str(), floor.c_str());
  };
  check("business line", [] { BizLine(812); }, [&](FloorFile& f) { BizFloorLine(f, meta, 812); });
  check("engine line", [] { EngineLine(7); }, [&](FloorFile& f) { EngineFloorLine(f, 7); });
  pc::vylog::SetClock(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  CheckFloorsWriteTheSameBytes();
  return pc_bench::RunWithFloors(argc, argv,
                                 {{"business line", "BM_BizLine/0/process_time", "BM_BizLineFloor/0/process_time"},
                                  {"engine line", "BM_EngineLine/0/process_time", "BM_EngineLineFloor/0/process_time"},
                                  {"business line, null sinks", "BM_BizLine/1/process_time", "BM_BizLineFloor/1/process_time"},
                                  {"engine line, null sinks", "BM_EngineLine/1/process_time",
                                   "BM_EngineLineFloor/1/process_time"}});
}
