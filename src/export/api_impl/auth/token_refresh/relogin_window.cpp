#include "export/api_impl/auth/token_refresh/token_refresh.h"

namespace pc::api_impl::token_refresh {
namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(timer::DefaultClock()->Now().time_since_epoch()).count();
}

}  // namespace

void beginTokenRelogin(PlatformSessionHost* host) {
  if (!host) return;
  host->TokenReloginUntil().store(NowNanos() + kReloginWindow.count());
}

void markTokenReloginConnected(PlatformSessionHost* host) {
  if (!host) return;
  auto& until = host->TokenReloginUntil();
  if (until.load() != 0) until.store(NowNanos() + kReloginWindowConnected.count());
}

bool isTokenReloginInProgress(PlatformSessionHost* host) {
  if (!host) return false;
  const int64_t until = host->TokenReloginUntil().load();
  return until > 0 && NowNanos() < until;
}

}  // namespace pc::api_impl::token_refresh
