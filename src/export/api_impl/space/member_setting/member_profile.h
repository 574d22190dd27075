// The profile of another member of a space as the host receives it.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"

namespace pc::api_impl::space_member_setting {

inline constexpr std::string_view kMemberProfileDetailPath = "/platform/space/member/profileDetail";

// The answer's object with `nodeId` set to the node when it is not blank, without the role-mark
// keys, and with `accountAvatar` as a host avatar map when an avatar is found in the account
// fields. 50125 for an empty or null answer; a decoding error for anything but an object.
std::expected<nlohmann::json, errs::Error> decodeSpaceMemberProfileInfo(std::string_view data, std::string_view nodeId);

}  // namespace pc::api_impl::space_member_setting
