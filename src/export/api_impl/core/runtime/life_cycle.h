// The host's application states applied to every instance's engine: foreground and background
// reports, hang-up, local sign-out, and reconnecting after the network came back (the active
// instance first, the others after it). The hang-up timer exists for mobile systems only; on
// this desktop system it is never armed.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/api_impl/core/instance/core.h"
#include "pkg/timer/clock.h"

namespace pc::api_impl::engine_runtime {

using namespace std::chrono_literals;

inline constexpr int32_t kLfcForeground = 1;
inline constexpr int32_t kLfcBackground = 2;
inline constexpr int32_t kLfcLocalSignOut = 3;
inline constexpr int32_t kLfcHangup = 4;
inline constexpr timer::Duration kHangupDelay = 10s;
inline constexpr timer::Duration kActiveConnectWait = 2s;
inline constexpr timer::Duration kActiveConnectCheck = 50ms;
inline constexpr timer::Duration kNonActiveStagger = 300ms;

// On the calling thread: state 3 has signed the engine out when this returns.
void applyAppLifeCycleOnCore(const core::CorePtr& core, std::string_view tId, int32_t state);
void syncBackgroundHangupTimer(std::string_view tId, int32_t state);
void cancelBackgroundHangupTimer();
void scheduleBackgroundHangupTimer(std::string_view tId);
void fireBackgroundHangupTimer(std::string_view tId);
bool backgroundHangupTimerPending();

// Returns how many cores were triggered or scheduled; the reconnects run on tasks of their own.
int dispatchAppNetStatusToCores(std::string_view tId, int32_t previous, int32_t now);
bool coreEligibleForNetReconnect(const core::CorePtr& core, int32_t previous, int32_t now);
bool applyAppNetStatusOnCoreImmediate(const core::CorePtr& core, std::string_view tId, int32_t previous, int32_t now);
bool scheduleAppNetStatusOnCore(const core::CorePtr& core, const core::CorePtr& active, int position,
                                std::string_view tId, int32_t previous, int32_t now);
void waitBeforeNonActiveNetReconnect(const core::CorePtr& active, int position);
// During a token refresh only drops the connection (the refresh reconnects with the new token).
void triggerNetworkStatusChanged(const core::CorePtr& core, std::string_view tId);

}  // namespace pc::api_impl::engine_runtime
