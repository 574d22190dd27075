// Thread tags of user contexts: "u" and a process-wide number, at most 6 bytes, so every thread
// of an instance's engine can be told apart in a thread list ("u3-rpump").
#pragma once

#include <string>

namespace pc::omb_rix_sdk {

// The next tag: u1, u2, ... u99999, then u1 again.
std::string NextThreadTag();

}  // namespace pc::omb_rix_sdk
