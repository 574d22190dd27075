// Repairs what a strict JSON decoder refuses but the project's own reader accepts, so that a body
// with one bad byte is still decoded (and masked) rather than treated as plain text.
#pragma once

#include <string>
#include <string_view>

namespace pc::logutil {

// `text` with every invalid UTF-8 sequence replaced by U+FFFD and, inside strings, every lone
// surrogate escape replaced by \ufffd. Returns `text` itself when nothing needed repair, else a
// view of `buf`.
std::string_view RepairForJSON(std::string_view text, std::string& buf);

}  // namespace pc::logutil
