// Call stack capture and printing for StackError.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "tools/errs/errs.h"

namespace pc::errs {
namespace {

// Frames of the C and C++ run-time that start every thread close the printed list.
bool IsRuntimeFrame(const Dl_info& info) {
  if (info.dli_fname) {
    std::string_view file = info.dli_fname;
    auto slash = file.rfind('/');
    std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
    if (base.starts_with("libc.so") || base.starts_with("libc-") || base.starts_with("libstdc++") ||
        base.starts_with("libpthread") || base.starts_with("ld-linux")) {
      return true;
    }
  }
  return false;
}

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string s = (status == 0 && out) ? out : name;
  std::free(out);
  // Qualified name without any directory part.
  if (auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  // Keep the function's name, not its parameter list.
  if (auto paren = s.find('('); paren != std::string::npos) s.erase(paren);
  return s;
}

}  // namespace

Stack callers(int skip) {
  void* frames[kMaxStackFrames + 8];
  int n = ::backtrace(frames, kMaxStackFrames + 8);
  // Frame 0 is this function, frame 1 the Wrap helper that called it.
  int first = 2 + skip;
  Stack out;
  for (int i = first; i < n && static_cast<int>(out.size()) < kMaxStackFrames; ++i) {
    out.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  }
  return out;
}

std::string StackText(const Stack& stack) {
  std::string out;
  for (uintptr_t addr : stack) {
    Dl_info info{};
    // The call instruction sits just before the return address.
    if (addr == 0 || ::dladdr(reinterpret_cast<void*>(addr - 1), &info) == 0) continue;
    if (IsRuntimeFrame(info)) break;
    if (info.dli_sname) {
      // Source positions need debug information we do not read at run time; the module stands in.
      const char* file = info.dli_fname ? std::strrchr(info.dli_fname, '/') : nullptr;
      out += fmt::format(" -> {}() {}:0x{:x}", Demangle(info.dli_sname),
                         file ? file + 1 : (info.dli_fname ? info.dli_fname : "?"),
                         addr - reinterpret_cast<uintptr_t>(info.dli_fbase));
    } else {
      out += fmt::format(" -> 0x{:x}", addr);
    }
  }
  return out;
}

}  // namespace pc::errs
