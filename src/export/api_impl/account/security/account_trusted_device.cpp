/*
 * Reads the platform's trusted-device answer into records, orders them and writes them out as JSON
 * for the host. The caller maps the text first, then sorts, then converts, since neither mapping
 * nor conversion changes the order. An answer of the wrong shape is an error, while null data or a
 * missing or null list means no devices.
 */
#include "export/api_impl/account/security/account_trusted_device.h"

#include <algorithm>
#include <tuple>

#include "compat/errcode/errcode.h"
#include "export/api_impl/account/security/device_readings.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::account_security {
namespace {

std::string textOf(const nlohmann::json& record, std::string_view key) {
  return platform_json::mapString(record, {key});
}

bool boolOf(const nlohmann::json& record, std::string_view key) {
  auto it = record.find(key);
  return it != record.end() && boolFromAny(*it);
}

}  // namespace

// An ordered object, so the host sees the fields in the order written here and not sorted by name.
nlohmann::ordered_json toJSON(const TrustedDevice& d) {
  return {{"deviceId", d.deviceId},
          {"deviceName", d.deviceName},
          {"devicePlatform", d.devicePlatform},
          {"onlineStatus", d.onlineStatus},
          {"loggedIn", d.loggedIn},
          {"loginStateAt", d.loginStateAt},
          {"wsOnline", d.wsOnline},
          {"wsStateAt", d.wsStateAt},
          {"lastActivateIp", d.lastActivateIp},
          {"lastActivateIpRegion", d.lastActivateIpRegion},
          {"lastActivateTime", d.lastActivateTime},
          {"isCurrentDevice", d.isCurrentDevice}};
}

nlohmann::ordered_json toJSON(const std::vector<TrustedDevice>& devices) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& d : devices) out.push_back(toJSON(d));
  return out;
}

TrustedDevice mapTrustedDevice(const nlohmann::json& record, std::string_view currentDeviceId) {
  TrustedDevice d;
  d.deviceId = textOf(record, "deviceId");
  d.devicePlatform = textOf(record, "devicePlatform");
  d.deviceName = textOf(record, "deviceName");
  if (d.deviceName.empty()) d.deviceName = d.devicePlatform;
  d.wsOnline = boolOf(record, "wsOnline");
  // A number that follows wsOnline, so the two cannot disagree; the sort below uses it to put
  // connected devices first.
  d.onlineStatus = d.wsOnline ? 1 : 0;
  d.loggedIn = boolOf(record, "loggedIn");
  d.loginStateAt = parseDeviceTimeMs(record, {"loginStateAt"});
  d.wsStateAt = parseDeviceTimeMs(record, {"wsStateAt"});
  d.lastActivateIp = textOf(record, "lastActivateIp");
  // The address is also accepted under lastIP, but only when lastActivateIp gives no text.
  if (d.lastActivateIp.empty()) d.lastActivateIp = textOf(record, "lastIP");
  d.lastActivateIpRegion = textOf(record, "lastActivateIpRegion");
  d.lastActivateTime = parseDeviceTimeMs(record, {"lastActivateTime", "lastLoginTime"});
  // Either the platform's own mark or a matching id is enough. The test for an empty current id
  // keeps a record without a deviceId from matching when the caller has no id either.
  d.isCurrentDevice = boolOf(record, "isCurrent") || (!currentDeviceId.empty() && d.deviceId == currentDeviceId);
  return d;
}

std::expected<std::vector<TrustedDevice>, errs::Error> mapPlatformTrustedDevicesResponse(
    std::string_view data, std::string_view currentDeviceId) {
  const auto unknown = [] { return std::unexpected(errs::Error(errcode::New(errcode::kCoreUnknown))); };
  if (text::IsBlank(data)) return unknown();
  const auto decoded = jsonx::ParseTree<nlohmann::json>(data);
  if (decoded.is_discarded() || !(decoded.is_object() || decoded.is_null())) return unknown();
  std::vector<TrustedDevice> devices;
  if (decoded.is_null()) return devices;
  auto list = decoded.find("devices");
  if (list == decoded.end() || list->is_null()) return devices;
  if (!list->is_array()) return unknown();
  for (const auto& record : *list) {
    // A null element is skipped, but any other element that is not an object fails the whole
    // answer: [null, {}] gives one device and [1, {}] gives kCoreUnknown.
    if (record.is_null()) continue;
    if (!record.is_object()) return unknown();
    devices.push_back(mapTrustedDevice(record, currentDeviceId));
  }
  return devices;
}

void sortTrustedDevices(std::vector<TrustedDevice>& devices) {
  // Comparing with greater-than puts the highest first: the current device, then connected ones,
  // then the latest activation. So (false, 1, 3) comes before (false, 0, 9), and (true, 0, 1)
  // before both. Devices equal in all three keep the platform's order, because the sort is stable.
  std::stable_sort(devices.begin(), devices.end(), [](const TrustedDevice& a, const TrustedDevice& b) {
    return std::tuple(a.isCurrentDevice, a.onlineStatus, a.lastActivateTime) >
           std::tuple(b.isCurrentDevice, b.onlineStatus, b.lastActivateTime);
  });
}

}  // namespace pc::api_impl::account_security
