// What start-up and the process-wide setters hand to areas built elsewhere: the life-cycle and
// network fan-out of one instance, the hang-up timer, push-device registration, the app-version
// notification and the remote log shipping. Each owner installs its function at load; while one
// is unset its step does nothing. Installed functions schedule work that may take long (network
// reconnects, registrations); the life-cycle applier runs on the calling thread, so a local
// sign-out (state 3) has signed the engine out when the host's call returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::startup {

// Applies a life-cycle state to one core instance, on the calling thread.
using LifeCycleApplier = std::function<void(const core::CorePtr& core, std::string_view tId, int32_t lfc)>;
// Arms or stops the background hang-up timer for the new state.
using HangupTimerSync = std::function<void(std::string_view tId, int32_t lfc)>;
// Hands a network change to every instance; answers how many it reached.
using NetStatusDispatcher = std::function<int(std::string_view tId, int32_t previous, int32_t now)>;
// Push-device registration when the application goes to the background.
using PushRegisterOnBackground = std::function<void(std::string_view tId)>;
// Schedules a push-device registration (reason: "InitAppCfg").
using PushRegisterScheduler = std::function<void(std::string_view reason)>;
// Loads the newest version and tells the host when an update is to be shown.
using AppVersionNotifier = std::function<void(bool forced)>;
// Starts the remote log shipping (it acts once per process).
using LogShippingStarter = std::function<void(std::string_view productId, std::string_view appVer)>;
// Runs a function on a task of its own; the default starts a detached thread.
using TaskRunner = std::function<void(std::function<void()> fn)>;

void SetLifeCycleApplier(LifeCycleApplier fn);
void SetHangupTimerSync(HangupTimerSync fn);
void SetNetStatusDispatcher(NetStatusDispatcher fn);
void SetPushRegisterOnBackground(PushRegisterOnBackground fn);
void SetPushRegisterScheduler(PushRegisterScheduler fn);
void SetAppVersionNotifier(AppVersionNotifier fn);
void SetLogShippingStarter(LogShippingStarter fn);
// Tests install an inline runner; an empty function restores the default.
void SetTaskRunner(TaskRunner fn);

namespace neighbours {
// The calls; each is a no-op while unset and logs (never throws) when the installed function fails.
void applyAppLifeCycleOnCore(const core::CorePtr& core, std::string_view tId, int32_t lfc);
void syncBackgroundHangupTimer(std::string_view tId, int32_t lfc);
int dispatchAppNetStatusToCores(std::string_view tId, int32_t previous, int32_t now);
void syncPushRegisterOnBackground(std::string_view tId);
void schedulePushRegister(std::string_view reason);
void startLogShipping(std::string_view productId, std::string_view appVer);
// Starts a task that runs the notifier.
void notifyAppVersionUpdateAsync(bool forced);
// Runs `fn` on a task of its own; a failure is logged and ends only that task.
void goTask(std::string_view name, std::function<void()> fn);
}  // namespace neighbours

}  // namespace pc::api_impl::startup
