// Platform names and the numeric platform identifiers of the messaging service.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace pc::platform {

inline constexpr int32_t kPlatformIOS = 1;
inline constexpr int32_t kPlatformAndroid = 2;
inline constexpr int32_t kPlatformWindows = 3;
inline constexpr int32_t kPlatformOSX = 4;
inline constexpr int32_t kPlatformWeb = 5;
inline constexpr int32_t kPlatformMiniWeb = 6;
inline constexpr int32_t kPlatformLinux = 7;
inline constexpr int32_t kPlatformAPad = 8;
inline constexpr int32_t kPlatformIPad = 9;
inline constexpr int32_t kPlatformAdmin = 10;
inline constexpr int32_t kPlatformHarmonyOS = 11;
inline constexpr int32_t kPlatformBot = 12;

// Table name, any-case name, alias; anything else (the empty name too) is web (5).
int32_t ResolvePlatformID(std::string_view name);

// The "pid" claim of an access token (its signature is not checked; the value only serves to drop
// sessions issued for another platform). (0, false) for anything but a positive claim.
std::pair<int32_t, bool> ParseAccessTokenPlatformID(std::string_view token);

}  // namespace pc::platform
