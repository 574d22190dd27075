/*
 * Drives the D-Bus conversation with GeoClue as a chain of asynchronous calls, where each reply
 * handler begins the next step. Opening builds the manager proxy and reports whether location is
 * available; starting then asks the manager for a client object, wraps it in a proxy, sets its
 * properties and calls Start. Once the signal handler is connected, a location signal leads to a
 * read of that location's properties, which becomes a fix. All steps share one state object that
 * handlers reach through a weak reference, and start() fails at once unless the manager proxy has
 * arrived.
 */
#include "location/geoclue/libgeoclue_client.h"

#include <geoclue.h>

#include <utility>

#include "location/geoclue/gobject_ref.h"

namespace vyloc {

namespace {

constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
// About a hundred metres.
constexpr guint kRequestedAccuracy = GCLUE_ACCURACY_LEVEL_STREET;
constexpr int kLocationReadTimeoutMs = 10000;

}  // namespace

// Owned by the client object; a running callback holds it too, but only until that callback
// returns.
struct LibGeoClueClient::State {
  GObjectRef<GDBusConnection> connection;
  GObjectRef<GCancellable> cancellable{g_cancellable_new()};
  std::string desktopId;
  GeoClueClientEvents* events = nullptr;
  GObjectRef<GClueManager> manager;
  GObjectRef<GClueClient> client;
  // Zero while no handler is connected; GLib gives out only ids above zero.
  gulong locationHandler = 0;
  // True from the GetClient request until the client proxy exists or a step has failed, so that a
  // second start() does not create another client.
  bool creatingClient = false;

  // Runs before the members are released, so the client proxy is still there to disconnect from.
  // Cancelled calls still complete later through finishCall, which frees their boxes and finds the
  // state gone. The connection closes asynchronously, with nobody waiting for the outcome.
  ~State() {
    g_cancellable_cancel(cancellable.get());
    if (locationHandler) g_signal_handler_disconnect(client.get(), locationHandler);
    g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
  }
};

namespace {

using State = LibGeoClueClient::State;
using StateRef = std::shared_ptr<State>;
using CallDone = void (*)(const StateRef&, GObject*, GAsyncResult*);

// The user data of every asynchronous call: the client's state, held weakly.
struct CallBox {
  std::weak_ptr<State> state;
  CallDone onDone;
};

// Takes the box back first, so it is freed even when the state is gone. The locked reference keeps
// the state alive through onDone, even if an event handler destroys the client meanwhile.
void finishCall(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallBox> box(static_cast<CallBox*>(data));
  if (StateRef state = box->state.lock()) box->onDone(state, source, result);
}

// The box is freed only by finishCall, so the two must be passed to a call together.
gpointer callBox(const StateRef& state, CallDone onDone) { return new CallBox{state, onDone}; }

// The dotted method name makes the proxy call the Properties interface instead of its own. The
// floating `value` is consumed by the message.
void setClientProperty(GClueClient* client, const char* name, GVariant* value) {
  // Ordered before Start on the same connection; a failure shows in Start's answer.
  g_dbus_proxy_call(G_DBUS_PROXY(client), "org.freedesktop.DBus.Properties.Set",
                    g_variant_new("(ssv)", kClientInterface, name, value), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                    nullptr, nullptr);
}

// A missing key or one of another type leaves `value` untouched. `found` is only ever cleared, so
// one flag can cover several lookups.
void lookupDouble(GVariant* properties, const char* name, double* value, bool* found) {
  if (!g_variant_lookup(properties, name, "d", value)) *found = false;
}

void onLocationRead(const StateRef& s, GObject* source, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!s->events) return;
  if (!reply) {
    s->events->onLocationError(error);
    return;
  }
  // The reply is a tuple holding one dictionary, as the type given with the call demands.
  g_autoptr(GVariant) properties = g_variant_get_child_value(reply, 0);
  bool found = true;
  Fix fix;
  lookupDouble(properties, "Latitude", &fix.latitude, &found);
  lookupDouble(properties, "Longitude", &fix.longitude, &found);
  lookupDouble(properties, "Accuracy", &fix.accuracy, &found);
  // One missing value spoils the whole fix: with latitude and longitude read but no accuracy,
  // accuracy becomes -1 and the receiver does not take it for a position.
  if (!found) fix.accuracy = -1;
  s->events->onLocation(fix);
}

// The root path names no location object, and GDBus accepts only valid object paths, so both cases
// end here without an event.
void readLocation(const StateRef& state, const char* path) {
  if (!g_variant_is_object_path(path) || g_str_equal(path, "/")) return;
  g_dbus_connection_call(state->connection.get(), kGeoClueBusName, path, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", kLocationInterface), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
                         kLocationReadTimeoutMs, state->cancellable.get(), finishCall, callBox(state, onLocationRead));
}

void onLocationUpdated(GClueClient*, const gchar*, const gchar* newPath, gpointer data) {
  // The proxy passes on signals of the service's own connection only.
  auto* weak = static_cast<std::weak_ptr<State>*>(data);
  if (StateRef state = weak->lock()) readLocation(state, newPath);
}

// GLib calls this when the handler is disconnected or the proxy is finalized, which ends the
// closure's ownership of the weak reference.
void freeWeakState(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); }

