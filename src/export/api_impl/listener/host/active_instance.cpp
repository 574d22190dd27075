/*
 * Narrows the boundary's active core to a core::Core, filling the pointer text only when that cast
 * succeeds, so a view without a core has empty text.
 */
#include "export/api_impl/listener/host/active_instance.h"

#include "export/pc_impl/active_core.h"

namespace pc::api_impl::listener {

ActiveCoreView activeCore() {
  auto active = pc_impl::GetActiveCore();
  ActiveCoreView view;
  view.core = std::dynamic_pointer_cast<core::Core>(active.core);
  if (view.core) view.ptrText = std::move(active.ptrText);
  return view;
}

core::CoreInstancePtr activeInstance() { return activeCore().inst(); }

}  // namespace pc::api_impl::listener
