/*
 * Runs a small GeoClue service on a thread of its own. The constructor starts that thread and
 * blocks until serve() has connected, exported a manager, a client and a location and taken the
 * bus name, or has handed back a text saying why not. After that the thread iterates a private
 * main context, where incoming calls reach the signal handlers and go on to handleStart() and
 * handleStop(). What the handlers record is read from the test's thread, so it is kept in atomics
 * or under mu_. The destructor raises a flag, wakes the context and joins.
 */
#include "fake_geoclue_service.h"

#include <geoclue.h>

#include "location/geoclue/libgeoclue_client.h"

namespace vyloc::testing {

namespace {

constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* kLocationPath = "/org/freedesktop/GeoClue2/Client/1/Location/1";
// Takes the name over from a service of an earlier test that may still hold it.
constexpr guint32 kReplaceName = 0x1 | 0x2;
constexpr guint32 kPrimaryOwner = 1;

// TRUE marks the call as handled. Each handler must also complete the invocation exactly once,
// because completing it consumes it.
gboolean onGetClient(GClueManager* manager, GDBusMethodInvocation* invocation, gpointer) {
  gclue_manager_complete_get_client(manager, invocation, kClientPath);
  return TRUE;
}

gboolean onStart(GClueClient* client, GDBusMethodInvocation* invocation, gpointer self) {
  return static_cast<FakeGeoClueService*>(self)->handleStart(client, invocation);
}

gboolean onStop(GClueClient* client, GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<FakeGeoClueService*>(self)->handleStop(client, invocation);
  return TRUE;
}

// Writes to *failure only when it fails, so serve() can chain the exports with && and keep the
// text of the first one that went wrong.
bool exportAt(gpointer skeleton, GDBusConnection* connection, const char* path, std::string* failure) {
  g_autoptr(GError) error = nullptr;
  if (g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton), connection, path, &error)) return true;
  *failure = std::string("cannot export ") + path + ": " + error->message;
  return false;
}

// Returns an empty text only when the bus makes this connection the primary owner. Being queued
// behind another owner is also an answer without a GError, so the result code has to be checked as
// well.
std::string ownName(GDBusConnection* connection) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kGeoClueBusName, kReplaceName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 20000,
      nullptr, &error);
  if (!reply) return std::string("cannot own the name: ") + error->message;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  return result == kPrimaryOwner ? "" : "the name is owned by another connection";
}

}  // namespace

// The thread is started in the body, once all members are initialised, because serve() reads them
// at once. failure_ is written here by the constructing thread after get() returns, so it needs no
// lock.
FakeGeoClueService::FakeGeoClueService(std::string busAddress, Mode mode, Position position)
    : address_(std::move(busAddress)), mode_(mode), position_(position), context_(g_main_context_new()) {
  std::promise<std::string> ready;
  auto served = ready.get_future();
  thread_ = std::thread([this, ready = std::move(ready)]() mutable { serve(std::move(ready)); });
  failure_ = served.get();
}

FakeGeoClueService::~FakeGeoClueService() {
  // The flag must be set before the wakeup: the other way round, the loop could wake, still see
  // false and block again. A wakeup sent while the loop is not blocking is not lost, as it ends
  // the next wait.
  stopping_ = true;
  g_main_context_wakeup(context_);
  thread_.join();
  g_main_context_unref(context_);
}

std::string FakeGeoClueService::desktopId() const {
  std::lock_guard lock(mu_);
  return desktopId_;
}

bool FakeGeoClueService::handleStart(void* clientObject, void* invocationObject) {
  auto* client = static_cast<GClueClient*>(clientObject);
  auto* invocation = static_cast<GDBusMethodInvocation*>(invocationObject);
  // The count, the desktop id and the accuracy are stored before any reply goes out, so a test
  // that has seen the answer also sees them. Refused starts count too.
  ++starts_;
  {
    std::lock_guard lock(mu_);
    const gchar* id = gclue_client_get_desktop_id(client);
    desktopId_ = id ? id : "";
  }
  requestedAccuracy_ = gclue_client_get_requested_accuracy_level(client);
  if (mode_ == Mode::kRefuse) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Geolocation disabled for this application");
    return true;
  }
  gclue_client_set_active(client, TRUE);
  // The reply goes out before the signal on the same connection, so the caller learns that its
  // start succeeded before it hears of a location. The old path "/" stands for no earlier
  // location.
  gclue_client_complete_start(client, invocation);
  gclue_client_set_location(client, kLocationPath);
  gclue_client_emit_location_updated(client, "/", kLocationPath);
  return true;
}

void FakeGeoClueService::handleStop(void* clientObject, void* invocationObject) {
  auto* client = static_cast<GClueClient*>(clientObject);
  gclue_client_set_active(client, FALSE);
  gclue_client_complete_stop(client, static_cast<GDBusMethodInvocation*>(invocationObject));
}

void FakeGeoClueService::serve(std::promise<std::string> ready) {
  GMainContext* context = context_;
  // GDBus delivers calls to the context that was the thread's default when an object was exported,
  // so this must come before the connection and the exports.
  g_main_context_push_thread_default(context);
  g_autoptr(GError) error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  GClueManager* manager = gclue_manager_skeleton_new();
  GClueClient* client = gclue_client_skeleton_new();
  GClueLocation* location = gclue_location_skeleton_new();

  std::string failure;
  if (!connection) {
    failure = std::string("cannot connect: ") + error->message;
  } else {
    // kSwitchedOff shows only here, as an accuracy level of none; handleStart() would still grant
    // a start in that mode.
    gclue_manager_set_available_accuracy_level(
        manager, mode_ == Mode::kSwitchedOff ? GCLUE_ACCURACY_LEVEL_NONE : GCLUE_ACCURACY_LEVEL_EXACT);
    gclue_location_set_latitude(location, position_.latitude);
    gclue_location_set_longitude(location, position_.longitude);
    gclue_location_set_accuracy(location, position_.accuracy);
    g_signal_connect(manager, "handle-get-client", G_CALLBACK(onGetClient), this);
    g_signal_connect(client, "handle-start", G_CALLBACK(onStart), this);
    g_signal_connect(client, "handle-stop", G_CALLBACK(onStop), this);
    if (exportAt(manager, connection, kGeoClueManagerPath, &failure) &&
        exportAt(client, connection, kClientPath, &failure) && exportAt(location, connection, kLocationPath, &failure)) {
      // The name is taken last, so whoever sees it on the bus finds the three objects already in
      // place.
      failure = ownName(connection);
    }
  }
  // Must be reached on failure as well, since the constructor waits for it. With a failure text
  // the loop below is skipped and the thread goes straight to the cleanup.
  ready.set_value(failure);
  while (failure.empty() && !stopping_) g_main_context_iteration(context, TRUE);

  if (connection) {
    g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(manager));
    g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(client));
    g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(location));
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_object_unref(location);
  g_object_unref(client);
  g_object_unref(manager);
  // Runs what the closing left queued, without blocking, while the context is still this thread's
  // default.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

}  // namespace vyloc::testing
