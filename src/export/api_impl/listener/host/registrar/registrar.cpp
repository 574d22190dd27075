// Installs the host listener's exports and the release of held events when the library loads.
#include "export/api_impl/core/slot_events/slot_events.h"
#include "export/api_impl/listener/host/set_listener.h"

namespace {
[[maybe_unused]] const bool kRegistered = [] {
  pc::api_impl::listener::Register();
  pc::api_impl::slot_events::Register();
  return true;
}();
}  // namespace
