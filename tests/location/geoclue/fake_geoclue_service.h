// A GeoClue service for tests, built from libgeoclue's own skeleton types and served on its own
// thread and connection: a manager that hands out one client, and a client whose start is granted
// (it then reports one location), refused, or that belongs to a service with no location at all
// (switched off).
#pragma once

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;

namespace vyloc::testing {

class FakeGeoClueService {
 public:
  enum class Mode { kGrant, kRefuse, kSwitchedOff };
  struct Position {
    double latitude;
    double longitude;
    double accuracy;
  };

  FakeGeoClueService(std::string busAddress, Mode mode, Position position = {52.52, 13.405, 35});
  ~FakeGeoClueService();

  // Why it could not serve; empty when it owns the service's name on the bus.
  const std::string& failure() const { return failure_; }
  int starts() const { return starts_; }
  // What the client had been told before its last start.
  std::string desktopId() const;
  unsigned requestedAccuracy() const { return requestedAccuracy_; }

  // Called by the skeleton handlers on the service's thread.
  bool handleStart(void* client, void* invocation);
  void handleStop(void* client, void* invocation);

 private:
  void serve(std::promise<std::string> ready);

  const std::string address_;
  const Mode mode_;
  const Position position_;
  std::string failure_;
  std::thread thread_;
  GMainContext* const context_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> starts_{0};
  std::atomic<unsigned> requestedAccuracy_{0};
  mutable std::mutex mu_;
  std::string desktopId_;
};

}  // namespace vyloc::testing
