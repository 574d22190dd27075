#include "host_print.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace sample_host {
namespace {

std::mutex& PrintMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

void PrintLine(const std::string& line) {
  std::lock_guard lock(PrintMu());
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void Fail(const std::string& why) {
  {
    std::lock_guard lock(PrintMu());
    std::fflush(stdout);
    std::fprintf(stderr, "sample_host: FAILED: %s\n", why.c_str());
    std::fflush(stderr);
  }
  // The core's workers are still running; the process simply ends, as a host that gives up does.
  _exit(1);
}

}  // namespace sample_host
