// What the fixed provider answers, read from a text such as the VYLOC_FIXED variable:
//   services=on;status=0;auth=grant;auth_delay_ms=200;fixes=52.52,13.405,25/48.85,2.35,-1;fix_delay_ms=200;error=0
// Entries are `key=value`, separated by ';'. Every key is optional and may appear once:
//   services       on | off                        (on)
//   status         first authorisation status 0-4  (0, not determined)
//   auth           grant | deny | none: the answer to an authorisation request (none: never answered)
//   auth_delay_ms  delay of that answer            (0)
//   fixes          latitude,longitude,accuracy fixes separated by '/', delivered as one batch
//                  once updates have run for fix_delay_ms; a negative accuracy marks an invalid fix
//   fix_delay_ms   (0)
//   error          a code of the location service's error domain, reported at the same moment,
//                  before the fixes
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "location/core/provider.h"

namespace vyloc {

enum class AuthAnswer { kNone, kGrant, kDeny };

struct FixedConfig {
  bool servicesEnabled = true;
  int32_t status = kNotDetermined;
  AuthAnswer authAnswer = AuthAnswer::kNone;
  std::chrono::milliseconds authDelay{0};
  std::vector<Fix> fixes;
  std::chrono::milliseconds fixDelay{0};
  std::optional<int32_t> errorCode;

  bool operator==(const FixedConfig&) const;
};

// The configuration, or a description of the first entry that is not understood.
std::expected<FixedConfig, std::string> parseFixedConfig(std::string_view text);

}  // namespace vyloc
