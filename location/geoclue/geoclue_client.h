// What the GeoClue provider needs of a GeoClue client. The library-backed client talks to the
// service on the system bus; tests hand in a fake. Calls and events run on the dispatcher thread.
#pragma once

#include <glib.h>

#include "location/core/provider.h"

namespace vyloc {

class GeoClueClientEvents {
 public:
  // The service answered whether it can give any location at all (false: switched off), or could
  // not be reached (`error` set).
  virtual void onOpened(bool locationAvailable, const GError* error) = 0;
  // The client runs (`error` null: the service, and the user's agent, let it) or did not start.
  virtual void onStarted(const GError* error) = 0;
  // A location the service reported; missing values come as a fix with negative accuracy.
  virtual void onLocation(const Fix& fix) = 0;
  // A reported location could not be read.
  virtual void onLocationError(const GError* error) = 0;

 protected:
  ~GeoClueClientEvents() = default;
};

class GeoClueClient {
 public:
  virtual ~GeoClueClient() = default;
  virtual void setEvents(GeoClueClientEvents* events) = 0;
  // Reaches the service; answered by onOpened.
  virtual void open() = 0;
  // Starts the client (which makes the service ask the user's agent); answered by onStarted.
  virtual void start() = 0;
  virtual void stop() = 0;
};

}  // namespace vyloc
