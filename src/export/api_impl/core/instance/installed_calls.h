// A process-wide set of call bodies that an area above this package installs at load. The holder is
// made on first use: installers run from static initialisers of other files, which may run before
// this package's globals would be constructed.
#pragma once

#include <mutex>
#include <utility>

namespace pc::api_impl::core {

template <class Calls>
class InstalledCalls {
 public:
  static void Set(Calls calls) {
    auto& h = holder();
    std::lock_guard lock(h.mu);
    h.calls = std::move(calls);
  }
  static Calls Get() {
    auto& h = holder();
    std::lock_guard lock(h.mu);
    return h.calls;
  }

 private:
  struct Holder {
    std::mutex mu;
    Calls calls;
  };
  static Holder& holder() {
    static Holder h;
    return h;
  }
};

}  // namespace pc::api_impl::core
