/*
 * Makes request and message identifiers, with the system clock in nanoseconds as the source for
 * request identifiers and as the fallback for message ones.
 */
#include "export/api_impl/core/startup/ids.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace pc::api_impl::startup {
namespace {

std::string UnixNanosText() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ns.count());
}

}  // namespace

std::string genRidIfEmpty(std::string_view tId) {
  if (!tId.empty()) return std::string(tId);
  return "rid_" + UnixNanosText();
}

std::string newCompatMsgID() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes reports success with 1 only, so every other result takes the clock-based form.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return "msg_" + UnixNanosText();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    // High half first: the byte 0x2f becomes "2f", and 16 bytes fill the 32 reserved characters.
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

}  // namespace pc::api_impl::startup
