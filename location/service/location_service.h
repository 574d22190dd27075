// The dispatcher thread, the provider and the coordinator of one process. The provider is chosen
// once, at first use: a fixed configuration chooses the fixed provider at once; otherwise the
// dispatcher thread looks for the GeoClue service and falls back to the fixed provider without a
// configuration (location services off). Work queued by the calls runs after the choice.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "location/core/clock.h"
#include "location/core/dispatcher.h"
#include "location/core/location_coordinator.h"
#include "location/core/provider.h"

namespace vyloc {

enum class ProviderKind { kNone, kFixed, kGeoClue };

struct ServiceOptions {
  std::shared_ptr<const Clock> clock;  // the monotonic clock when null
  // The fixed provider's configuration text. When set, the fixed provider is chosen at once and
  // the bus is not asked; a text that is not understood leaves it without a configuration.
  std::optional<std::string> fixedConfig;
  // Runs on the dispatcher thread and gives the GeoClue provider, or null when the service is not
  // there. Default: ask the system bus, waiting at most a second.
  std::function<std::unique_ptr<Provider>()> findGeoClue;
};

class LocationService {
 public:
  explicit LocationService(ServiceOptions options);
  ~LocationService();
  LocationService(const LocationService&) = delete;
  LocationService& operator=(const LocationService&) = delete;

  LocationCoordinator& coordinator() { return *coordinator_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  ProviderKind providerKind() const { return kind_.load(); }

 private:
  void choose(std::unique_ptr<Provider> provider, ProviderKind kind);

  ServiceOptions options_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Provider> provider_;
  std::atomic<Provider*> chosen_{nullptr};
  std::atomic<ProviderKind> kind_{ProviderKind::kNone};
  std::shared_ptr<LocationCoordinator> coordinator_;
};

// The GeoClue provider when the system bus has the service, else null; the bus is asked for at
// most `limit`. Dispatcher thread.
std::unique_ptr<Provider> findGeoClueOnSystemBus(std::chrono::milliseconds limit = std::chrono::seconds(1));

// The process's service, made on first use from VYLOC_FIXED and the system bus and never
// destroyed; null when it could not be made (a later call tries again).
LocationService* processLocationService();

}  // namespace vyloc
