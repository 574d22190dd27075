/*
 * Carries application states and network changes to the engines of the running cores. A state is
 * applied to one core on the caller's thread; background on a mobile system also arms one
 * process-wide timer, whose task hangs up the cores if the application is still in the background.
 * A network change is dispatched over a snapshot of the cores: the active one gets a task at once,
 * the others get tasks that wait first, and both kinds end in triggerNetworkStatusChanged.
 */
#include "export/api_impl/core/runtime/life_cycle.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "compat/platform/env.h"
#include "compat/platform/holders.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::engine_runtime {
namespace {

// The single hang-up timer shared by the whole process, not one per core. mu guards both other
// fields, and a null timer means that nothing is pending.
struct HangupTimer {
  std::mutex mu;
  std::shared_ptr<timer::Timer> timer;
  std::string tId;
};

HangupTimer& hangupTimer() {
  // Allocated once and never destroyed, so a timer callback or task that runs during process exit
  // still finds a valid mutex.
  static auto* t = new HangupTimer();
  return *t;
}

// Only 0 and 2 count as not connected; any other value counts as connected, so 1 and 3 give true.
bool isConnectedStatus(int32_t status) { return status != 0 && status != 2; }

// Reads both flags under one lock, so the pair belongs to the same moment.
bool signedInFlags(const core::CoreInstance& inst) {
  std::shared_lock lock(inst.mu);
  return inst.ombrixInited && inst.loggedIn;
}

bool tokenRefreshing(const core::CoreInstancePtr& inst) {
  return token_refresh::isTokenRefreshingFor(core_platform_host::hostOf(inst).get());
}

// Sleeps on the clock the timers use, so tests move time instead of waiting for it.
void sleepOn(timer::Clock& clock, timer::Duration d) {
  // The waiter can return while the callback is still notifying or releasing the mutex. Shared
  // ownership keeps the mutex and the condition variable alive until both sides are done.
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto fired = std::make_shared<bool>(false);
  auto t = clock.AfterFunc(d, [state, fired] {
    std::lock_guard lock(state->first);
    *fired = true;
    state->second.notify_all();
  });
  std::unique_lock lock(state->first);
  // The flag covers a timer that fires before the wait begins, as well as spurious wake-ups.
  state->second.wait(lock, [&] { return *fired; });
}

}  // namespace

void applyAppLifeCycleOnCore(const core::CorePtr& core, std::string_view tId, int32_t state) {
  const core::CoreInstancePtr inst = core ? core->Inst() : nullptr;
  if (!inst || !inst->userCtx) return;
  // Handled before the login check below, so a local sign-out is attempted whatever the engine's
  // login status is.
  if (state == kLfcLocalSignOut) {
    if (auto err = logoutOmbrixLocal(inst.get(), tId)) {
      inst->LogW(tId, "", "applyAppLifeCycleOnCore logoutOmbrixLocal failed err=%v lfc=%v", err, state);
    }
    return;
  }
  // The instance's flags and the engine's own status must both say signed in; otherwise the
  // remaining states are ignored for this core.
  if (!signedInFlags(*inst) || inst->getOmbrixLoginStatus(tId) != engine::LoginStatus::Logged) return;
  auto ctx = guard::instCtx(inst.get(), tId);
  if (state == kLfcHangup) {
    engineApplyHangup(*inst, ctx);
    return;
  }
  // Any state left at this point other than background is reported as foreground.
  const bool background = state == kLfcBackground;
  if (!background && tokenRefreshing(inst)) {
    // The refresh reconnects by itself; the server hears about the foreground then.
    engineClearConnBackground(*inst);
    return;
  }
  if (auto err = engineSetAppBackgroundStatus(*inst, ctx, background)) {
    inst->LogW(tId, "", "applyAppLifeCycleOnCore SetAppBackgroundStatus failed err=%v lfc=%v isBackground=%v", err,
               state, background);
  }
}

// Every state but background cancels the timer, so a return to the foreground within the ten
// seconds of kHangupDelay prevents the hang-up.
void syncBackgroundHangupTimer(std::string_view tId, int32_t state) {
  if (state == kLfcBackground && platform::IsMobileOS()) return scheduleBackgroundHangupTimer(tId);
  cancelBackgroundHangupTimer();
}

// Does not recall a task the timer has already started; fireBackgroundHangupTimer reads the state
// again for that case.
void cancelBackgroundHangupTimer() {
  auto& h = hangupTimer();
  std::lock_guard lock(h.mu);
  if (h.timer) h.timer->Stop();
  h.timer.reset();
  h.tId.clear();
}

// A repeated call replaces the timer and starts the full delay again: armed at 0 s and again at 4
// s, it fires at 14 s. The id is copied into the callback because the view need not outlive this
// call.
void scheduleBackgroundHangupTimer(std::string_view tId) {
  auto& h = hangupTimer();
  std::lock_guard lock(h.mu);
  if (h.timer) h.timer->Stop();
  h.tId = std::string(tId);
  h.timer = timer::DefaultClock()->AfterFunc(kHangupDelay, [id = std::string(tId)] {
    goBridgeTask("background-hangup", [id] { fireBackgroundHangupTimer(id); });
  });
}

bool backgroundHangupTimerPending() {
  auto& h = hangupTimer();
  std::lock_guard lock(h.mu);
  return h.timer != nullptr;
}

