#include "pkg/common/caller.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "tools/text/text.h"

namespace pc::common {

__attribute__((noinline)) std::string GetCaller(int skip) {
  constexpr int kMaxFrames = 64;
  if (skip < 0 || skip >= kMaxFrames) return "runtime.caller.failed";
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  // Frame 0 is this function.
  if (skip >= n) return "runtime.caller.failed";
  auto addr = reinterpret_cast<uintptr_t>(frames[skip]);
  Dl_info info{};
  if (addr == 0 || ::dladdr(reinterpret_cast<void*>(addr - 1), &info) == 0) return "runtime.caller.failed";
  if (!info.dli_sname) {
    std::string_view file = info.dli_fname ? info.dli_fname : "?";
    if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    return fmt::format("{}:0x{:x}", file, addr - reinterpret_cast<uintptr_t>(info.dli_fbase));
  }
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = text::FunctionNameOf(status == 0 && demangled ? demangled : info.dli_sname);
  std::free(demangled);
  return fmt::format("{}:0x{:x}", name, addr - reinterpret_cast<uintptr_t>(info.dli_saddr));
}

std::string LocationText(const std::source_location& loc) {
  return fmt::format("{}:{}", text::FunctionNameOf(loc.function_name()), loc.line());
}

}  // namespace pc::common
