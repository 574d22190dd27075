/*
 * Records the host's life-cycle state and network status for the process, then passes them to the
 * core instances. Both calls read the previous value before storing the new one, because what
 * follows depends on the change, and both return no error.
 */
#include "export/api_impl/core/startup/app_state.h"

#include "compat/platform/holders.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/startup/module_log.h"
#include "export/api_impl/core/startup/neighbours.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::startup {
namespace {

constexpr int32_t kForeground = 1;
constexpr int32_t kBackground = 2;
constexpr int32_t kLocalSignOut = 3;
constexpr int32_t kHangup = 4;

}  // namespace

errs::Error SetAppLifeCycleStatic(std::string_view tId, int32_t lfc) {
  // Read before SetLfc overwrites it; the version notification below depends on it.
  const int32_t previous = platform::GetLfc();
  platform::SetLfc(lfc);

  int cores = 0;
  auto apply = [&](const core::CorePtr& c) {
    ++cores;
    neighbours::applyAppLifeCycleOnCore(c, tId, lfc);
  };
  if (lfc == kLocalSignOut) {
    core_manager::safeForEachCore(apply);
  } else {
    core_manager::safeForEachCoreActiveFirst(apply);
  }
  neighbours::syncBackgroundHangupTimer(tId, lfc);
  biz::ProcessInfo(tId, kModule, "SetAppLifeCycleStatic ok lfc=%v cores=%v tId=%v", lfc, cores, tId);

  if (lfc == kBackground) neighbours::syncPushRegisterOnBackground(tId);
  // Going from 2 to 1 starts the notification; a repeated 1, or a first 1 after some other value,
  // does not.
  if (lfc == kForeground && (previous == kBackground || previous == kLocalSignOut || previous == kHangup)) {
    neighbours::notifyAppVersionUpdateAsync(/*forced=*/false);
  }
  return nullptr;
}

errs::Error SetAppNetStatusStatic(std::string_view tId, int32_t status) {
  const int32_t previous = platform::GetAppNetStatus();
  if (status == previous) {
    biz::ProcessInfo(tId, kModule, "SetAppNetStatusStatic skip unchanged status=%v tId=%v", status, tId);
    return nullptr;
  }
  // Stored before the dispatch, so an instance that reads the process-wide status meanwhile sees
  // the new one; the old one travels as an argument.
  platform::SetAppNetStatus(status);
  const int cores = neighbours::dispatchAppNetStatusToCores(tId, previous, status);
  biz::ProcessInfo(tId, kModule, "SetAppNetStatusStatic ok previous=%v now=%v cores=%v tId=%v", previous, status,
                   cores, tId);
  return nullptr;
}

}  // namespace pc::api_impl::startup
