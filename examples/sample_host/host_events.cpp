/*
 * Collects events that arrive through a C callback and lets other threads wait for them. Callback
 * copies and frees the text; Add parses and prints it, appends it under mu_, then wakes the
 * waiters. Events are only ever appended, so a Count taken before an action stays valid as the
 * start index for Since and WaitFor.
 */
#include "host_events.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "host_print.h"

namespace sample_host {

void HostEvents::Callback(void* extra, char* text) {
  std::string envelope = text ? text : "";
  std::free(text);
  static_cast<HostEvents*>(extra)->Add(envelope);
}

void HostEvents::Add(const std::string& envelope) {
  auto j = nlohmann::json::parse(envelope, nullptr, false);
  Event e;
  if (j.is_object()) {
    e.name = j.value("message", std::string());
    e.data = j.value("data", std::string());
  }
  PrintLine("event  " + (e.name.empty() ? std::string("(unnamed)") : e.name) + " " + mask_.Apply(e.data));
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

size_t HostEvents::Count() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

std::vector<Event> HostEvents::Since(size_t from) const {
  std::lock_guard lock(mu_);
  if (from >= events_.size()) return {};
  return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
}

void HostEvents::WaitFor(const std::string& what, size_t from,
                         const std::function<bool(const std::vector<Event>&)>& fits) const {
  std::unique_lock lock(mu_);
  // The predicate runs with mu_ held, so fits must not call Count or Since on this object. It is
  // tested once more when the deadline passes.
  const bool seen = cv_.wait_until(lock, deadline_, [&] {
    if (from >= events_.size()) return false;
    return fits({events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()});
  });
  if (!seen) {
    lock.unlock();
    Fail("no " + what + " within the time limit");
  }
}

}  // namespace sample_host
