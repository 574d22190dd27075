/*
 * Reads JSON by moving one cursor over text it doesn't own, and writes JSON by appending to a
 * string. A caller peeks at the next token, then calls the reader for that kind; containers are
 * opened with a Begin call and walked with a Next call until it returns 0 or -1. The raw views
 * handed out point into the input and live only as long as it does. Number text is cut out here
 * and converted separately by the Parse functions, so 64-bit integers never pass through a double.
 * Failure is a false or -1 result with the first message kept.
 */
#include "protocol/runtime/json_io.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "protocol/runtime/wire_io.h"

namespace pc::protocol::detail {
namespace {

// Skip recurses once per nested array or object, so this limit also bounds its use of the call
// stack.
constexpr int kMaxJsonDepth = 1000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the code point into groups of six bits behind a length-marking lead byte: 0xE9 becomes C3
// A9. ReadString replaces surrogates before calling, and its largest pair gives 0x10FFFF, so four
// bytes are enough.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kB64. The padding sign gives -1 like any foreign character, so Base64Decode must
// handle it first.
int B64Val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void JsonIn::Ws() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
}

// Keeps the first message, which is the closest to the cause, as outer readers may fail again
// while unwinding. It returns false so that callers can fail in one statement.
bool JsonIn::Fail(std::string_view msg) {
  if (err_.empty()) err_ = msg;
  return false;
}

JsonTok JsonIn::Peek() {
  Ws();
  if (p_ >= end_) return JsonTok::kEnd;
  switch (*p_) {
    case 'n': return JsonTok::kNull;
    case 't': return JsonTok::kTrue;
    case 'f': return JsonTok::kFalse;
    case '"': return JsonTok::kString;
    case '[': return JsonTok::kArray;
    case '{': return JsonTok::kObject;
    default: return (*p_ == '-' || IsDigit(*p_)) ? JsonTok::kNumber : JsonTok::kBad;
  }
}

// Compares only the word itself: "nullx" matches "null", and the leftover x is refused by whatever
// reads next.
bool JsonIn::Literal(std::string_view word) {
  Ws();
  if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
    return Fail("invalid JSON literal");
  p_ += word.size();
  return true;
}

bool JsonIn::ReadNull() { return Literal("null"); }

bool JsonIn::ReadBool(bool& out) {
  JsonTok t = Peek();
  if (t == JsonTok::kTrue) return out = true, Literal("true");
  if (t == JsonTok::kFalse) return out = false, Literal("false");
  return Fail("expected a JSON boolean");
}

// The cursor moves only on success. No value is computed, so range checks are left to the Parse
// functions.
bool JsonIn::ReadNumber(std::string_view& raw) {
  Ws();
  const char* s = p_;
  const char* q = p_;
  if (q < end_ && *q == '-') ++q;
  if (q >= end_ || !IsDigit(*q)) return Fail("invalid JSON number");
  // A leading zero ends the integer part. For "01" the token is "0", and the 1 is left for the
  // next read to reject.
  if (*q == '0') {
    ++q;
  } else {
    while (q < end_ && IsDigit(*q)) ++q;
  }
  if (q < end_ && *q == '.') {
    ++q;
    if (q >= end_ || !IsDigit(*q)) return Fail("invalid JSON number");
    while (q < end_ && IsDigit(*q)) ++q;
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end_ && (*q == '+' || *q == '-')) ++q;
    if (q >= end_ || !IsDigit(*q)) return Fail("invalid JSON number");
    while (q < end_ && IsDigit(*q)) ++q;
  }
  raw = std::string_view(s, static_cast<size_t>(q - s));
  p_ = q;
  return true;
}

bool JsonIn::ReadRawString(std::string_view& raw) {
  Ws();
  if (p_ >= end_ || *p_ != '"') return Fail("expected a JSON string");
  const char* s = p_;
  // Decoding into a throwaway string finds the closing quote and applies the same escape and UTF-8
  // checks as a normal read.
  std::string scratch;
  if (!ReadString(scratch)) return false;
  raw = std::string_view(s, static_cast<size_t>(p_ - s));
  return true;
}

