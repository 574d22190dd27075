// Where the boundary finds the active core. The core-instance manager installs its lookup at
// load; until then (and in tests that install their own) the library has no active core.
#pragma once

#include <memory>
#include <string>

#include "export/api_intf/icore.h"

namespace pc::pc_impl {

struct ActiveCore {
  std::shared_ptr<api_intf::ICore> core;  // null: no core is active
  std::string ptrText;                    // the core pointer text the host repeats in its context
};

using ActiveCoreSource = ActiveCore (*)();

// Installs the lookup; nullptr restores "no active core".
void SetActiveCoreSource(ActiveCoreSource source);
ActiveCore GetActiveCore();

}  // namespace pc::pc_impl
