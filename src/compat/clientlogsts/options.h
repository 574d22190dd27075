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
};

// Every part filled in.
Options Resolved(Options options);

int64_t SystemNowUnixMs();

}  // namespace pc::clientlogsts