// The flag is cleared before the event, so a handler that calls start() again from onStarted is
// not turned away.
void reportStartError(State& s, const GError* error) {
  s.creatingClient = false;
  if (s.events) s.events->onStarted(error);
}

// Exactly one of `reply` and `error` is set; a null error tells the receiver that the client runs.
void onStartAnswered(const StateRef& s, GObject* source, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (s->events) s->events->onStarted(reply ? nullptr : error);
}

void callStart(const StateRef& state) {
  // The service may wait for the user's answer; that has no time limit of ours.
  g_dbus_proxy_call(G_DBUS_PROXY(state->client.get()), "Start", nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
                    state->cancellable.get(), finishCall, callBox(state, onStartAnswered));
}

void onClientProxy(const StateRef& s, GObject*, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  GClueClient* client = gclue_client_proxy_new_finish(result, &error);
  if (!client) {
    reportStartError(*s, error);
    return;
  }
  // Takes over the reference that the finish call returned.
  s->client.reset(client);
  s->creatingClient = false;
  // Connected before Start is called, so the first location cannot slip by. The closure holds the
  // state weakly because the state owns the proxy, and a strong reference would keep both alive
  // forever.
  s->locationHandler = g_signal_connect_data(client, "location-updated", G_CALLBACK(onLocationUpdated),
                                             new std::weak_ptr<State>(s), freeWeakState, GConnectFlags(0));
  setClientProperty(client, "DesktopId", g_variant_new_string(s->desktopId.c_str()));
  setClientProperty(client, "RequestedAccuracyLevel", g_variant_new_uint32(kRequestedAccuracy));
  callStart(s);
}

void onClientPath(const StateRef& s, GObject* source, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* path = nullptr;
  if (!gclue_manager_call_get_client_finish(GCLUE_MANAGER(source), &path, result, &error)) {
    reportStartError(*s, error);
    return;
  }
  // Only methods and signals of the client are used, so loading its properties would cost a round
  // trip for nothing.
  gclue_client_proxy_new(s->connection.get(), G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, kGeoClueBusName, path,
                         s->cancellable.get(), finishCall, callBox(s, onClientProxy));
}

void onManagerProxy(const StateRef& s, GObject*, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  GClueManager* manager = gclue_manager_proxy_new_finish(result, &error);
  if (!manager) {
    if (s->events) s->events->onOpened(false, error);
    return;
  }
  s->manager.reset(manager);
  // Without an owner the service is neither running nor could it be started. An available
  // accuracy of none is the service switched off.
  g_autofree gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(manager));
  // Null when the property was not loaded; that counts as switched on, and the owner alone
  // decides. With an owner and a level of 0 (none), the answer is false without an error.
  g_autoptr(GVariant) level = g_dbus_proxy_get_cached_property(G_DBUS_PROXY(manager), "AvailableAccuracyLevel");
  bool switchedOff = level && g_variant_is_of_type(level, G_VARIANT_TYPE_UINT32) &&
                     g_variant_get_uint32(level) == GCLUE_ACCURACY_LEVEL_NONE;
  if (s->events) s->events->onOpened(owner && !switchedOff, nullptr);
}

}  // namespace

LibGeoClueClient::LibGeoClueClient(GDBusConnection* connection, std::string desktopId)
    : state_(std::make_shared<State>()) {
  state_->connection = refObject(connection);
  state_->desktopId = std::move(desktopId);
}

// Dropping the state runs its destructor, at once or when the callback now holding it returns.
LibGeoClueClient::~LibGeoClueClient() = default;

// May be null, which silences later events; each report checks the pointer first.
void LibGeoClueClient::setEvents(GeoClueClientEvents* events) { state_->events = events; }

void LibGeoClueClient::open() {
  // Without flags the proxy loads the manager's properties as it is made, and onManagerProxy reads
  // the accuracy level from that cache.
  gclue_manager_proxy_new(state_->connection.get(), G_DBUS_PROXY_FLAGS_NONE, kGeoClueBusName, kGeoClueManagerPath,
                          state_->cancellable.get(), finishCall, callBox(state_, onManagerProxy));
}

// A client made earlier is started again directly, without asking the manager for a new one.
void LibGeoClueClient::start() {
  if (state_->client) {
    callStart(state_);
    return;
  }
  // The chain already under way ends in Start or in an error, and that one onStarted answers this
  // call too.
  if (state_->creatingClient) return;
  // Here onStarted runs inside start() itself, so a caller must have its own state in order before
  // calling.
  if (!state_->manager) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, "GeoClue is not reached");
    reportStartError(*state_, error);
    return;
  }
  state_->creatingClient = true;
  gclue_manager_call_get_client(state_->manager.get(), state_->cancellable.get(), finishCall,
                                callBox(state_, onClientPath));
}

void LibGeoClueClient::stop() {
  // Keeps the proxy and its signal handler for the next start. Before the proxy exists there is
  // nothing to stop.
  if (!state_->client) return;
  g_dbus_proxy_call(G_DBUS_PROXY(state_->client.get()), "Stop", nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                    nullptr, nullptr);
}

}  // namespace vyloc
