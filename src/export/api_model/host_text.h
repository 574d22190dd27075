// Texts crossing the C boundary: copied in at once, handed out as malloc'd copies the host frees.
#pragma once

#include <string>
#include <string_view>

namespace pc::api_model {

// A copy of a host text; a null pointer reads as "".
inline std::string ReadHostText(const char* text) { return text ? std::string(text) : std::string(); }

// A new NUL-terminated copy allocated with malloc, for the host to release with free.
// Aborts when memory is exhausted: a null answer would crash the host later and elsewhere.
char* CopyForHost(std::string_view text);

}  // namespace pc::api_model
