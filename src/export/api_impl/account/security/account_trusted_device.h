// The trusted-device list as the host shows it: every platform record reshaped into the same
// twelve members, times in Unix milliseconds, the device the core runs on marked, and the list
// sorted for display.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"

namespace pc::api_impl::account_security {

struct TrustedDevice {
  std::string deviceId;
  std::string deviceName;
  std::string devicePlatform;
  int32_t onlineStatus = 0;
  bool loggedIn = false;
  int64_t loginStateAt = 0;
  bool wsOnline = false;
  int64_t wsStateAt = 0;
  std::string lastActivateIp;
  std::string lastActivateIpRegion;
  int64_t lastActivateTime = 0;
  bool isCurrentDevice = false;
};

nlohmann::ordered_json toJSON(const TrustedDevice& device);
nlohmann::ordered_json toJSON(const std::vector<TrustedDevice>& devices);

// One platform device record; `currentDeviceId` marks this device when the record does not.
TrustedDevice mapTrustedDevice(const nlohmann::json& record, std::string_view currentDeviceId);

// The answer data {"devices":[...]}: null records skipped; missing, null or null data give no
// devices; anything else that is not that shape is 50999.
std::expected<std::vector<TrustedDevice>, errs::Error> mapPlatformTrustedDevicesResponse(
    std::string_view data, std::string_view currentDeviceId);

// The current device first, then online ones, then the latest activity; ties keep their order.
void sortTrustedDevices(std::vector<TrustedDevice>& devices);

}  // namespace pc::api_impl::account_security
