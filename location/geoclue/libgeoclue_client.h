// The GeoClue client over libgeoclue's D-Bus proxies, on a private connection to the system bus.
// Each asynchronous call holds the client's state weakly, so a reply arriving after the client is
// gone does nothing.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "location/geoclue/geoclue_client.h"

namespace vyloc {

inline constexpr const char* kGeoClueBusName = "org.freedesktop.GeoClue2";
inline constexpr const char* kGeoClueManagerPath = "/org/freedesktop/GeoClue2/Manager";

class LibGeoClueClient final : public GeoClueClient {
 public:
  // Takes a reference to `connection`, which it closes when it goes. `desktopId` names the
  // application to the service and its agent.
  LibGeoClueClient(GDBusConnection* connection, std::string desktopId);
  ~LibGeoClueClient() override;

  void setEvents(GeoClueClientEvents* events) override;
  void open() override;
  void start() override;
  void stop() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vyloc
