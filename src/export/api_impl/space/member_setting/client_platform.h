// The client platform of this process and the member setting that holds its notification switch.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::space_member_setting {

// The machine platform the host configured, trimmed; when blank, the environment's.
std::string currentClientPlatform();
// "notifyWeb", "notifyWindows", "notifyApple", "notifyMacArm64" or "notifyAndroid" for the trimmed
// platform word in any letter case; 50110 for any other word.
std::expected<std::string, errs::Error> noticeSwitchSettingField(std::string_view platform);

}  // namespace pc::api_impl::space_member_setting
