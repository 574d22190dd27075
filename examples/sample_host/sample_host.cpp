// A minimal host: loads the core library with dlopen, configures it in a temporary base directory,
// starts it, registers a listener and prints every answer and event it gets.
// Usage: sample_host <libParlovaCore.so>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "ParlovaCore.h"

namespace {

using TextFn = char* (*)(const char*, const char*);
using AsyncFn = char* (*)(const char*, const char*, cb, void*);

std::mutex g_printMu;  // events arrive on the core's queue workers

// Every text from the library belongs to the host and is released with free.
std::string Take(char* text) {
  std::string out = text ? text : "(null)";
  std::free(text);
  return out;
}

void PrintEnvelope(void* extra, char* text) {
  std::lock_guard lock(g_printMu);
  std::printf("  callback (%s): %s\n", static_cast<const char*>(extra), text ? text : "(null)");
  std::free(text);
}

void PrintEvent(void*, char* text) {
  std::lock_guard lock(g_printMu);
  std::printf("  event: %s\n", text ? text : "(null)");
  std::free(text);
}

template <class Fn>
Fn Find(void* lib, const char* name) {
  auto fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (fn == nullptr) {
    std::fprintf(stderr, "sample_host: %s is not exported\n", name);
    std::exit(1);
  }
  return fn;
}

// Calls an own export of the (parameters, operation identifier) form and prints the exchange.
std::string CallText(void* lib, const char* name, const std::string& params, const char* opId) {
  std::string answer = Take(Find<TextFn>(lib, name)(params.c_str(), opId));
  std::lock_guard lock(g_printMu);
  std::printf("%s %s\n  -> %s\n", name, params.c_str(), answer.empty() ? "\"\" (ok)" : answer.c_str());
  return answer;
}

// The value of a top-level text member of a flat JSON object ("" when missing).
std::string Member(const std::string& json, const std::string& key) {
  auto at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  at += key.size() + 4;
  auto end = json.find('"', at);
  return end == std::string::npos ? "" : json.substr(at, end - at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to libParlovaCore.so>\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "sample_host: %s\n", dlerror());
    return 1;
  }
  std::printf("loaded %s\n", argv[1]);

  auto base = std::filesystem::temp_directory_path() / ("parlova-sample-" + std::to_string(getpid()));
  std::filesystem::create_directories(base);

  // 1. Configure the process.
  std::string cfg = R"({"baseDir":")" + base.string() +
                    R"(","machId":"sample-host","appEnvType":3,"appVer":"1.0.0","appBuildNum":"42",)"
                    R"("machPlat":"macOS","machName":"sample","machLocale":"en_US","netStat":1,"productId":"sample"})";
  if (!CallText(lib, "InitAppCfg", cfg, "sample-1").empty()) return 1;
  CallText(lib, "SetLanguageType", R"({"language":" zh_CN "})", "sample-2");
  CallText(lib, "GetLanguageType", "", "sample-3");
  CallText(lib, "SetSysNtfOpen", R"({"open":true})", "sample-4");
  CallText(lib, "SetAppNetStatusSync", "2", "sample-5");
  CallText(lib, "SetAppLifeCycleSync", R"({"lfc":1})", "sample-6");
  CallText(lib, "Log", R"({"level":4,"module":"sample","msg":"hello from the host"})", "sample-7");

  // 2. Start: a cold start without saved sign-ins gives the one core that is not signed in.
  std::string started = CallText(lib, "InitSdk", R"({"loadType":0})", "sample-8");
  std::string corePtr = Member(started, "corePtr");
  if (corePtr.empty()) return 1;

  // 3. Register the listener for the active core, then make a first call with its pointer.
  std::string ctx = R"({"corePtr":")" + corePtr + R"(","tId":"sample-9"})";
  std::string listened = Take(Find<AsyncFn>(lib, "SetListener")("", ctx.c_str(), &PrintEvent, nullptr));
  std::printf("SetListener %s\n  -> %s\n", ctx.c_str(), listened.empty() ? "\"\" (ok)" : listened.c_str());

  std::printf("MsgSend {} %s\n", ctx.c_str());
  std::string returned = Take(Find<AsyncFn>(lib, "MsgSend")("{}", ctx.c_str(), &PrintEnvelope, const_cast<char*>("MsgSend")));
  std::printf("  -> \"%s\"\n", returned.c_str());

  // Events of the start-up may still be on the core's queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::fflush(stdout);
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  _exit(0);  // the library's workers keep running; a host process simply ends
}
