// Looks for the GeoClue service on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
#pragma once

#include <gio/gio.h>

#include <chrono>

#include "location/geoclue/gobject_ref.h"

namespace vyloc {

// A private connection to the system bus when the GeoClue service is on it or can be started
// there, else null. Gives up after `limit`. Iterates `context`, which must be the calling thread's
// default context, until it has the answer.
GObjectRef<GDBusConnection> probeGeoClue(GMainContext* context, std::chrono::milliseconds limit);

}  // namespace vyloc
