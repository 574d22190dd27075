// A provider that answers exactly what its configuration says, on the dispatcher's clock. Without a
// configuration it reports location services off, so no position is ever made up.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "location/core/dispatcher.h"
#include "location/core/fixed_config.h"
#include "location/core/provider.h"

namespace vyloc {

class FixedProvider final : public Provider {
 public:
  FixedProvider(Dispatcher& dispatcher, std::optional<FixedConfig> config);

  bool servicesEnabled() const override;
  int32_t status() const override;
  void setEvents(ProviderEvents* events) override;
  void requestWhenInUseAuthorization() override;
  void startUpdates() override;
  void stopUpdates() override;

 private:
  void answerAuthorization();
  void deliverRun(uint64_t run);
  bool isRunning(uint64_t run) const;

  Dispatcher& dispatcher_;
  const std::optional<FixedConfig> config_;
  std::atomic<int32_t> status_;
  ProviderEvents* events_ = nullptr;
  bool asking_ = false;
  bool running_ = false;
  uint64_t run_ = 0;  // numbers each start, so a delivery scheduled for an earlier one is dropped
  // Timers hold this weakly: a delivery falling due after the provider is gone does nothing.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace vyloc
