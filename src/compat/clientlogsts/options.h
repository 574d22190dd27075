// What the shipper takes from its surroundings; tests replace each part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "compat/discovery/client.h"
#include "pkg/timer/clock.h"

namespace pc::clientlogsts {

struct Options {
  discovery::Client* discovery = nullptr;  // null: discovery::DefaultClient()
  // Trust anchors of the log-store probes and the producer; empty: the system trust store.
  // Certificate verification is never switched off.
  std::string trust_pem;
  std::function<int64_t()> now_unix_ms;  // null: the system clock
  std::shared_ptr<timer::Clock> clock;   // the producer's timers; null: timer::DefaultClock()
  // Roots trusted besides the system store (only when `trust_pem` is empty).
  std::string extra_trust_pem;
};

// The process-wide shipper's options: the system trust store. A development build also trusts the
// embedded development server CA, as its node search does: the log stores that node search names
// there are the development node's, whose certificates that CA signs. Production builds trust the
// system store alone.
Options DefaultOptions(bool development_build);

// Every part filled in.
Options Resolved(Options options);

int64_t SystemNowUnixMs();

}  // namespace pc::clientlogsts
