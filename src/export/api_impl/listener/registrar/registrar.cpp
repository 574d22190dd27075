// Installs the host listener's exports and the release of held events when the library loads.
#include "export/api_impl/listener/set_listener.h"
#include "export/api_impl/slot_events/slot_events.h"

namespace {
[[maybe_unused]] const bool kRegistered = [] {
  pc::api_impl::listener::Register();
  pc::api_impl::slot_events::Register();
  return true;
}();
}  // namespace
