// Platform work that must never run alongside other such work (a display library with
// process-wide state and no locking of its own) and that may hang (a display server that stops
// answering) runs on one thread of its own, one request at a time in the order asked, while each
// caller waits no longer than its own deadline. A request whose caller gave up before it started
// never starts; one already running keeps the thread until it ends, and its result is dropped there.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"

namespace pc::screenshot {

class SerialWorker {
 public:
  // The thread starts with the first request and carries `threadName` (at most 15 bytes kept).
  explicit SerialWorker(std::string threadName);
  // The thread ends after the request it runs, if any; requests still waiting never run. No caller
  // may still be waiting.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // The request's answer once every request asked before it has ended and it has run.
  // errs::DeadlineExceeded() when `deadline` came first; ErrWorkerFailed() when the request threw
  // or the thread could not start.
  template <class T>
  std::expected<T, errs::Error> Run(std::function<std::expected<T, errs::Error>()> request,
                                    timer::TimePoint deadline) {
    // Shared with the request, which may outlive this call when the caller gives up.
    auto answer = std::make_shared<std::optional<std::expected<T, errs::Error>>>();
    if (auto err = RunBy([answer, request = std::move(request)] { answer->emplace(request()); }, deadline)) {
      return std::unexpected(err);
    }
    return std::move(**answer);
  }

 private:
  struct State;
  errs::Error RunBy(std::function<void()> request, timer::TimePoint deadline);

  std::shared_ptr<State> state_;
};

}  // namespace pc::screenshot
