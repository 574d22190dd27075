// Padded base64 in the standard or the URL-safe alphabet.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::base64 {

enum class Alphabet { Standard, Url };

struct DecodeOptions {
  Alphabet alphabet = Alphabet::Standard;
  // Carriage returns and line feeds between characters are skipped (wrapped text).
  bool skip_line_breaks = false;
  // The bits the padding leaves over must be zero: only the canonical text of the bytes decodes.
  bool canonical = false;
};

std::string Encode(std::string_view bytes, Alphabet alphabet = Alphabet::Standard);

// Anything outside the alphabet, missing or misplaced padding, or data after the padding fails
// with "illegal base64 data at input byte N".
std::expected<std::string, errs::Error> Decode(std::string_view text, const DecodeOptions& options = {});

}  // namespace pc::base64
