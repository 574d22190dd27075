// Refreshing a slot's token pair: at most one refresh per slot at a time (callers that need one
// while it runs share its result), bounded attempts with back-off on the injectable clock, an
// overall deadline, storing the new pair, handing the token to the engine, and the short re-login
// window during which the reconnection's kicked-offline and token events are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "export/api_impl/core/platform_session/base/session_host.h"
#include "pkg/timer/clock.h"
#include "pkg/timer/timing_constant.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::token_refresh {

using platform_session::PlatformSessionHost;
using namespace std::chrono_literals;

inline constexpr std::string_view kRefreshPath = "/platform/node/auth/refresh";
inline constexpr timer::Duration kRefreshBackoffBase = 1s;
inline constexpr timer::Duration kRefreshBackoffMax = 16s;
inline constexpr double kRefreshBackoffFactor = 2.0;
inline constexpr timer::Duration kRefreshJitter = 1s;
// Waiters give up (50105) and the leader stops retrying once this has passed since the start.
inline constinit timer::TimingConstant kRefreshOverallDeadline{60s};
inline constexpr timer::Duration kReloginWindow = 8s;
inline constexpr timer::Duration kReloginWindowConnected = 2s;

// "<node>_<account>" of the instance's slot; "inst-<address>" when either is blank; "_" for none.
std::string slotRefreshKey(const PlatformSessionHost* host);

// Runs or joins the refresh of the instance's slot. 50102 without an instance.
errs::Error refreshTokenSingleFlightFor(std::string_view operationId, PlatformSessionHost* host);
// As above, but when a refresh of the slot has completed since the caller read `seenEpoch` the
// caller's token is already stale and nothing more is done (no second refresh).
errs::Error refreshTokenSingleFlightSince(std::string_view operationId, PlatformSessionHost* host,
                                          uint64_t seenEpoch);
// Returns at once when no refresh of the slot runs, else when it ends; 50105 when the refresh's
// overall deadline passes first.
errs::Error waitTokenRefreshIfNeededFor(PlatformSessionHost* host);
uint64_t getTokenRefreshEpochFor(const PlatformSessionHost* host);
bool isTokenRefreshingFor(const PlatformSessionHost* host);

// One complete refresh (request with back-off, storage, reconnection); only through the single flight.
errs::Error refreshAccessTokenOn(std::string_view operationId, PlatformSessionHost* host,
                                 timer::TimePoint deadline);
// Saves the pair: tokens only when the slot's entry exists, else a full login session.
errs::Error persistRefreshedTokens(PlatformSessionHost* host, std::string_view accessToken,
                                   std::string_view refreshToken);
// Opens the re-login window and hands the token to the engine, which reconnects with it.
errs::Error longConnDisConn(PlatformSessionHost* host, std::string_view operationId, std::string_view accessToken);
void longConnEnsureReadPump(PlatformSessionHost* host, std::string_view operationId);

void beginTokenRelogin(PlatformSessionHost* host);
void markTokenReloginConnected(PlatformSessionHost* host);
bool isTokenReloginInProgress(PlatformSessionHost* host);

// Delay before attempt n (n >= 2), without jitter: base * factor^(n-2), within [base, max].
timer::Duration refreshBackoffDelay(int attempt);
// d plus a uniform draw from [0, jitter], capped at the maximum.
timer::Duration addRefreshJitter(timer::Duration d);

// The random draw of the jitter: a duration in [0, max]. Null restores the uniform source.
void SetRefreshJitterSource(std::function<timer::Duration(timer::Duration max)> fn);
// Where the read-loop restart after a refresh runs. Null restores a detached task.
void SetBackgroundRunner(std::function<void(std::function<void()>)> fn);

}  // namespace pc::api_impl::token_refresh
