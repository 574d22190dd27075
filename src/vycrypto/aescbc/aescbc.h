// AES in CBC mode with PKCS#7 padding over 16-byte blocks. Key (16, 24 or 32 bytes) and IV
// (16 bytes) are the caller's. Byte strings are std::string; inputs are never changed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::aescbc {

inline constexpr size_t kBlockSize = 16;

// Always pads: a multiple of 16 bytes gains a whole block.
std::expected<std::string, errs::Error> Encrypt(std::string_view plaintext, std::string_view key, std::string_view iv);
// Requires a positive multiple of 16 bytes and valid padding, which it removes.
std::expected<std::string, errs::Error> Decrypt(std::string_view ciphertext, std::string_view key, std::string_view iv);

}  // namespace pc::aescbc
