/*
 * Derives the push channel from the device's configured type and platform, with the type taking
 * precedence when it already names a mobile channel.
 */
#include "export/api_impl/core/push_register/push_channel.h"

#include "export/api_impl/core/startup/snapshot/app_cfg_snapshot.h"
#include "tools/text/text.h"

namespace pc::api_impl::push_register {

std::string pushChannelFor(std::string_view machType, std::string_view machPlat) {
  const std::string type = text::ToLowerAscii(text::TrimSpace(machType));
  if (isMobilePushChannel(type)) return type;
  const std::string plat = text::ToLowerAscii(text::TrimSpace(machPlat));
  if (plat.find("ios") != std::string::npos || plat == "iphone" || plat == "apple") return "apns";
  if (plat.find("android") != std::string::npos) return "fcm";
  // Any other type is returned as it is: "desktop" on "windows" stays "desktop", which
  // isMobilePushChannel then rejects, so no registration is sent.
  return type;
}

std::string pushChannelFromSnapshot() {
  const auto snapshot = startup::ReadAppCfgSnapshot();
  return pushChannelFor(snapshot.machType, snapshot.machPlat);
}

bool isMobilePushChannel(std::string_view channel) { return channel == "apns" || channel == "fcm"; }

}  // namespace pc::api_impl::push_register
