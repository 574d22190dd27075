/*
 * Computes MD5, SHA-256 and HMAC-SHA256 through OpenSSL and spells bytes as lower-case hex. An
 * OpenSSL failure comes back as an empty string, which HexOf leaves empty, so callers see no
 * separate error.
 */
#include "compat/clientlogsts/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace pc::clientlogsts {
namespace {

std::string DigestOf(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up do not become negative indexes; 0xe3 gives 14 and 3,
  // written "e3".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string md5Hex(std::string_view text) {
  if (text.empty()) return {};
  return HexOf(DigestOf(EVP_md5(), text));
}

// Unlike in md5Hex, empty input is hashed too and gives 64 digits.
std::string Sha256Hex(std::string_view bytes) { return HexOf(DigestOf(EVP_sha256(), bytes)); }

std::string HmacSha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len)) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace pc::clientlogsts
