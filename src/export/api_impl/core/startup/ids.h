// Identifiers made on the caller's behalf.
#pragma once

#include <string>
#include <string_view>

namespace pc::api_impl::startup {

// `tId` unchanged when given; else "rid_" and the Unix time in nanoseconds.
std::string genRidIfEmpty(std::string_view tId);

// 32 lower-case hex digits of 16 random bytes; "msg_" and the Unix time in nanoseconds when the
// random source fails.
std::string newCompatMsgID();

}  // namespace pc::api_impl::startup
