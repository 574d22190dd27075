// Standard Base64 with padding, for the encrypted content text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::msgcrypt {

std::string StdBase64Encode(std::string_view bytes);
// Line breaks are skipped; anything else outside the alphabet, or missing or misplaced padding,
// fails with "illegal base64 data at input byte N".
std::expected<std::string, errs::Error> StdBase64Decode(std::string_view text);

}  // namespace pc::msgcrypt