// Plain characters are copied in runs: run marks the start of text not yet copied, and a run is
// flushed at an escape or at the closing quote. On failure out may hold a partial result.
bool JsonIn::ReadString(std::string& out) {
  Ws();
  if (p_ >= end_ || *p_ != '"') return Fail("expected a JSON string");
  ++p_;
  out.clear();
  const char* run = p_;
  while (true) {
    if (p_ >= end_) return Fail("unterminated JSON string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.append(run, p_);
      ++p_;
      break;
    }
    if (c < 0x20) return Fail("control character in JSON string");
    if (c != '\\') {
      ++p_;
      continue;
    }
    out.append(run, p_);
    ++p_;
    if (p_ >= end_) return Fail("unterminated JSON string");
    char e = *p_++;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Moves the cursor only when all four digits are valid.
        auto hex4 = [&](uint32_t& v) {
          if (end_ - p_ < 4) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = HexVal(p_[i]);
            if (h < 0) return false;
            v = v * 16 + static_cast<uint32_t>(h);
          }
          p_ += 4;
          return true;
        };
        uint32_t cp;
        if (!hex4(cp)) return Fail("invalid \\u escape in JSON string");
        if (cp >= 0xD800 && cp < 0xDC00) {
          uint32_t lo;
          const char* save = p_;
          // The length check covers the backslash, the u and four digits. Only a low surrogate
          // completes the pair; anything else takes the branch that rewinds.
          if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && (p_ += 2, hex4(lo)) && lo >= 0xDC00 &&
              lo < 0xE000) {
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else {
            p_ = save;
            cp = 0xFFFD;  // lone surrogate
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
        break;
      }
      default: return Fail("invalid escape in JSON string");
    }
    run = p_;
  }
  // Escapes can produce only valid sequences, so this check is about raw bytes copied from the
  // input.
  if (!ValidUtf8(out)) return Fail("invalid UTF-8 in JSON string");
  return true;
}

// Each successful call needs a matching Leave once the container is closed. Error paths skip
// Leave, because a failed read isn't resumed.
bool JsonIn::Enter() {
  if (++depth_ > kMaxJsonDepth) return Fail("JSON nested too deeply");
  return true;
}

bool JsonIn::BeginObject() {
  Ws();
  if (p_ >= end_ || *p_ != '{') return Fail("expected a JSON object");
  ++p_;
  return true;
}

bool JsonIn::BeginArray() {
  Ws();
  if (p_ >= end_ || *p_ != '[') return Fail("expected a JSON array");
  ++p_;
  return true;
}

// The comma is consumed only before a further member, and a key must follow it, so a trailing
// comma as in {"a":1,} fails in ReadString. Duplicate keys aren't detected here.
int JsonIn::ObjectNext(bool& first, std::string& key) {
  Ws();
  if (p_ >= end_) return Fail("unterminated JSON object"), -1;
  if (*p_ == '}') {
    if (!first) {
      // fine: closing after a member
    }
    ++p_;
    return 0;
  }
  if (!first) {
    if (*p_ != ',') return Fail("expected ',' in JSON object"), -1;
    ++p_;
    Ws();
  }
  first = false;
  if (!ReadString(key)) return -1;
  Ws();
  if (p_ >= end_ || *p_ != ':') return Fail("expected ':' in JSON object"), -1;
  ++p_;
  return 1;
}

// After a comma this returns 1 without looking further. In [1,] the caller then meets the closing
// bracket where a value should be and fails there.
int JsonIn::ArrayNext(bool& first) {
  Ws();
  if (p_ >= end_) return Fail("unterminated JSON array"), -1;
  if (*p_ == ']') {
    ++p_;
    return 0;
  }
  if (!first) {
    if (*p_ != ',') return Fail("expected ',' in JSON array"), -1;
    ++p_;
  }
  first = false;
  return 1;
}

// Runs the same readers as a real parse, so skipped content must be valid JSON too.
bool JsonIn::Skip() {
  switch (Peek()) {
    case JsonTok::kNull: return ReadNull();
    case JsonTok::kTrue:
    case JsonTok::kFalse: {
      bool b;
      return ReadBool(b);
    }
    case JsonTok::kNumber: {
      std::string_view raw;
      return ReadNumber(raw);
    }
    case JsonTok::kString: {
      std::string s;
      return ReadString(s);
    }
    case JsonTok::kArray: {
      if (!Enter() || !BeginArray()) return false;
      bool first = true;
      int r;
      while ((r = ArrayNext(first)) == 1)
        if (!Skip()) return false;
      Leave();
      // The loop also ends on -1, so only 0, the closing bracket, counts as success.
      return r == 0;
    }
    case JsonTok::kObject: {
      if (!Enter() || !BeginObject()) return false;
      bool first = true;
      std::string key;
      int r;
      while ((r = ObjectNext(first, key)) == 1)
        if (!Skip()) return false;
      Leave();
      return r == 0;
    }
    case JsonTok::kEnd: return Fail("unexpected end of JSON input");
    case JsonTok::kBad: break;
  }
  return Fail("invalid character in JSON input");
}

bool JsonIn::ReadRawValue(std::string_view& raw) {
  Ws();
  const char* s = p_;
  if (!Skip()) return false;
  raw = std::string_view(s, static_cast<size_t>(p_ - s));
  return true;
}

bool JsonIn::AtEnd() {
  Ws();
  if (p_ != end_) return Fail("invalid character after top-level JSON value");
  return true;
}

// ---- writer ----------------------------------------------------------------------------------

