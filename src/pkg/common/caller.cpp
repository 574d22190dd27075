/*
 * Turns a place in the code into log text, either by walking the live stack or from a compile-time
 * source location.
 */
#include "pkg/common/caller.h"

#include <execinfo.h>

#include <fmt/format.h>

#include "tools/errs/errs.h"
#include "tools/text/text.h"

namespace pc::common {

// Kept out of line so that it has a frame of its own; inlined, the skip counts would be off by
// one.
__attribute__((noinline)) std::string GetCaller(int skip) {
  constexpr int kMaxFrames = 64;
  if (skip < 0 || skip >= kMaxFrames) return "runtime.caller.failed";
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  // Frame 0 is this function.
  if (skip >= n) return "runtime.caller.failed";
  auto frame = errs::DescribeFrame(reinterpret_cast<uintptr_t>(frames[skip]));
  return frame ? frame->Text() : "runtime.caller.failed";
}

std::string LocationText(const std::source_location& loc) {
  return fmt::format("{}:{}", text::FunctionNameOf(loc.function_name()), loc.line());
}

}  // namespace pc::common
