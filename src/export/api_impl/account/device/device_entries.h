// The devices of the account as the host shows them: the one the core runs on, described by the
// host's configuration, and the ones the platform lists with their connection and sign-in states.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/platform_session/platform_session.h"

namespace pc::api_impl::account_device {

// {deviceId, deviceName, locale, platform, online} of the configured device.
nlohmann::ordered_json currentDeviceEntry(const platform_session::DeviceSnapshot& device, bool online);

// The entries of a trusted-devices answer ({"devices":[...]}), in order, one per object element,
// with loggedIn, loginStateAt, wsOnline and wsStateAt besides; none when the answer is empty, does
// not decode as such an object, or holds no object element.
std::optional<nlohmann::ordered_json> platformDeviceEntries(std::string_view data);

}  // namespace pc::api_impl::account_device
