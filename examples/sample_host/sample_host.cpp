// A minimal host: loads the core library with dlopen, configures it in a temporary directory and
// makes a first asynchronous call, printing every answer. Usage: sample_host <libParlovaCore.so>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ParlovaCore.h"

namespace {

using TextFn = char* (*)(const char*, const char*);
using AsyncFn = char* (*)(const char*, const char*, cb, void*);

// Every text from the library belongs to the host and is released with free.
std::string Take(char* text) {
  std::string out = text ? text : "(null)";
  std::free(text);
  return out;
}

void PrintEnvelope(void* extra, char* text) {
  std::printf("  callback (%s): %s\n", static_cast<const char*>(extra), text);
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
  std::string cfg = R"({"baseDir":")" + base.string() + R"(","machId":"sample-host","appEnvType":3,"machPlat":"linux"})";
  std::printf("InitAppCfg %s\n  -> \"%s\"\n", cfg.c_str(), Take(Find<TextFn>(lib, "InitAppCfg")(cfg.c_str(), "sample-1")).c_str());

  // Before InitSdk no core is active: the answer arrives through the callback.
  const char* ctx = R"({"corePtr":"0x1","tId":"sample-2"})";
  std::printf("MsgSend {} %s\n", ctx);
  std::string returned = Take(Find<AsyncFn>(lib, "MsgSend")("{}", ctx, &PrintEnvelope, const_cast<char*>("MsgSend")));
  std::printf("  -> \"%s\"\n", returned.c_str());

  dlclose(lib);
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
