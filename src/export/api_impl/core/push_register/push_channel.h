// The push channel of this device, from the host's configuration.
#pragma once

#include <string>
#include <string_view>

namespace pc::api_impl::push_register {

// machType (trimmed, lower case) when it is "apns" or "fcm"; else "apns" when machPlat (trimmed,
// lower case) contains "ios" or is "iphone" or "apple"; else "fcm" when it contains "android";
// else the lower-cased machType (possibly empty).
std::string pushChannelFor(std::string_view machType, std::string_view machPlat);
// pushChannelFor over the host configuration snapshot.
std::string pushChannelFromSnapshot();
// Only these channels register.
bool isMobilePushChannel(std::string_view channel);

}  // namespace pc::api_impl::push_register
