// The GeoClue provider end to end: a private dbus-daemon stands in for the system bus and a fake
// GeoClue service, built from libgeoclue's skeletons, serves on it.
#include <geoclue.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_geoclue_service.h"
#include "location/geoclue/bus_probe.h"
#include "location/service/location_service.h"
#include "test_bus.h"

namespace vyloc::testing {
namespace {

using namespace std::chrono_literals;

// Generous: the bus round trips must not race a loaded machine.
constexpr std::chrono::milliseconds kBusLimit = 20s;

class GeoClueOnTestBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus = new TestBus();
    // Set before any thread of this process can read the environment.
    if (bus->running()) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete bus;
    bus = nullptr;
  }
  void SetUp() override {
    if (bus->running()) return;
    std::string message = "dbus-daemon could not start: " + bus->failure();
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << message;
    GTEST_SKIP() << message;
  }

  static bool probe() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool found = probeGeoClue(context, kBusLimit) != nullptr;
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return found;
  }

  static TestBus* bus;
};

TestBus* GeoClueOnTestBus::bus = nullptr;

template <typename Done>
bool pollUntil(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(GeoClueOnTestBus, TheProbeFindsTheServiceOnlyWhileItIsOnTheBus) {
  EXPECT_FALSE(probe());
  {
    FakeGeoClueService service(bus->address(), FakeGeoClueService::Mode::kGrant);
    ASSERT_EQ(service.failure(), "");
    EXPECT_TRUE(probe());
  }
}

TEST_F(GeoClueOnTestBus, TheServicesAnswerEndsTheRequest) {
  struct Row {
    const char* name;
    FakeGeoClueService::Mode mode;
    int32_t err;
    int32_t authStatus;
    int32_t granted;
  };
  for (const Row& row : {
           Row{"granted", FakeGeoClueService::Mode::kGrant, kResultSuccess, kAnswerGranted, 1},
           Row{"refused", FakeGeoClueService::Mode::kRefuse, kResultDenied, kAnswerRefused, 0},
           Row{"switched off", FakeGeoClueService::Mode::kSwitchedOff, kResultUnavailable, kAnswerRefused, 0},
       }) {
    SCOPED_TRACE(row.name);
    FakeGeoClueService fake(bus->address(), row.mode, {48.8566, 2.3522, 35});
    ASSERT_EQ(fake.failure(), "");
    ServiceOptions options;
    options.findGeoClue = [] { return findGeoClueOnSystemBus(kBusLimit); };
    LocationService service(std::move(options));
    ASSERT_TRUE(pollUntil([&] { return service.providerKind() != ProviderKind::kNone; }));
    EXPECT_EQ(service.providerKind(), ProviderKind::kGeoClue);

    LocationCoordinator& c = service.coordinator();
    c.startLocation(60000);  // far beyond the test: only the service's answer can end it
    int32_t err = -7;
    double lat = 0;
    double lng = 0;
    ASSERT_TRUE(pollUntil([&] { return c.tryGetLocation(&err, &lat, &lng) == 1; }));
    EXPECT_EQ(err, row.err);
    if (row.err == kResultSuccess) {
      EXPECT_EQ(lat, 48.8566);
      EXPECT_EQ(lng, 2.3522);
      EXPECT_EQ(fake.requestedAccuracy(), GCLUE_ACCURACY_LEVEL_STREET);
      EXPECT_NE(fake.desktopId(), "");
    }
    // The status is what the start made of it; a new authorisation request answers from it.
    EXPECT_EQ(c.authStatus(), row.authStatus);
    c.startAuth();
    int32_t granted = -7;
    ASSERT_TRUE(pollUntil([&] { return c.tryGetAuth(&granted) == 1; }));
    EXPECT_EQ(granted, row.granted);
  }
}

}  // namespace
}  // namespace vyloc::testing
