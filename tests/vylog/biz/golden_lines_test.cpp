// The bytes of every kind of log line, against a recorded copy: business lines of every level and
// form with and without the application keys, engine lines with values of every JSON kind, escapes
// and fields named like the built-in keys, in the JSON and in the text form, and lines whose addresses
// carry secrets that the product's address mask hides. Each line reaches a
// memory hook, the hourly file and a console stream; all three must hold the recorded bytes.
// PC_UPDATE_GOLDEN=1 rewrites the recorded copy (only after a change of the line format is meant).
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "compat/logutil/address_secrets.h"
#include "vylog/address_mask.h"
#include "vylog/biz/biz.h"
#include "vylog/hooks.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::biz {
namespace {

namespace fs = std::filesystem;

fs::path GoldenFile() { return fs::path(__FILE__).parent_path() / "golden_lines.txt"; }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log clock reads the time the test last set, however often a line reads it.
std::atomic<int64_t> g_nowMs{0};

class GoldenLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearAppMeta();
    dir_ = fs::temp_directory_path() / ("pc_golden_lines_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    vylog::SetClock([] { return vylog::TimePoint(std::chrono::milliseconds(g_nowMs.load())); });
  }
  void TearDown() override {
    Flush();
    vylog::ResetToDefault();
    vylog::SetClock(nullptr);
    vylog::SetContextFieldsExtractor(nullptr);
    ClearAppMeta();
    if (consoleFd_ >= 0) ::close(consoleFd_);
    fs::remove_all(dir_);
  }

