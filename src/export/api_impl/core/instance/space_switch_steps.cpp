#include "export/api_impl/core/instance/space_switch_steps.h"

#include <mutex>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::core {
namespace {

struct SpaceSwitchStepSet {
  std::mutex mu;
  SpaceSwitchSteps steps;
};

SpaceSwitchStepSet& spaceSwitchStepSet() {
  static auto* s = new SpaceSwitchStepSet();  // never destroyed: a selection may run while the process exits
  return *s;
}

void noteSpaceSwitchStepMissing(CoreInstance& inst, const char* step) {
  inst.LogD("", "space", "space switch step not installed step=%v", step);
}

}  // namespace

namespace detail {
// The edit runs with the mutex held, and the mutex is not recursive, so the edit must not install
// or fetch steps itself.
void editSpaceSwitchSteps(const std::function<void(SpaceSwitchSteps&)>& edit) {
  auto& s = spaceSwitchStepSet();
  std::lock_guard lock(s.mu);
  edit(s.steps);
}
}  // namespace detail

SpaceSwitchSteps installedSpaceSwitchSteps() {
  SpaceSwitchSteps out;
  {
    // Only the copy is made under the mutex. The steps run later from the copy, so a slow step
    // does not block an installer and a step may itself use this set.
    auto& s = spaceSwitchStepSet();
    std::lock_guard lock(s.mu);
    out = s.steps;
  }
  if (!out.emitCurrentSpaceFace) {
    out.emitCurrentSpaceFace = [](CoreInstance& inst, const std::string&, const SelfSpaceFace&) {
      noteSpaceSwitchStepMissing(inst, "emitCurrentSpaceFace");
    };
  }
  if (!out.applyPulledJoinedMemberFace) {
    out.applyPulledJoinedMemberFace = [](CoreInstance& inst, const std::string&) {
      noteSpaceSwitchStepMissing(inst, "applyPulledJoinedMemberFace");
      // False reports that nothing was stored for the space, which is the truthful result when no
      // step looked.
      return false;
    };
  }
  if (!out.reloadSelectedSpaceCaches) {
    out.reloadSelectedSpaceCaches = [](CoreInstance& inst) { noteSpaceSwitchStepMissing(inst, "reloadSelectedSpaceCaches"); };
  }
  if (!out.applyCachedSpaceWatermark) {
    out.applyCachedSpaceWatermark = [](CoreInstance& inst) { noteSpaceSwitchStepMissing(inst, "applyCachedSpaceWatermark"); };
  }
  return out;
}

}  // namespace pc::api_impl::core
