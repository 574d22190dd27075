// What a request needs of its caller's task: the task context for log lines, a stop token that
// cancels the request, and an optional deadline.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

namespace pc::ccontext {
class Context;
}

namespace pc::transport {

struct CallCtx {
  const ccontext::Context* log = nullptr;
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  bool Canceled() const { return stop.stop_requested(); }
  bool DeadlinePassed() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }
};

}  // namespace pc::transport
