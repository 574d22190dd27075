// The engine's version, written in this one place: the client identity's "sdk" header and the
// account database's version row take it from here too.
#pragma once

#include <string>
#include <string_view>

namespace pc::version {

inline constexpr std::string_view kVersion = "3.8.0";

// kVersion without surrounding white space.
const std::string& Version();

}  // namespace pc::version
