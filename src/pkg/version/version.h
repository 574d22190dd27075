// The engine's version text.
#pragma once

#include <string>

namespace pc::version {

// "3.8.0", without surrounding white space.
const std::string& Version();

}  // namespace pc::version
