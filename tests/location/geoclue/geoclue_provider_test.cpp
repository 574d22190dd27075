/*
 * Tests GeoClueProvider without a bus, by standing on both sides of it. FakeClient counts what the
 * provider asks of its client, and the tests play the service by calling the provider back through
 * the client's events pointer. Recorder turns what the provider reports into short texts, so a
 * whole sequence, order included, is compared as one vector. Everything happens on the test's
 * thread and no test waits. The table tests build a new provider for each row, so no state passes
 * from one row to the next.
 */
#include "location/geoclue/geoclue_provider.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vyloc {
namespace {

// Never answers by itself: a start stays pending until the test calls onStarted(). The provider,
// not the test, fills in `events`.
class FakeClient final : public GeoClueClient {
 public:
  GeoClueClientEvents* events = nullptr;
  int opens = 0;
  int starts = 0;
  int stops = 0;

  void setEvents(GeoClueClientEvents* e) override { events = e; }
  void open() override { ++opens; }
  void start() override { ++starts; }
  void stop() override { ++stops; }
};

// A failure from another error domain gets a different prefix, so a right code in the wrong domain
// still fails the comparison.
class Recorder final : public ProviderEvents {
 public:
  std::vector<std::string> events;
  void onAuthorizationChanged(int32_t status) override { events.push_back("status " + std::to_string(status)); }
  void onLocations(std::span<const Fix> batch) override {
    for (const Fix& f : batch) {
      char text[96];
      std::snprintf(text, sizeof text, "fix %g %g %g", f.latitude, f.longitude, f.accuracy);
      events.push_back(text);
    }
  }
  void onFailure(ProviderError error) override {
    events.push_back((error.domain == ErrorDomain::kLocationService ? "failure " : "other failure ") +
                     std::to_string(error.code));
  }
};

struct Error {
  GQuark domain;
  int code;
};

class GeoClueProviderTest : public ::testing::Test {
 protected:
  GeoClueProviderTest() {
    auto owned = std::make_unique<FakeClient>();
    // The provider takes ownership of the fake, so this plain pointer is valid only as long as
    // that provider lives. The recorder is declared before the provider and therefore outlives it.
    client = owned.get();
    provider = std::make_unique<GeoClueProvider>(std::move(owned));
    provider->setEvents(&recorder);
  }
  void opened(bool available = true, const GError* error = nullptr) { client->events->onOpened(available, error); }
  void started(std::optional<Error> error = std::nullopt) {
    // Without an error this is null, which is how a successful start is reported. The error is
    // freed when the function returns, so it is valid only during the callback.
    g_autoptr(GError) e = error ? g_error_new_literal(error->domain, error->code, "test") : nullptr;
    client->events->onStarted(e);
  }
  // Granted, then with updates running.
  void running() {
    // Two starts are answered here: the first belongs to the authorisation question, after which
    // the provider stops the client, and the second to the updates. A test therefore begins with
    // client->stops at 1 and an empty record.
    opened();
    provider->requestWhenInUseAuthorization();
    started();
    provider->startUpdates();
    started();
    recorder.events.clear();
  }

  FakeClient* client = nullptr;
  Recorder recorder;
  std::unique_ptr<GeoClueProvider> provider;
};

// Only the two access errors count as a refusal. Any other error reports -1 and leaves the status
// undetermined, because nobody has decided anything yet.
TEST_F(GeoClueProviderTest, AnAuthorisationQuestionIsAStartOfTheClient) {
  struct Row {
    const char* name;
    std::optional<Error> error;
    int32_t status;
    std::vector<std::string> events;
  };
  for (const Row& row : {
           Row{"granted", std::nullopt, kAuthorizedWhenInUse, {"status 4"}},
           Row{"refused by the agent", Error{G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED}, kDenied, {"status 2"}},
           Row{"refused locally", Error{G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED}, kDenied, {"status 2"}},
           Row{"service gone", Error{G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN}, kNotDetermined, {"status -1"}},
           Row{"timed out", Error{G_IO_ERROR, G_IO_ERROR_TIMED_OUT}, kNotDetermined, {"status -1"}},
       }) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<FakeClient>();
    FakeClient* fake = owned.get();
    GeoClueProvider p(std::move(owned));
    Recorder events;
    p.setEvents(&events);
    EXPECT_EQ(fake->opens, 1);
    fake->events->onOpened(true, nullptr);
    p.requestWhenInUseAuthorization();
    p.requestWhenInUseAuthorization();  // one question at a time
    EXPECT_EQ(fake->starts, 1);
    g_autoptr(GError) e = row.error ? g_error_new_literal(row.error->domain, row.error->code, "test") : nullptr;
    fake->events->onStarted(e);
    EXPECT_EQ(p.status(), row.status);
    EXPECT_EQ(events.events, row.events);
    // Started only to ask: a granted client does not keep running.
    EXPECT_EQ(fake->stops, row.error ? 0 : 1);
    // Holds in every row: a refused or failed start does not mean that the service has no
    // location.
    EXPECT_TRUE(p.servicesEnabled());
  }
}

