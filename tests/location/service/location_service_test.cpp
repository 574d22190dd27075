/*
 * Runs a LocationService whose search for a bus provider is replaced by a lambda, and checks which
 * kind of provider it settles on, how often it searched and what callers are told meanwhile. A
 * fixed configuration is answered as soon as the constructor returns; without one the search runs
 * on the service's own thread, so the tests call settle() on the dispatcher before they read a
 * result. The service owns the scripted provider and the tests keep only a raw pointer to it.
 */
#include "location/service/location_service.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/location/core/location_test_support.h"

namespace vyloc::testing {
namespace {

struct Choice {
  // Atomic because the search adds to it on the service's thread while the test holds it on its
  // own.
  std::atomic<int> asked{0};
  ScriptedProvider* found = nullptr;  // owned by the service once handed over
};

// The search lambda keeps `choice` by reference, so the Choice has to be declared before the
// service and outlive it.
ServiceOptions optionsWith(Choice& choice, bool geoClueThere, std::optional<std::string> fixed = std::nullopt) {
  ServiceOptions options;
  options.fixedConfig = std::move(fixed);
  options.findGeoClue = [&choice, geoClueThere]() -> std::unique_ptr<Provider> {
    ++choice.asked;
    if (!geoClueThere) return nullptr;
    auto provider = std::make_unique<ScriptedProvider>();
    provider->currentStatus = kAuthorizedWhenInUse;
    choice.found = provider.get();
    return provider;
  };
  return options;
}

TEST(LocationService, ChoosesTheProviderOnceAtFirstUse) {
  struct Row {
    const char* name;
    std::optional<std::string> fixed;
    bool geoClueThere;
    ProviderKind kind;
    int asked;
    int32_t authStatus;
  };
  // A configuration that is not understood still counts as a choice: "status=9" gives kFixed with
  // a refused answer and `asked` stays 0. Without a configuration `asked` is 1, and a search that
  // returns null ends in kFixed too.
  for (const Row& row : {
           Row{"fixed configuration", "status=4", true, ProviderKind::kFixed, 0, kAnswerGranted},
           Row{"fixed configuration not understood", "status=9", true, ProviderKind::kFixed, 0, kAnswerRefused},
           Row{"GeoClue there", std::nullopt, true, ProviderKind::kGeoClue, 1, kAnswerGranted},
           Row{"GeoClue not there", std::nullopt, false, ProviderKind::kFixed, 1, kAnswerRefused},
       }) {
    SCOPED_TRACE(row.name);
    Choice choice;
    LocationService service(optionsWith(choice, row.geoClueThere, row.fixed));
    if (row.fixed) {
      // Chosen at once: the answer is there before the thread has done anything.
      EXPECT_EQ(service.providerKind(), ProviderKind::kFixed);
      EXPECT_EQ(service.coordinator().authStatus(), row.authStatus);
    }
    settle(service.dispatcher());
    EXPECT_EQ(service.providerKind(), row.kind);
    EXPECT_EQ(choice.asked, row.asked);
    EXPECT_EQ(service.coordinator().authStatus(), row.authStatus);
  }
}

TEST(LocationService, WithoutAnyLocationServiceARequestEndsUnavailableWithoutATimeOut) {
  Choice choice;
  LocationService service(optionsWith(choice, /*geoClueThere=*/false));
  service.coordinator().startLocation(60000);
  settle(service.dispatcher());
  // Preset, so a call that returned 1 without writing `err` would leave -7 here.
  int32_t err = -7;
  EXPECT_EQ(service.coordinator().tryGetLocation(&err, nullptr, nullptr), 1);
  EXPECT_EQ(err, kResultUnavailable);
  // No timer is left, so the request ended by the missing provider and not by its limit of 60000.
  EXPECT_EQ(service.dispatcher().pendingTimers(), 0u);
}

TEST(LocationService, RequestsMadeWhileTheBusIsAskedRunOnceTheProviderIsChosen) {
  std::promise<void> busAnswers;
  std::shared_future<void> answered = busAnswers.get_future().share();
  std::promise<void> asking;
  ScriptedProvider* found = nullptr;
  ServiceOptions options;
  options.findGeoClue = [&, answered]() -> std::unique_ptr<Provider> {
    asking.set_value();
    // The service is destroyed before `busAnswers`, so a test that stops early would otherwise
    // leave this wait without an end.
    EXPECT_EQ(answered.wait_for(30s), std::future_status::ready);
    auto provider = std::make_unique<ScriptedProvider>();
    provider->currentStatus = kAuthorizedWhenInUse;
    found = provider.get();
    return provider;
  };
  LocationService service(std::move(options));
  // From here on the search is held inside the lambda, so the calls below surely come before the
  // choice.
  ASSERT_EQ(asking.get_future().wait_for(30s), std::future_status::ready);

  service.coordinator().startLocation(5000);
  EXPECT_EQ(service.coordinator().authStatus(), kAnswerNotAsked);  // never waits for the bus
  EXPECT_EQ(service.coordinator().tryGetLocation(nullptr, nullptr, nullptr), 0);
  busAnswers.set_value();
  settle(service.dispatcher());

  EXPECT_EQ(service.providerKind(), ProviderKind::kGeoClue);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->starts, 1);  // the request queued during the choice ran with the chosen provider
  EXPECT_EQ(service.coordinator().authStatus(), kAnswerGranted);
}

}  // namespace
}  // namespace vyloc::testing
