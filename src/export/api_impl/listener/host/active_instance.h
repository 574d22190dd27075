// The active core as this area needs it: the core behind the boundary's active-core lookup and
// its instance.
#pragma once

#include <memory>
#include <string>

#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::listener {

struct ActiveCoreView {
  core::CorePtr core;   // null: no core is active (or the active core is not a Core)
  std::string ptrText;  // its pointer text
  core::CoreInstancePtr inst() const { return core ? core->Inst() : nullptr; }
};
ActiveCoreView activeCore();
// The active core's instance, or null.
core::CoreInstancePtr activeInstance();

}  // namespace pc::api_impl::listener
