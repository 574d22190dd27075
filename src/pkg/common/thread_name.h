// Engine threads name themselves as they start, "<tag>-<role>", so a thread list or a crash report
// tells which signed-in instance and which loop a thread belongs to. The tag comes from whoever
// creates the engine part (the user context, or a test); the role names the loop.
#pragma once

#include <string>
#include <string_view>

namespace pc::common {

// The kernel keeps at most 15 bytes of a thread name; tags keep at most 6 so the role stays readable.
inline constexpr size_t kMaxThreadNameBytes = 15;
inline constexpr size_t kMaxThreadTagBytes = 6;

// "<tag>-<role>" with the tag cut to 6 bytes and the whole to 15, never inside a UTF-8 character;
// just the role when the tag is empty.
std::string ThreadName(std::string_view tag, std::string_view role);
// Names the calling thread ThreadName(tag, role).
void NameCurrentThread(std::string_view tag, std::string_view role);
// The calling thread's name as the system holds it.
std::string CurrentThreadName();

}  // namespace pc::common
