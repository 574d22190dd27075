/*
 * Runs the installed pass in a loop on an executor task, with two flags under spaceBackfillMu
 * deciding who runs it. scheduleJoinedSpaceBackfill either claims the running flag and starts the
 * task, or leaves a request behind for the run that already holds it. runJoinedSpaceBackfill
 * repeats until it finds no such request and then gives the running flag back.
 */
#include "export/api_impl/conv/unread_reports/joined_space_backfill.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "export/api_impl/conv/unread_reports/folder_unread.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "pkg/executor/executor.h"

namespace pc::api_impl::unread_reports {
namespace {

constexpr std::string_view kBackfillModule = "unread_reports";

std::atomic<JoinedSpaceBackfillPass> g_backfillPass{nullptr};

// A pass that fails must still end with the flags settled, or no later request would start a run.
void runOneBackfillPass(core::CoreInstance& inst) {
  // Loaded once, so the null check and the call use the same pointer even if another thread
  // installs a pass in between.
  const auto pass = g_backfillPass.load();
  if (!pass) return;
  try {
    pass(inst);
  } catch (const std::exception& e) {
    inst.LogW("", kBackfillModule, "joined space backfill pass failed err=%v", e.what());
  } catch (...) {
    inst.LogW("", kBackfillModule, "joined space backfill pass failed err=%v", "unknown exception");
  }
}

void queueUnforcedSpaceReport(core::CoreInstance& inst) {
  // The queued report holds only a weak reference, so it does not keep the instance alive; if the
  // instance is gone by then, nothing is reported.
  std::weak_ptr<core::CoreInstance> weak = inst.weak_from_this();
  dispatchSpaceUnreadReport(inst, [weak] {
    if (auto held = weak.lock()) reportSpaceUnreadCountsNow(*held, "", /*force=*/false);
  });
}

}  // namespace

void SetJoinedSpaceBackfillPass(JoinedSpaceBackfillPass pass) { g_backfillPass.store(pass); }

void runJoinedSpaceBackfill(const core::CoreInstancePtr& inst) {
  if (!inst) return;
  int passes = 0;
  for (;;) {
    runOneBackfillPass(*inst);
    queueUnforcedSpaceReport(*inst);
    ++passes;
    std::lock_guard lock(inst->spaceBackfillMu);
    // Reading the request and clearing the running flag share one lock, so no request falls
    // between them: it either earns another pass here or finds the flag cleared and starts a run.
    // Three requests during the first pass set the same flag and cost one more pass, logged as
    // passes=2.
    if (inst->spaceBackfillAgain) {
      inst->spaceBackfillAgain = false;
      continue;
    }
    inst->spaceBackfillRunning = false;
    break;
  }
  inst->LogI("", kBackfillModule, "joined space backfill done passes=%v", passes);
}

void scheduleJoinedSpaceBackfill(core::CoreInstance& inst) {
  auto self = inst.weak_from_this().lock();
  if (!self) return;
  {
    std::lock_guard lock(inst.spaceBackfillMu);
    if (inst.spaceBackfillRunning) {
      inst.spaceBackfillAgain = true;
      return;
    }
    inst.spaceBackfillRunning = true;
  }
  if (auto err = executor::Go([self] { runJoinedSpaceBackfill(self); })) {
    // No task could start: the request is dropped, and the next one may start a run again.
    {
      // Both flags are cleared together, because a request that came in after the claim has only
      // set the again flag and has no run to serve it.
      std::lock_guard lock(inst.spaceBackfillMu);
      inst.spaceBackfillRunning = false;
      inst.spaceBackfillAgain = false;
    }
    inst.LogW("", kBackfillModule, "joined space backfill not started err=%v", err);
  }
}

}  // namespace pc::api_impl::unread_reports