bool JsonOut::String(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Checked before anything is appended, so a refused text leaves no half-written string in the
  // output.
  if (!ValidUtf8(v)) {
    invalid_text = true;
    return Fail(kInvalidUtf8);
  }
  s.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    // Bytes that need no escape only extend the current run. Those from 0x80 up belong to valid
    // UTF-8 by now and are copied as they are.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    s.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': s.append("\\\""); break;
      case '\\': s.append("\\\\"); break;
      case '\n': s.append("\\n"); break;
      case '\r': s.append("\\r"); break;
      case '\t': s.append("\\t"); break;
      default:
        s.append("\\u00");
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 15]);
    }
  }
  s.append(v.data() + run, v.size() - run);
  s.push_back('"');
  return true;
}

void JsonOut::Int(int64_t v) {
  // The longest 64-bit integers take 20 characters, sign included.
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  s.append(b, r.ptr);
}

void JsonOut::UInt(uint64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  s.append(b, r.ptr);
}

bool JsonOut::Double(double v) {
  if (!std::isfinite(v)) return Fail("json: unsupported value: " + std::string(std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
  // Fixed notation writes out every zero: the largest doubles have 309 digits before the point and
  // the smallest need over 320 after it.
  char b[400];
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
  s.append(b, r.ptr);
  return true;
}

bool JsonOut::Float(float v) {
  if (!std::isfinite(v)) return Fail("json: unsupported value: " + std::string(std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
  char b[100];
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
  s.append(b, r.ptr);
  return true;
}

void JsonOut::Base64(std::string_view bytes) {
  s.push_back('"');
  s.append(Base64Encode(bytes));
  s.push_back('"');
}

std::string Base64Encode(std::string_view in) {
  std::string out;
  // Three input bytes, or a started group, give four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
  // 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto u = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
    out.push_back(kB64[n >> 18]);
    out.push_back(kB64[(n >> 12) & 63]);
    out.push_back(kB64[(n >> 6) & 63]);
    out.push_back(kB64[n & 63]);
  }
  // One leftover byte fills two characters and two fill three; the rest of the group is padding.
  // The byte 0x41 becomes QQ==.
  if (in.size() - i == 1) {
    uint32_t n = u(i) << 16;
    out.push_back(kB64[n >> 18]);
    out.push_back(kB64[(n >> 12) & 63]);
    out.append("==");
  } else if (in.size() - i == 2) {
    uint32_t n = (u(i) << 16) | (u(i + 1) << 8);
    out.push_back(kB64[n >> 18]);
    out.push_back(kB64[(n >> 12) & 63]);
    out.push_back(kB64[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

// Line breaks are dropped before the length check, so wrapped text is accepted, while spaces fail.
// On failure out may hold the groups decoded so far.
bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean.push_back(c);
  if (clean.size() % 4 != 0) return false;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      if (c == '=') {
        // Padding may stand only in the last group, at its third or fourth place.
        if (i + 4 != clean.size() || k < 2) return false;
        v[k] = 0;
        ++pad;
      } else {
        // A data character after padding is refused, as in QQ=A.
        if (pad) return false;
        v[k] = B64Val(c);
        if (v[k] < 0) return false;
      }
    }
    // Four 6-bit values make 24 bits, and each padding sign drops one byte: QUI= gives 0x414200,
    // of which 0x41 and 0x42 are kept.
    uint32_t n = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                 (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

// Fractions and exponents are refused even when the value is whole, so 1.0 and 1e3 both fail. The
// end pointer must reach the end of the text, and out is written only on success.
bool ParseInt(std::string_view raw, int64_t min, int64_t max, int64_t& out) {
  if (raw.empty() || raw.find_first_of(".eE\"") != std::string_view::npos) return false;
  int64_t v;
  auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (r.ec != std::errc() || r.ptr != raw.data() + raw.size()) return false;
  if (v < min || v > max) return false;
  out = v;
  return true;
}

// Any minus sign is refused, so even -0 fails here, while ParseInt reads it as 0.
bool ParseUInt(std::string_view raw, uint64_t max, uint64_t& out) {
  if (raw.empty() || raw[0] == '-' || raw.find_first_of(".eE\"") != std::string_view::npos) return false;
  uint64_t v;
  auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (r.ec != std::errc() || r.ptr != raw.data() + raw.size()) return false;
  if (v > max) return false;
  out = v;
  return true;
}

bool ParseDouble(std::string_view raw, double& out) {
  double v;
  auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // Checked before the error code, because from_chars reports where the number ends even when its
  // value is out of range.
  if (r.ptr != raw.data() + raw.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or the nearest subnormal); only overflow is refused.
    std::string s(raw);
    errno = 0;
    // from_chars uses one error for both directions, and strtod separates them: 1e400 gives
    // infinity and fails, while 1e-400 gives 0 and is accepted.
    double d = std::strtod(s.c_str(), nullptr);
    if (std::isinf(d)) return false;
    out = d;
    return true;
  }
  if (r.ec != std::errc()) return false;
  out = v;
  return true;
}

}  // namespace pc::protocol::detail
