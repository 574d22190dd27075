/*
 * Holds one replaceable function per outside area and calls it on behalf of start-up and the
 * setters. A setter stores its function in a single mutex-guarded record; a call copies the
 * function out, releases the lock and runs the copy inside a guard that logs exceptions. Most
 * calls run on the caller's thread, while the app-version notification goes through the task
 * starter. That starter uses the installed runner when there is one and the executor otherwise.
 */
#include "export/api_impl/core/startup/neighbours.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "pkg/executor/executor.h"
#include "tools/errs/errs.h"
#include "vylog/vylog.h"

namespace pc::api_impl::startup {
namespace {

// One mutex covers all the slots. An empty function means its owner has installed nothing, and the
// calls below treat that as a step to skip.
struct Installed {
  std::mutex mu;
  LifeCycleApplier lifeCycle;
  HangupTimerSync hangup;
  NetStatusDispatcher netStatus;
  PushRegisterOnBackground pushBackground;
  PushRegisterScheduler pushSchedule;
  AppVersionNotifier appVersion;
  LogShippingStarter logShipping;
  TaskRunner runner;
};

Installed& State() {
  static auto* s = new Installed();  // reached from tasks that may run during process exit
  return *s;
}

// The member pointer picks the slot, so the same locking serves every function type:
// &Installed::hangup, for example, makes Fn a HangupTimerSync.
template <class Fn>
void Install(Fn Installed::*member, Fn fn) {
  auto& s = State();
  std::lock_guard lock(s.mu);
  s.*member = std::move(fn);
}

// Returns a copy so that the function runs after the lock is released. Calling it under the mutex
// would deadlock as soon as an installed function called a setter or another neighbour, and a slow
// one would hold up all the others. A call already under way keeps its copy when the slot is
// replaced.
template <class Fn>
Fn Load(Fn Installed::*member) {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.*member;
}

// A neighbour's failure stays the neighbour's: start-up and the setters go on.
template <class Body>
void Guarded(std::string_view what, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    // The exception is reduced to its text here and goes no further, so callers get no sign of the
    // failure beyond the log.
    vylog::Error(nullptr, "startup neighbour failed", errs::New(e.what()), {"step", std::string(what)});
  } catch (...) {
    vylog::Error(nullptr, "startup neighbour failed", errs::New("unknown failure"), {"step", std::string(what)});
  }
}

}  // namespace

void SetLifeCycleApplier(LifeCycleApplier fn) { Install(&Installed::lifeCycle, std::move(fn)); }
void SetHangupTimerSync(HangupTimerSync fn) { Install(&Installed::hangup, std::move(fn)); }
void SetNetStatusDispatcher(NetStatusDispatcher fn) { Install(&Installed::netStatus, std::move(fn)); }
void SetPushRegisterOnBackground(PushRegisterOnBackground fn) { Install(&Installed::pushBackground, std::move(fn)); }
void SetPushRegisterScheduler(PushRegisterScheduler fn) { Install(&Installed::pushSchedule, std::move(fn)); }
void SetAppVersionNotifier(AppVersionNotifier fn) { Install(&Installed::appVersion, std::move(fn)); }
void SetLogShippingStarter(LogShippingStarter fn) { Install(&Installed::logShipping, std::move(fn)); }
void SetTaskRunner(TaskRunner fn) { Install(&Installed::runner, std::move(fn)); }

namespace neighbours {

void applyAppLifeCycleOnCore(const core::CorePtr& core, std::string_view tId, int32_t lfc) {
  if (auto fn = Load(&Installed::lifeCycle)) Guarded("applyAppLifeCycleOnCore", [&] { fn(core, tId, lfc); });
}

void syncBackgroundHangupTimer(std::string_view tId, int32_t lfc) {
  if (auto fn = Load(&Installed::hangup)) Guarded("syncBackgroundHangupTimer", [&] { fn(tId, lfc); });
}

int dispatchAppNetStatusToCores(std::string_view tId, int32_t previous, int32_t now) {
  // Stays 0 when no dispatcher is installed or when it throws before returning, so 0 doesn't prove
  // that no instance exists.
  int reached = 0;
  if (auto fn = Load(&Installed::netStatus)) Guarded("dispatchAppNetStatusToCores", [&] { reached = fn(tId, previous, now); });
  return reached;
}

void syncPushRegisterOnBackground(std::string_view tId) {
  if (auto fn = Load(&Installed::pushBackground)) Guarded("syncPushRegisterOnBackground", [&] { fn(tId); });
}

void schedulePushRegister(std::string_view reason) {
  if (auto fn = Load(&Installed::pushSchedule)) Guarded("schedulePushRegister", [&] { fn(reason); });
}

void startLogShipping(std::string_view productId, std::string_view appVer) {
  if (auto fn = Load(&Installed::logShipping)) Guarded("startLogShipping", [&] { fn(productId, appVer); });
}

void notifyAppVersionUpdateAsync(bool forced) {
  auto fn = Load(&Installed::appVersion);
  // Tested before the task is made, so an unset notifier costs no thread. The copy moves into the
  // task, which therefore runs the function installed at the time of this call.
  if (!fn) return;
  goTask("notifyAppVersionUpdate", [fn = std::move(fn), forced] { fn(forced); });
}

void goTask(std::string_view name, std::function<void()> fn) {
  // The name is copied into a string because the caller's view may be gone by the time the task
  // runs. The guard sits inside the task, since an exception leaving a thread's function would
  // terminate the process.
  auto task = [name = std::string(name), fn = std::move(fn)] { Guarded(name, fn); };
  if (auto runner = Load(&Installed::runner)) {
    // This second guard covers the runner itself, for instance when it can't start a thread; a
    // failure of the function is already caught inside the task, even with an inline runner.
    Guarded(name, [&] { runner(std::move(task)); });
    return;
  }
  if (auto err = executor::Go(std::move(task))) {
    vylog::Error(nullptr, "startup task not started", errs::New(errs::Text(err)), {"task", std::string(name)});
  }
}

}  // namespace neighbours
}  // namespace pc::api_impl::startup
