// The engine's version: the one place its text is written. The client identity ("sdk" header),
// the account database's version row and the engine all read it from here.
#pragma once

#include <string>
#include <string_view>

namespace pc::version {

inline constexpr std::string_view kVersion = "3.8.0";

// kVersion without surrounding white space.
const std::string& Version();

}  // namespace pc::version
