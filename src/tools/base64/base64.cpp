/*
 * Converts between bytes and padded base64 text by passing 24-bit groups through a 32-bit integer,
 * three bytes on one side and four sextets on the other. The decoding tables are derived from the
 * encoding alphabets at compile time, so the two directions cannot drift apart. Decode gives up at
 * the first fault and returns an error naming an input offset, never partial output.
 */
#include "tools/base64/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace pc::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet: a character's entry is its position ('a' gives 26) and -1 marks a byte
// outside it. The unsigned cast keeps bytes above 127 from becoming negative indexes.
constexpr std::array<int8_t, 256> MakeIndex(std::string_view alphabet) {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kStandardIndex = MakeIndex(kStandard);
constexpr auto kUrlIndex = MakeIndex(kUrl);

errs::Error Illegal(size_t at) { return errs::New(fmt::format("illegal base64 data at input byte {}", at)); }

}  // namespace

std::string Encode(std::string_view bytes, Alphabet alphabet) {
  const std::string_view a = alphabet == Alphabet::Url ? kUrl : kStandard;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += a[v >> 6 & 63];
    out += a[v & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    // The missing bytes count as zero bits. The single byte "M" (0x4D) gives sextets 19 and 16,
    // hence "TQ==".
    const uint32_t v = b(i) << 16 | (rest == 2 ? b(i + 1) << 8 : 0);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += rest == 2 ? a[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::string, errs::Error> Decode(std::string_view text, const DecodeOptions& options) {
  const auto& index = options.alphabet == Alphabet::Url ? kUrlIndex : kStandardIndex;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;     // sextets in the current quantum
  int padding = 0;  // '=' seen in the current quantum
  size_t padAt = 0;
  size_t lastAt = 0;  // the last sextet read
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (options.skip_line_breaks && (ch == '\r' || ch == '\n')) continue;
    if (ch == '=') {
      // One sextet holds only 6 bits, less than a byte, so padding cannot start before the second.
      if (have < 2) return std::unexpected(Illegal(i));
      if (padding == 0) padAt = i;
      ++padding;
      if (have + padding > 4) return std::unexpected(Illegal(i));
      continue;
    }
    if (padding > 0) return std::unexpected(Illegal(i));  // data after padding
    const int8_t v = index[static_cast<unsigned char>(ch)];
    if (v < 0) return std::unexpected(Illegal(i));
    acc = acc << 6 | static_cast<uint32_t>(v);
    lastAt = i;
    if (++have == 4) {
      out += static_cast<char>(acc >> 16 & 0xFF);
      out += static_cast<char>(acc >> 8 & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  if (have == 0 && padding == 0) return out;
  // "TQ=" is reported at its first '=', offset 2, and "TQ" at the end of the text, also 2. Past
  // this check, have is 2 or 3.
  if (have + padding != 4) return std::unexpected(Illegal(padding > 0 ? padAt : text.size()));
  if (have == 2) {
    // Two sextets carry 12 bits, of which the low 4 belong to no byte. "TR==" leaves 0001 there:
    // it decodes to "M" normally, but fails at offset 1 when canonical is set.
    if (options.canonical && (acc & 0xF) != 0) return std::unexpected(Illegal(lastAt));
    out += static_cast<char>(acc >> 4 & 0xFF);
  } else {  // have == 3
    if (options.canonical && (acc & 0x3) != 0) return std::unexpected(Illegal(lastAt));
    out += static_cast<char>(acc >> 10 & 0xFF);
    out += static_cast<char>(acc >> 2 & 0xFF);
  }
  return out;
}

}  // namespace pc::base64
