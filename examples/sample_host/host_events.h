// The host's listener: every event envelope printed on one line (masked) and kept, and waits for
// an event that fits, each ending at the host's overall deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "secret_mask.h"

namespace sample_host {

struct Event {
  std::string name;  // the envelope's "message"
  std::string data;  // the payload as delivered
};

class HostEvents {
 public:
  HostEvents(SecretMask& mask, std::chrono::steady_clock::time_point deadline) : mask_(mask), deadline_(deadline) {}

  // The C callback of SetListener; `extra` is the HostEvents.
  static void Callback(void* extra, char* text);

  size_t Count() const;
  std::vector<Event> Since(size_t from) const;
  // Blocks until `fits` holds for the events received from index `from` on; fails the host with
  // `what` at the deadline.
  void WaitFor(const std::string& what, size_t from, const std::function<bool(const std::vector<Event>&)>& fits) const;

 private:
  void Add(const std::string& envelope);

  SecretMask& mask_;
  std::chrono::steady_clock::time_point deadline_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace sample_host
