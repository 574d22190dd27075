// The provider over a GeoClue client. GeoClue asks the user when a client starts, so the
// authorisation question is a start: a client that starts maps to status 4 (when in use), a
// refused one to 2. Locations become one-fix batches with the reported accuracy in metres.
#pragma once

#include <atomic>
#include <memory>

#include "location/core/provider.h"
#include "location/geoclue/geoclue_client.h"

namespace vyloc {

class GeoClueProvider final : public Provider, private GeoClueClientEvents {
 public:
  // Opens the client at once; until the service has answered, services count as on and the
  // status as not determined.
  explicit GeoClueProvider(std::unique_ptr<GeoClueClient> client);
  ~GeoClueProvider() override;

  bool servicesEnabled() const override;
  int32_t status() const override;
  void setEvents(ProviderEvents* events) override;
  void requestWhenInUseAuthorization() override;
  void startUpdates() override;
  void stopUpdates() override;

  // How a failure of the service counts: passing (code 0 of the location service's domain),
  // a denial (1) or anything else (2).
  static int32_t errorCode(const GError* error);

 private:
  void onOpened(bool locationAvailable, const GError* error) override;
  void onStarted(const GError* error) override;
  void onLocation(const Fix& fix) override;
  void onLocationError(const GError* error) override;

  void beginStart();
  void reportStatus(int32_t status);
  void reportFailure(int32_t code);

  std::unique_ptr<GeoClueClient> client_;
  std::atomic<bool> servicesOn_{true};
  std::atomic<int32_t> status_{kNotDetermined};
  ProviderEvents* events_ = nullptr;
  bool opened_ = false;
  bool asking_ = false;       // an authorisation question waits for a start
  bool wantUpdates_ = false;  // updates are wanted
  bool starting_ = false;     // a start is on its way
  bool active_ = false;       // the client runs
};

}  // namespace vyloc
