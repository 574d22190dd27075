/*
 * Wires up the thread, provider and coordinator, and decides which provider serves the process. A
 * fixed configuration is settled in the constructor, before the thread starts; otherwise the
 * thread's opening function searches for GeoClue and falls back to a fixed provider. The
 * coordinator gets a function that reads the atomic pointer to the chosen provider, which is null
 * before the choice and after shutdown.
 */
#include "location/service/location_service.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "location/core/fixed_provider.h"
#include "location/geoclue/bus_probe.h"
#include "location/geoclue/geoclue_provider.h"
#include "location/geoclue/libgeoclue_client.h"

namespace vyloc {

namespace {

std::optional<FixedConfig> configFromText(const std::string& text) {
  auto parsed = parseFixedConfig(text);
  if (!parsed) return std::nullopt;  // not understood: services off rather than a guess
  return std::move(*parsed);
}

}  // namespace

std::unique_ptr<Provider> findGeoClueOnSystemBus(std::chrono::milliseconds limit) {
  // The probe needs the calling thread's default context, which is why this belongs on the
  // dispatcher thread.
  auto connection = probeGeoClue(g_main_context_get_thread_default(), limit);
  if (!connection) return nullptr;
  // The service and its agent know an application by its desktop id; the program's name is the
  // closest a library can tell.
  return std::make_unique<GeoClueProvider>(
      std::make_unique<LibGeoClueClient>(connection.get(), program_invocation_short_name));
}

LocationService::LocationService(ServiceOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = std::make_shared<SteadyClock>();
  if (!options_.findGeoClue) options_.findGeoClue = [] { return findGeoClueOnSystemBus(); };
  dispatcher_ = std::make_unique<Dispatcher>(options_.clock);
  coordinator_ = LocationCoordinator::create(*dispatcher_, [this] { return chosen_.load(); });
  if (options_.fixedConfig) {
    choose(std::make_unique<FixedProvider>(*dispatcher_, configFromText(*options_.fixedConfig)), ProviderKind::kFixed);
  }
  dispatcher_->start(
      [this] {
        // Already set when the constructor chose the fixed provider, and the bus is then left
        // alone.
        if (kind_ != ProviderKind::kNone) return;
        std::unique_ptr<Provider> geoClue;
        // An exception counts as no service found, so the fallback below still gives the process a
        // provider.
        try {
          geoClue = options_.findGeoClue();
        } catch (...) {
        }
        if (geoClue) {
          choose(std::move(geoClue), ProviderKind::kGeoClue);
        } else {
          choose(std::make_unique<FixedProvider>(*dispatcher_, std::nullopt), ProviderKind::kFixed);
        }
      },
      [this] {
        // The provider's objects belong to the dispatcher thread; they go there, after the last task.
        chosen_ = nullptr;
        // The pointer was cleared first, so the coordinator's function cannot hand out a provider
        // being destroyed.
        provider_.reset();
      });
}

LocationService::~LocationService() {
  // Members would go in reverse order of declaration, coordinator first; the explicit resets make
  // the dispatcher go before it.
  dispatcher_.reset();
  coordinator_.reset();
}

// The kind is stored last, so whoever reads a kind other than kNone also finds the pointer set.
void LocationService::choose(std::unique_ptr<Provider> provider, ProviderKind kind) {
  provider_ = std::move(provider);
  chosen_ = provider_.get();
  kind_ = kind;
}

LocationService* processLocationService() {
  static std::once_flag once;
  static LocationService* instance = nullptr;
  try {
    // If the constructor throws, the flag stays unset and the next call runs this again.
    std::call_once(once, [] {
      ServiceOptions options;
      const char* fixed = std::getenv("VYLOC_FIXED");
      // An empty variable counts as unset.
      if (fixed && *fixed) options.fixedConfig = fixed;
      instance = new LocationService(std::move(options));
    });
  } catch (...) {
    return nullptr;
  }
  return instance;
}

}  // namespace vyloc
