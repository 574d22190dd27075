// The host listener's exports and the release of held events, installed by the library's wiring.
#include "export/api_impl/listener/host/registrar/registrar.h"

#include "export/api_impl/core/slot_events/slot_events.h"
#include "export/api_impl/listener/host/set_listener.h"

namespace pc::api_impl::listener_registrar {

void Install() {
  listener::Register();
  slot_events::Register();
}

}  // namespace pc::api_impl::listener_registrar
