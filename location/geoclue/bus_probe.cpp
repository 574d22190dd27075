/*
 * Finds out whether GeoClue is available on the system bus by running the given context until
 * there is an outcome or the limit passes. The callbacks form a chain: once connected, ask whether
 * the name has an owner, and if not, whether the bus could start the service on demand. They share
 * a ProbeState whose outcome leaves kAsking once, which ends the wait. The context must be the
 * calling thread's default, because GLib completes the asynchronous calls there. On success the
 * caller receives the open connection.
 */
#include "location/geoclue/bus_probe.h"

#include <memory>

#include "location/geoclue/libgeoclue_client.h"

namespace vyloc {

namespace {

enum class ProbeOutcome { kAsking, kFound, kAbsent };

// Shared with the callbacks, which may come in after the probe has given up.
struct ProbeState {
  GObjectRef<GCancellable> cancellable{g_cancellable_new()};
  GObjectRef<GDBusConnection> connection;
  ProbeOutcome outcome = ProbeOutcome::kAsking;
  int callTimeoutMs = 0;
};

using ProbeRef = std::shared_ptr<ProbeState>;

// GLib carries callback data as a bare pointer, so each asynchronous call gets its own
// heap-allocated reference. The callback must hand it to takeProbe exactly once, or it leaks or is
// freed twice.
gpointer probeBox(const ProbeRef& state) { return new ProbeRef(state); }

ProbeRef takeProbe(gpointer data) {
  std::unique_ptr<ProbeRef> box(static_cast<ProbeRef*>(data));
  // The reference is copied out before the box is deleted, so the state lives at least as long as
  // the callback.
  return *box;
}

void busCall(const ProbeRef& state, const char* method, GVariant* args, const GVariantType* replyType,
             GAsyncReadyCallback done) {
  g_dbus_connection_call(state->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", method, args, replyType, G_DBUS_CALL_FLAGS_NONE, state->callTimeoutMs,
                         state->cancellable.get(), done, probeBox(state));
}

void onActivatableNames(GObject* source, GAsyncResult* result, gpointer data) {
  ProbeRef state = takeProbe(data);
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (state->outcome != ProbeOutcome::kAsking) return;
  // Set before the reply is examined, so a failed call or a list without the name also ends the
  // wait.
  state->outcome = ProbeOutcome::kAbsent;
  if (!reply) return;
  // The array is ours to free, but its strings belong to `reply` and must not be used after it.
  g_autofree const gchar** names = nullptr;
  g_variant_get(reply, "(^a&s)", &names);
  for (const gchar** name = names; name && *name; ++name) {
    if (g_str_equal(*name, kGeoClueBusName)) state->outcome = ProbeOutcome::kFound;
  }
}

void onNameHasOwner(GObject* source, GAsyncResult* result, gpointer data) {
  ProbeRef state = takeProbe(data);
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (state->outcome != ProbeOutcome::kAsking) return;
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  if (owned) {
    state->outcome = ProbeOutcome::kFound;
    return;
  }
  // A failed call also gets here, since `owned` stays FALSE: a service that is not running may
  // still be startable.
  busCall(state, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), onActivatableNames);
}

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
  ProbeRef state = takeProbe(data);
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (!connection) {
    if (state->outcome == ProbeOutcome::kAsking) state->outcome = ProbeOutcome::kAbsent;
    return;
  }
  state->connection.reset(connection);
  // The probe may have given up while connecting; no further question is sent then.
  if (state->outcome != ProbeOutcome::kAsking) return;
  busCall(state, "NameHasOwner", g_variant_new("(s)", kGeoClueBusName), G_VARIANT_TYPE("(b)"), onNameHasOwner);
}

gboolean onProbeDeadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

GObjectRef<GDBusConnection> probeGeoClue(GMainContext* context, std::chrono::milliseconds limit) {
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!address) return nullptr;

  auto state = std::make_shared<ProbeState>();
  state->callTimeoutMs = static_cast<int>(limit.count());
  // A private connection: the process's shared system-bus connection, if the host has one, keeps
  // its own settings (it ends the process when the bus goes away).
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, state->cancellable.get(), onConnected, probeBox(state));

  bool timedOut = false;
  // Attached to the same context as the loop, whose iterations block: this source wakes it when
  // the bus stays silent.
  GSource* deadline = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(deadline, onProbeDeadline, &timedOut, nullptr);
  g_source_attach(deadline, context);
  while (state->outcome == ProbeOutcome::kAsking && !timedOut) g_main_context_iteration(context, TRUE);
  // Needed when an answer came first: the source points at the local `timedOut` and must not fire
  // after this function returns.
  g_source_destroy(deadline);
  g_source_unref(deadline);

  if (state->outcome == ProbeOutcome::kFound) return std::move(state->connection);
  // Marked before cancelling, so callbacks that run later see a finished probe and send nothing
  // more. Their boxed references keep the state alive until then.
  state->outcome = ProbeOutcome::kAbsent;
  g_cancellable_cancel(state->cancellable.get());
  if (state->connection) g_dbus_connection_close(state->connection.get(), nullptr, nullptr, nullptr);
  return nullptr;
}

}  // namespace vyloc
