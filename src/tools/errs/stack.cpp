// Call stack capture and printing for StackError.
#include <execinfo.h>

#include "tools/errs/errs.h"

namespace pc::errs {

__attribute__((noinline)) Stack callers(int skip) {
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
    auto frame = DescribeFrame(addr);
    // The first frame outside our own code (the thread start of the run-time, or the host that
    // called in) closes the list.
    if (!frame || !frame->own) break;
    out += " -> ";
    out += frame->Text();
  }
  return out;
}

}  // namespace pc::errs
