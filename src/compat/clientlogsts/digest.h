// The digests the shipper needs: MD5 for key fingerprints in log lines, SHA-256 and HMAC-SHA256
// for the request signature of the log service.
#pragma once

#include <string>
#include <string_view>

namespace pc::clientlogsts {

// Lower-case hexadecimal; the empty text for an empty input.
std::string md5Hex(std::string_view text);
// Lower-case hexadecimal of the SHA-256 digest.
std::string Sha256Hex(std::string_view bytes);
// The raw 32-byte HMAC-SHA256.
std::string HmacSha256(std::string_view key, std::string_view message);
std::string HexOf(std::string_view bytes);

}  // namespace pc::clientlogsts
