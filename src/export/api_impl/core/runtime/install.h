// Installs the runtime into the seams other areas call through: the engine sign-in and sign-out
// of a core, the bridge's session-ending notices and the engine's connection control for the
// token refresh, the life-cycle and network fan-out, and the own-account watermark.
#pragma once

namespace pc::api_impl::engine_runtime {

void Install();

}  // namespace pc::api_impl::engine_runtime