TEST_F(GeoClueProviderTest, ServicesAreOffWhenTheServiceHasNoLocationOrCannotBeReached) {
  struct Row {
    const char* name;
    bool available;
    bool withError;
    bool enabled;
  };
  for (const Row& row : {Row{"available", true, false, true}, Row{"switched off", false, false, false},
                         Row{"not reached", false, true, false}}) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<FakeClient>();
    FakeClient* fake = owned.get();
    GeoClueProvider p(std::move(owned));
    Recorder events;
    p.setEvents(&events);
    EXPECT_TRUE(p.servicesEnabled());  // until the service has answered
    // The question is held back until onOpened(). If the service is usable, the start goes out
    // then and nothing is reported yet, as that start is still unanswered. Otherwise the question
    // ends with -1 and no start, so the asker is not left waiting.
    p.requestWhenInUseAuthorization();  // asked before the answer: waits for it
    EXPECT_EQ(fake->starts, 0);
    g_autoptr(GError) e = row.withError ? g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "x") : nullptr;
    fake->events->onOpened(row.available, e);
    EXPECT_EQ(p.servicesEnabled(), row.enabled);
    EXPECT_EQ(fake->starts, row.enabled ? 1 : 0);
    EXPECT_EQ(events.events, row.enabled ? std::vector<std::string>{} : std::vector<std::string>{"status -1"});
  }
}

// Reads that may succeed next time give 0, denied access gives 1, and a lost service or connection
// gives 2. A refused start reports the failure first and the changed status after it, and the
// comparison fixes that order.
TEST_F(GeoClueProviderTest, FailuresWhileUpdatesRunMapToTheLocationServicesCodes) {
  struct Row {
    const char* name;
    bool atStart;  // the failure answers a start rather than a location read
    Error error;
    std::vector<std::string> events;
  };
  for (const Row& row : {
           Row{"location replaced before it was read", false, {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD}, {"failure 0"}},
           Row{"location object gone", false, {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT}, {"failure 0"}},
           Row{"read timed out", false, {G_IO_ERROR, G_IO_ERROR_TIMED_OUT}, {"failure 0"}},
           Row{"read denied", false, {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED}, {"failure 1"}},
           Row{"connection lost", false, {G_IO_ERROR, G_IO_ERROR_CLOSED}, {"failure 2"}},
           Row{"service gone", false, {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY}, {"failure 2"}},
           Row{"start refused", true, {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED}, {"failure 1", "status 2"}},
           Row{"start failed", true, {G_DBUS_ERROR, G_DBUS_ERROR_FAILED}, {"failure 2"}},
       }) {
    SCOPED_TRACE(row.name);
    recorder.events.clear();
    // Replaces the fixture's provider, since a refusal in one row would otherwise colour the next.
    // The assignment destroys the old provider together with its fake, so `client` has to be moved
    // to the new one before running() uses it.
    auto owned = std::make_unique<FakeClient>();
    client = owned.get();
    provider = std::make_unique<GeoClueProvider>(std::move(owned));
    provider->setEvents(&recorder);
    running();
    g_autoptr(GError) e = g_error_new_literal(row.error.domain, row.error.code, "test");
    if (row.atStart) {
      // Updates already run, so they are stopped and started again to have a pending start that
      // the error can answer.
      provider->stopUpdates();
      provider->startUpdates();
      client->events->onStarted(e);
    } else {
      client->events->onLocationError(e);
    }
    EXPECT_EQ(recorder.events, row.events);
  }
}

// An impossible position is still delivered with its coordinates unchanged, but its accuracy
// becomes -1: {91, 13, 25} has a latitude above 90 and arrives as "fix 91 13 -1". NaN has its own
// case because it compares false with any limit, so a plain range check could let it pass.
TEST_F(GeoClueProviderTest, LocationsBecomeOneFixBatchesAndImpossiblePositionsAreInvalid) {
  running();
  const double nan = std::nan("");
  client->events->onLocation({52, 13, 25});
  client->events->onLocation({nan, 13, 25});
  client->events->onLocation({91, 13, 25});
  client->events->onLocation({52, -181, 25});
  client->events->onLocation({52, 13, -1});
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fix 52 13 25", "fix nan 13 -1", "fix 91 13 -1",
                                                       "fix 52 -181 -1", "fix 52 13 -1"}));
}

TEST_F(GeoClueProviderTest, NothingIsReportedWhileNoUpdatesAreWanted) {
  running();
  provider->stopUpdates();
  EXPECT_EQ(client->stops, 2);  // after the question, and now
  // Stands for answers that were already on their way when the updates were stopped; both the
  // location and the error must be dropped.
  g_autoptr(GError) e = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "late");
  client->events->onLocation({52, 13, 25});
  client->events->onLocationError(e);
  EXPECT_TRUE(recorder.events.empty());
}

}  // namespace
}  // namespace vyloc
