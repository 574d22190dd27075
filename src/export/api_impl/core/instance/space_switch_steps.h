// What a change of the selected space asks of areas above the core: telling the host the new
// space's own face, applying the face and languages stored for it, reloading its caches and
// applying its cached watermark. Those areas install their steps at load; until then each step
// logs that it is missing and does nothing.
//
// The steps run under the instance's selection lock and possibly under the core manager's write
// lock (a new core applies its slot's space inside a manager dispatch): they must not call a
// locked manager query, and they make no network call (remote work is only scheduled).
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/account_seams.h"

namespace pc::api_impl::core {

class CoreInstance;

struct SpaceSwitchSteps {
  // The own face of the now selected space, as looked up, to the host.
  std::function<void(CoreInstance&, const std::string& spaceId, const SelfSpaceFace& face)> emitCurrentSpaceFace;
  // The face and languages stored for the space in the joined-space record; whether there were any.
  std::function<bool(CoreInstance&, const std::string& spaceId)> applyPulledJoinedMemberFace;
  std::function<void(CoreInstance&)> reloadSelectedSpaceCaches;
  std::function<void(CoreInstance&)> applyCachedSpaceWatermark;
};

// Installs one step (an empty function restores its stand-in), keeping the others.
template <class Fn>
void SetSpaceSwitchStep(Fn SpaceSwitchSteps::* step, Fn fn);
// The installed steps, stand-ins filled in.
SpaceSwitchSteps installedSpaceSwitchSteps();

namespace detail {
void editSpaceSwitchSteps(const std::function<void(SpaceSwitchSteps&)>& edit);
}  // namespace detail

template <class Fn>
void SetSpaceSwitchStep(Fn SpaceSwitchSteps::* step, Fn fn) {
  detail::editSpaceSwitchSteps([&](SpaceSwitchSteps& s) { s.*step = std::move(fn); });
}

}  // namespace pc::api_impl::core