void fireBackgroundHangupTimer(std::string_view tId) {
  {
    // The scope ends before the cores are visited, so the timer's mutex is not held during engine
    // calls.
    auto& h = hangupTimer();
    std::lock_guard lock(h.mu);
    h.timer.reset();
    h.tId.clear();
  }
  // The state may have changed between the timer firing and this task running, so it is read again
  // here.
  const int32_t lfc = platform::GetLfc();
  if (lfc != kLfcBackground) {
    biz::ProcessInfo(tId, "", "background hangup timer skip lfc=%v tId=%v", lfc, tId);
    return;
  }
  biz::ProcessInfo(tId, "", "background hangup timer fired tId=%v", tId);
  // Stored before the cores are visited; a second task that runs after this finds state 4 and
  // skips.
  platform::SetLfc(kLfcHangup);
  core_manager::safeForEachCoreActiveFirst(
      [&](const core::CorePtr& c) { applyAppLifeCycleOnCore(c, tId, kLfcHangup); });
}

// True only for a step from not connected to connected on a signed-in core. With previous 0 and
// now 1 it passes; 1 to 3 fails because the network was already up, and 0 to 2 fails because it is
// still down.
bool coreEligibleForNetReconnect(const core::CorePtr& core, int32_t previous, int32_t now) {
  const core::CoreInstancePtr inst = core ? core->Inst() : nullptr;
  if (!inst || !inst->userCtx || previous == now) return false;
  if (isConnectedStatus(previous) || !isConnectedStatus(now)) return false;
  return signedInFlags(*inst);
}

bool applyAppNetStatusOnCoreImmediate(const core::CorePtr& core, std::string_view tId, int32_t previous, int32_t now) {
  if (!coreEligibleForNetReconnect(core, previous, now)) return false;
  core->Inst()->LogI(tId, "", "applyAppNetStatusOnCore NetworkStatusChanged previous=%v now=%v priority=active tId=%v",
                     previous, now, tId);
  // The task owns a copy of the core pointer and of the id, so it does not depend on the caller's
  // arguments.
  goBridgeTask("net-reconnect-active", [core, id = std::string(tId)] { triggerNetworkStatusChanged(core, id); });
  return true;
}

// True means that a task was scheduled, not that the core will reconnect: the task checks again
// after its wait.
bool scheduleAppNetStatusOnCore(const core::CorePtr& core, const core::CorePtr& active, int position,
                                std::string_view tId, int32_t previous, int32_t now) {
  if (!coreEligibleForNetReconnect(core, previous, now)) return false;
  core->Inst()->LogI(tId, "",
                     "applyAppNetStatusOnCore schedule NetworkStatusChanged previous=%v now=%v priority=stagger "
                     "index=%v tId=%v",
                     previous, now, position, tId);
  goBridgeTask("net-reconnect-stagger", [core, active, position, previous, now, id = std::string(tId)] {
    waitBeforeNonActiveNetReconnect(active, position);
    // The core may have signed out during the wait. The two statuses are the captured ones, so
    // only the instance's own condition can change the answer.
    if (!coreEligibleForNetReconnect(core, previous, now)) return;
    core->Inst()->LogI(id, "",
                       "applyAppNetStatusOnCore NetworkStatusChanged previous=%v now=%v priority=non-active index=%v "
                       "tId=%v",
                       previous, now, position, id);
    triggerNetworkStatusChanged(core, id);
  });
  return true;
}

void waitBeforeNonActiveNetReconnect(const core::CorePtr& active, int position) {
  auto clock = timer::DefaultClock();
  if (!active) {
    // With no active core to wait for, the position spreads the reconnects: position 0 waits 300
    // ms, position 2 waits 900 ms.
    sleepOn(*clock, kNonActiveStagger * (position + 1));
    return;
  }
  const core::CoreInstance* activeInst = active->Inst().get();
  // The active core gets up to 2 s to connect, checked every 50 ms. After that the others go ahead
  // even if it is still not connected, and position plays no part in this branch.
  const timer::TimePoint deadline = clock->Now() + kActiveConnectWait;
  while (!isLongConnConnected(activeInst) && clock->Now() < deadline) sleepOn(*clock, kActiveConnectCheck);
}

void triggerNetworkStatusChanged(const core::CorePtr& core, std::string_view tId) {
  const core::CoreInstancePtr inst = core ? core->Inst() : nullptr;
  if (!inst || !inst->userCtx) return;
  auto ctx = guard::instCtx(inst.get(), tId);
  if (tokenRefreshing(inst)) {
    if (auto err = engineLongConnDisConn(*inst->userCtx, ctx)) logOmbrixError(inst.get(), tId, "LongConnDisConn", err);
    return;
  }
  engineNetworkStatusChanged(*inst, ctx);
}

int dispatchAppNetStatusToCores(std::string_view tId, int32_t previous, int32_t now) {
  auto [active, others] = core_manager::snapshotCoresActiveFirst();
  int count = 0;
  const bool activeTriggered = active && applyAppNetStatusOnCoreImmediate(active, tId, previous, now);
  if (activeTriggered) ++count;
  // The others wait for the active core only if its reconnect was started; otherwise null selects
  // the stagger. The index counts ineligible cores too: if the first is skipped, the second still
  // waits 600 ms.
  for (size_t i = 0; i < others.size(); ++i) {
    if (scheduleAppNetStatusOnCore(others[i], activeTriggered ? active : nullptr, static_cast<int>(i), tId, previous,
                                   now)) {
      ++count;
    }
  }
  return count;
}

}  // namespace pc::api_impl::engine_runtime
