// How many threads a part of the engine started and how many of them it joined, kept for
// diagnostics and tests: a sign-out can be shown to have joined every task before its later steps,
// whatever the kernel still lists as it reaps the threads. A thread left running (detached) at a
// join limit is never counted as joined.
#pragma once

#include <cstddef>

namespace pc::common {

struct JoinCount {
  size_t started = 0;
  size_t joined = 0;

  bool AllJoined() const { return joined == started; }
  JoinCount& operator+=(const JoinCount& o) {
    started += o.started;
    joined += o.joined;
    return *this;
  }
};

}  // namespace pc::common
