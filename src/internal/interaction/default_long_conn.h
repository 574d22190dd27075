// The TLS WebSocket connection behind the long-connection seam: mutual TLS from the client TLS
// configuration (its CA only, TLS 1.2 or later, verification on), no proxy, no subprotocol, no
// per-message compression. Each connection runs its network work on one I/O thread of its own,
// which ends when the connection is closed and its last user has returned.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "compat/pki/tls_config.h"
#include "internal/interaction/long_conn.h"
#include "pkg/timer/clock.h"

namespace pc::interaction {

struct DefaultLongConnOptions {
  // The client TLS configuration; the process-wide one when empty.
  std::function<pki::TLSOutcome()> tls;
  // Deadlines and the handshake limit run on it; the default clock when empty.
  std::shared_ptr<timer::Clock> clock;
  // The I/O thread names itself "<tag>-io".
  std::string threadTag;
};

LongConnPtr NewDefaultLongConn(DefaultLongConnOptions options = {});

}  // namespace pc::interaction
