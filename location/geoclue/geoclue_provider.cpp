#include "location/geoclue/geoclue_provider.h"

#include <gio/gio.h>

#include <cmath>
#include <utility>

namespace vyloc {

namespace {

bool isDenial(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED);
}

// No position yet, but the service works: a call that timed out, or a location the service had
// already replaced by a newer one when it was read.
bool isPassing(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

bool isValidPosition(const Fix& fix) {
  return std::isfinite(fix.latitude) && std::isfinite(fix.longitude) && std::fabs(fix.latitude) <= 90 &&
         std::fabs(fix.longitude) <= 180;
}

}  // namespace

GeoClueProvider::GeoClueProvider(std::unique_ptr<GeoClueClient> client) : client_(std::move(client)) {
  client_->setEvents(this);
  client_->open();
}

GeoClueProvider::~GeoClueProvider() { client_->setEvents(nullptr); }

int32_t GeoClueProvider::errorCode(const GError* error) {
  if (isDenial(error)) return kLocationDenied;
  if (isPassing(error)) return kLocationUnknown;
  return kLocationFailed;
}

bool GeoClueProvider::servicesEnabled() const { return servicesOn_.load(); }

int32_t GeoClueProvider::status() const { return status_.load(); }

void GeoClueProvider::setEvents(ProviderEvents* events) { events_ = events; }

void GeoClueProvider::requestWhenInUseAuthorization() {
  if (!servicesOn_ || status_ != kNotDetermined || asking_) return;
  asking_ = true;
  if (opened_) beginStart();
}

void GeoClueProvider::startUpdates() {
  wantUpdates_ = true;
  if (opened_ && servicesOn_ && !active_) beginStart();
}

void GeoClueProvider::stopUpdates() {
  wantUpdates_ = false;
  if (active_) {
    active_ = false;
    client_->stop();
  }
}

void GeoClueProvider::beginStart() {
  if (starting_) return;
  starting_ = true;
  client_->start();
}

void GeoClueProvider::onOpened(bool locationAvailable, const GError* error) {
  opened_ = true;
  if (error || !locationAvailable) {
    servicesOn_ = false;
    // A question asked meanwhile gets its answer: unavailable.
    if (asking_) {
      asking_ = false;
      reportStatus(kStatusUnavailable);
    }
    return;
  }
  if (asking_ || wantUpdates_) beginStart();
}

void GeoClueProvider::onStarted(const GError* error) {
  starting_ = false;
  bool wasAsking = std::exchange(asking_, false);
  if (!error) {
    active_ = true;
    if (status_ != kAuthorizedWhenInUse) {
      status_ = kAuthorizedWhenInUse;
      reportStatus(kAuthorizedWhenInUse);
    }
    // Started only to ask: the client does not keep running for nobody.
    if (!wantUpdates_ && active_) {
      active_ = false;
      client_->stop();
    }
    return;
  }
  if (isDenial(error)) {
    bool changed = status_.exchange(kDenied) != kDenied;
    if (wantUpdates_) reportFailure(kLocationDenied);
    if (changed) reportStatus(kDenied);
    return;
  }
  if (wantUpdates_) reportFailure(errorCode(error));
  // Neither granted nor refused: this question is answered as unavailable and the status stays
  // undetermined, so a later request asks again.
  if (wasAsking) reportStatus(kStatusUnavailable);
}

void GeoClueProvider::onLocation(const Fix& fix) {
  if (!wantUpdates_ || !events_) return;
  Fix checked = fix;
  if (!isValidPosition(checked)) checked.accuracy = -1;  // never a position, wait for the next one
  events_->onLocations({&checked, 1});
}

void GeoClueProvider::onLocationError(const GError* error) {
  if (wantUpdates_) reportFailure(errorCode(error));
}

void GeoClueProvider::reportStatus(int32_t status) {
  if (events_) events_->onAuthorizationChanged(status);
}

void GeoClueProvider::reportFailure(int32_t code) {
  if (events_) events_->onFailure({ErrorDomain::kLocationService, code});
}

}  // namespace vyloc
