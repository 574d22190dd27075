/*
 * Turns device data into the entries the host shows, from one of two sources: the configured
 * device's snapshot, or the text of a platform device list. The list is read leniently, skipping
 * elements that are not objects, and gives no value when nothing usable is left. Callers can then
 * put the snapshot's entry in its place, which shares its first five fields with the platform's
 * entries.
 */
#include "export/api_impl/account/device/device_entries.h"

#include "export/api_impl/account/security/device_readings.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::account_device {
namespace {

std::string textOf(const nlohmann::json& record, std::string_view key) { return platform_json::mapString(record, {key}); }

// A missing key reads as false; a present one is left to boolFromAny, so the value need not be a
// JSON boolean.
bool flagOf(const nlohmann::json& record, std::string_view key) {
  auto it = record.find(key);
  return it != record.end() && account_security::boolFromAny(*it);
}

}  // namespace

nlohmann::ordered_json currentDeviceEntry(const platform_session::DeviceSnapshot& device, bool online) {
  return {{"deviceId", device.machId},
          {"deviceName", device.machName},
          {"locale", device.machLocale},
          {"platform", device.machPlat},
          {"online", online}};
}

std::optional<nlohmann::ordered_json> platformDeviceEntries(std::string_view data) {
  if (text::IsBlank(data)) return std::nullopt;
  const auto decoded = jsonx::ParseTree<nlohmann::json>(data);
  if (!decoded.is_object()) return std::nullopt;
  auto list = decoded.find("devices");
  if (list == decoded.end() || !list->is_array()) return std::nullopt;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& record : *list) {
    if (!record.is_object()) continue;
    const std::string platform = textOf(record, "devicePlatform");
    std::string name = textOf(record, "deviceName");
    // A device without a name is shown under its platform: devicePlatform "ios" with no deviceName
    // gives "ios" in both fields.
    if (name.empty()) name = platform;
    // Read once because it goes out under two names, online and wsOnline, which therefore agree in
    // each entry.
    const bool wsOnline = flagOf(record, "wsOnline");
    out.push_back({{"deviceId", textOf(record, "deviceId")},
                   {"deviceName", name},
                   {"locale", textOf(record, "language")},
                   {"platform", platform},
                   {"online", wsOnline},
                   {"loggedIn", flagOf(record, "loggedIn")},
                   {"loginStateAt", account_security::parseDeviceTimeMs(record, {"loginStateAt"})},
                   {"wsOnline", wsOnline},
                   {"wsStateAt", account_security::parseDeviceTimeMs(record, {"wsStateAt"})}});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace pc::api_impl::account_device
