/*
 * Keeps one shared HTTPS client in a process-wide slot, together with the settings it is built
 * from. Callers receive a shared pointer, so replacing the client does not disturb requests that
 * still hold the old one. A shared mutex guards client and settings alike.
 */
#include "pkg/network/api_client.h"

#include <mutex>
#include <shared_mutex>

#include "compat/platform/transport/platform_client.h"

namespace pc::network {
namespace {

struct Slot {
  std::shared_mutex mu;
  APIClient client;
  APIClientSettings settings;
};

Slot& TheSlot() {
  static Slot* slot = new Slot();  // outlives every engine task
  return *slot;
}

APIClient Build(const APIClientSettings& s) {
  transport::CurlClientOptions o = transport::MutualTLSClientOptions(s.tls ? s.tls() : pki::TLSConfig());
  o.timeout = s.timeout;
  o.max_connections = kAPIMaxIdleConns;
  o.idle_close = kAPIIdleConnTimeout;
  return std::make_shared<const transport::CurlClient>(std::move(o));
}

}  // namespace

APIClient newMTLSAPIClient() {
  APIClientSettings s;
  {
    std::shared_lock lk(TheSlot().mu);
    s = TheSlot().settings;
  }
  // The settings were copied under the lock, so the build itself does not block users of the slot.
  return Build(s);
}

APIClient currentAPIClient() {
  Slot& slot = TheSlot();
  {
    std::shared_lock lk(slot.mu);
    if (slot.client) return slot.client;
  }
  std::unique_lock lk(slot.mu);
  // Checked again because another thread may have built the client between the two locks.
  if (!slot.client) slot.client = Build(slot.settings);
  return slot.client;
}

void resetAPIClient() {
  Slot& slot = TheSlot();
  APIClient old;
  std::unique_lock lk(slot.mu);
  // The old client's idle connections close when the last running request lets go of it.
  old = std::move(slot.client);
  // Built under the exclusive lock, so concurrent callers wait for the new client rather than find
  // an empty slot.
  slot.client = Build(slot.settings);
  lk.unlock();
}

APIClientSettings SetAPIClientSettingsForTest(APIClientSettings settings) {
  Slot& slot = TheSlot();
  APIClient old;
  std::unique_lock lk(slot.mu);
  std::swap(slot.settings, settings);
  // The lock is declared after old and is therefore released before the old client is let go.
  old = std::move(slot.client);
  return settings;
}

transport::Sleeper APIRetrySleeper() {
  std::shared_lock lk(TheSlot().mu);
  return TheSlot().settings.retry_sleep ? TheSlot().settings.retry_sleep : transport::Sleeper(&transport::InterruptibleSleep);
}

}  // namespace pc::network