  // A logger writing to memory, to the hourly files of its own directory and to a console stream.
  void Install(vylog::FormatterPtr formatter, std::string module, const std::string& name) {
    memory_ = std::make_shared<vylog::MemoryHook>();
    const fs::path files = dir_ / name;
    auto file = vylog::NewFileRotateHook(files.string(), std::chrono::hours(0), std::chrono::hours(0), "", "", {});
    ASSERT_TRUE(file.has_value());
    if (consoleFd_ >= 0) ::close(consoleFd_);
    consoleFd_ = ::open((dir_ / (name + ".console")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(consoleFd_, 0);
    vylog::Init(vylog::Level::Trace, std::move(module), std::move(formatter),
                {memory_, *file, std::make_shared<vylog::ConsoleHook>(consoleFd_)});
    sinks_.push_back({name, memory_});
  }

 public:
  // Every line is written before the next one's time is set.
  template <class F>
  void At(int64_t ms, F line) {
    g_nowMs = ms;
    line();
    Flush();
  }

  // What each logger's three sinks received; the hooks must agree byte for byte.
  std::string Written() {
    Flush();
    std::string all;
    for (const auto& [name, memory] : sinks_) {
      std::string fromMemory;
      for (const auto& l : memory->Lines()) fromMemory += l;
      std::string fromFiles;
      for (const auto& f : fs::directory_iterator(dir_ / name)) fromFiles += ReadAll(f.path());
      EXPECT_EQ(fromFiles, fromMemory) << name << ": the hourly file";
      EXPECT_EQ(ReadAll(dir_ / (name + ".console")), fromMemory) << name << ": the console";
      all += "== " + name + "\n" + fromMemory;
    }
    return all;
  }

 private:
  fs::path dir_;
  int consoleFd_ = -1;
  std::shared_ptr<vylog::MemoryHook> memory_;
  std::vector<std::pair<std::string, std::shared_ptr<vylog::MemoryHook>>> sinks_;
};

AppMeta Meta() {
  AppMeta m;
  m.DeviceId = "dev-1";
  m.Platform = "macOS";
  m.AppVersion = "3.8.0";
  m.SdkVersion = "sdk-9";
  m.CoreVersion = "core-9";
  m.SystemVersion = "14.1";
  m.LogLevel = 6;
  m.CrashId = "crash-7";
  m.Mt = "desktop";
  m.Arch = "arm64";
  m.DeviceName = "Ann\u2019s \"Mac\"";
  m.DeviceModel = "Mac14,2";
  m.Language = "zh_CN";
  m.NetStatus = "1";
  m.ProductId = "p<1>&";
  return m;
}

// Business lines: levels, forms, layers, module rules, printf verbs and escapes.
void BusinessLines(GoldenLines& t, int64_t base) {
  LogAccountEnv env{"acc-1", "no-1", "Ann <&>", "node-7", "core-9"};
  LogAccountEnv noNode{"acc-2", "", "", "", ""};
  int64_t ms = base;
  auto at = [&](auto f) { t.At(ms += 1013, f); };
  at([] { ProcessInfo("tid-1", "startup", "plain %s", "text"); });
  at([] { ProcessDebug("", "", "%s", ""); });
  at([] { ProcessWarn("t", "api_impl.(*Core).InitSdk api_impl/core.cpp:12", "started %d", 5); });
  at([] { ProcessError("t", "m", "boom %v", errs::New("broken", {"k", "v"})); });
  at([&] { TracefWithEnv(&env, "0", "t", "a.b.c file.cpp:1", "trace %q", "quoted \"x\""); });
  at([&] { DebugfWithEnv(&env, "1", "t", "layer1.mod", "escapes \n\t\\ \u2028 \x01 \xff end"); });
  at([&] {
    InfofWithEnv(&env, "0", "t", "mod", "%5.2f|%x|%X|%o|%b|%c|%t|%e|%g|%%|%-4d|%+d|%s|%d", 3.14159, 255, 255, 8, 5,
                 'A', true, 12345.678, 0.000012, 7, 9, std::string("s"));
  });
  at([&] {
    WarnfWithEnv(&env, "0", "t", "mod", "%v %v %v %v %v", nlohmann::json{{"k", 1}, {"a", {1, 2}}},
                 std::vector<std::string>{"a", "b"}, nullptr, uint64_t{18446744073709551615u}, -3.5);
  });
  at([&] { ErrorfWithEnv(&env, "2", "t", "mod", "err %d", 5); });
  at([&] { FatalfWithEnv(&env, "0", "t", "x.(*Y).z", "fatal %s", "end"); });
  at([&] { RecFullWithEnv(&noNode, "0", "t", "rec", "full info"); });
  SetAppMeta(Meta());
  at([] { ProcessInfo("tid-2", "startup", "with meta"); });
  at([&] { DebugfWithEnv(&env, "0", "t", "api_impl.listener.logListenerEmit listener/emit_log.cpp:15",
                         "%s phase=%s queue=%s event=%s payloadBytes=%v costMs=%v", "listener-emit", "run", "instance",
                         "OnMessageReceived", 812, 0); });
  at([&] { ErrorfWithEnv(&env, "0", "t", "mod", "error with meta"); });
  at([&] { FatalfWithEnv(&env, "0", "t", "mod", "fatal with meta"); });
  at([&] { RecFullWithEnv(&noNode, "3", "t", "mod", "rec with meta"); });
  at([&] {
    bizLogDeferred(static_cast<int>(BizLevel::Info), LineForm::Full, &env, "0", "t", "made.later", [] {
      return std::string("deferred \"message\"");
    });
  });
  SetNetStatus("3");
  at([] { ProcessWarn("t", "m", "net status changed"); });
  ClearAppMeta();
}

// Engine lines: values of every JSON kind, keys that sort before and after the built-in ones or
// replace them, errors, odd pairs, the context's fields and the engine's level numbers.
void EngineLines(GoldenLines& t, int64_t base) {
  int64_t ms = base;
  auto at = [&](auto f) { t.At(ms += 997, f); };
  at([] {
    vylog::Debug(nullptr, "engine debug",
                 {"s", "text", "i", -42, "u", std::numeric_limits<uint64_t>::max(), "d", 1.5, "d2", 1e21, "d3", 0.1,
                  "b", true, "n", nullptr, "arr", nlohmann::json::array({1, "two", nlohmann::json::array()}), "obj",
                  nlohmann::json{{"z", 1}, {"a", {{"x", nullptr}}}}});
  });
  at([] {
    vylog::Info(nullptr, "keys", {"msg", "field msg", "time", "field time", "lvl", "field lvl", "tid", "t1", "Z", 1,
                                  "\xc3\xa9", 2, "<k>", "v&", "lgr", "mine"});
  });
  at([] { vylog::Warn(nullptr, "warn with error", errs::New("bad thing", {"k", "v"}), {"error", "replaced"}); });
  at([] { vylog::Error(nullptr, "error line", errs::New("x"), {"clientMsgID", "cli-1"}); });
  at([] { vylog::Info(nullptr, "odd", {"a", 1, "dangling"}); });
  at([] { vylog::Info(nullptr, "non-text keys", {5, "five", true, "t", nlohmann::json{{"k", 1}}, "obj"}); });
  at([] { vylog::SDKLog(nullptr, 3, "file.cpp", 12, "sdk warn", errs::New("e"), {"k", 1}); });
  at([] { vylog::SDKLog(nullptr, 4, "file.cpp", 13, "sdk info", errs::New("dropped"), {}); });
  at([] { vylog::SDKLog(nullptr, 6, "dir/file.cpp", 14, "sdk trace", nullptr, {"seq", int64_t{1} << 40}); });
  at([] { vylog::SDKLog(nullptr, 9, "file.cpp", 15, "sdk other", errs::New("err"), {}); });
  at([] { vylog::LogFields(vylog::Level::Trace, "trace via fields", {{"x", 1}, {"y", "\u2029"}}); });
  at([] { vylog::Log(nullptr, vylog::Level::Panic, "panic level", nullptr, {}); });
  at([] { vylog::Log(nullptr, vylog::Level::Fatal, "fatal level", errs::New("f"), {}); });
  // A value without a JSON form: no line at all.
  at([] {
    testing::internal::CaptureStderr();
    vylog::Info(nullptr, "nan", {"d", std::nan("")});
    (void)testing::internal::GetCapturedStderr();
  });
  vylog::SetContextFieldsExtractor([](const ccontext::Context* ctx) {
    vylog::Fields f;
    if (ctx) f = {{"aid", "user-1"}, {"tid", "op-ctx"}};
    return f;
  });
  const auto* ctx = reinterpret_cast<const ccontext::Context*>(&base);
  at([&] { vylog::Debug(ctx, "parse message ", {"clientMsgID", "cli-push-1", "seq", 12}); });
  at([&] { vylog::Info(ctx, "pair wins", {"tid", "op-pair"}); });
  at([&] { vylog::Warn(ctx, "context and error", errs::New("w"), {}); });
  vylog::SetContextFieldsExtractor(nullptr);
}

// Addresses in messages, format arguments, operation ids and fields of every kind, with secrets to
// mask beside texts that need JSON escapes, and addresses that keep every byte.
void MaskedLines(GoldenLines& t, int64_t base) {
  vylog::SetAddressMask(&logutil::MaskAddressSecrets);
  LogAccountEnv env{"acc-1", "no-1", "Ann <&>", "node-7", "core-9"};
  const std::string signedUrl = "https://h/o/k?exp=17&sig=SIG-1";
  int64_t ms = base;
  auto at = [&](auto f) { t.At(ms += 1009, f); };
  at([&] { ProcessInfo("t", "media.download", "got %s <ok> & \"done\"", signedUrl); });
  at([&] { DebugfWithEnv(&env, "0", "op https://h/x?token=TID", "mod", "dial %s", "wss://h/ws?atk=T1&aid=u&lang=zh"); });
  at([&] { ErrorfWithEnv(&env, "2", "t", "mod", "two: https://a/x?sig=S4 and https://b/y?Token=S5#frag done"); });
  at([&] { InfofWithEnv(&env, "0", "t", "mod", "kept: https://h/p?a=1&b=<2> and ://h/o?sig=S10 \u2028"); });
  at([&] {
    vylog::Info(nullptr, "uploaded fileUrl=" + signedUrl,
                {"url", signedUrl, "plain", "https://h/p?a=1&b=\"q\"", "list",
                 nlohmann::json::array({signedUrl, 1, "x<y>"}), "obj",
                 nlohmann::json{{"avatar", {{"url", "https://h/a?exp=2&sig=S2&v=\u00e9"}}}, {"n", 3}}, "jump",
                 "https://h/real-auth/#?identifyToken=S3&lang=en"});
  });
  at([&] { vylog::Warn(nullptr, "dial failed", errs::New("dial wss://h/ws?token=S6: refused"), {"seq", 7}); });
  at([&] {
    vylog::Field fields[] = {{"addr", vylog::FieldValue::Text("https://h/o?exp=1\\u0026sig=S7")},
                             {"n", vylog::FieldValue::Int(3)}};
    vylog::ProcessLogger()->logView(vylog::Level::Debug, "view https://h/o?signature=S8&exp=9", fields);
  });
  at([] { vylog::Info(nullptr, "no address: sig=S9&exp=1 at /o?sig=S9", {"k", "v&w"}); });
}

TEST_F(GoldenLines, EveryLineKeepsItsBytes) {
  // 2024-06-10 14:13:20 +08:00 and later, all within one hour of the log clock.
  constexpr int64_t kBase = 1718000000000;
  Install(nullptr, "ParlovaCore", "json");
  BusinessLines(*this, kBase);
  EngineLines(*this, kBase + 60000);
  SetAppMeta(Meta());
  MaskedLines(*this, kBase + 100000);
  ClearAppMeta();
  Install(std::make_shared<vylog::TextFormatter>(), "ParlovaCore", "text");
  BusinessLines(*this, kBase + 120000);
  EngineLines(*this, kBase + 180000);
  MaskedLines(*this, kBase + 220000);
  Install(std::make_shared<vylog::JSONFormatter>("%Y/%m/%d %H:%M:%S %z"), "", "json-layout");
  EngineLines(*this, kBase + 240000);
  const std::string written = Written();

  if (const char* update = std::getenv("PC_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(GoldenFile(), std::ios::binary) << written;
    GTEST_SKIP() << "recorded " << GoldenFile();
  }
  const std::string golden = ReadAll(GoldenFile());
  ASSERT_FALSE(golden.empty()) << "no recorded lines at " << GoldenFile();
  // Line by line first, so a difference names its line.
  std::istringstream want(golden), got(written);
  std::string w, g;
  for (int n = 1; std::getline(want, w); ++n) {
    ASSERT_TRUE(std::getline(got, g)) << "line " << n << " missing: " << w;
    ASSERT_EQ(g, w) << "line " << n;
  }
  EXPECT_FALSE(std::getline(got, g)) << "an extra line: " << g;
  EXPECT_EQ(written, golden);
}

}  // namespace
}  // namespace pc::biz
