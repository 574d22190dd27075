// How long a TCP connection plus a TLS handshake to a log store takes: TLS 1.2 or newer, the server
// certificate verified against the trust anchors and the host name.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "compat/platform/transport/call_ctx.h"
#include "tools/errs/errs.h"

namespace pc::clientlogsts {

// Whole milliseconds from before the connect to after the handshake. `trust_pem` empty: the system
// trust store, plus the roots of `extra_trust_pem`. The call's deadline and stop token end the probe.
std::expected<int64_t, errs::Error> probeTLSRtt(const transport::CallCtx& ctx, std::string_view endpoint,
                                                const std::string& trust_pem,
                                                const std::string& extra_trust_pem = {});

}  // namespace pc::clientlogsts
