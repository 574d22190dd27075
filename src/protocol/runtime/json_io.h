// Low-level JSON: a strict pull reader that hands out the raw text of numbers and strings (the
// field-name form needs exact 64-bit integers and the wrapper rules read raw value text) and a
// plain appending writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::protocol::detail {

enum class JsonTok : uint8_t { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject, kEnd, kBad };

class JsonIn {
 public:
  explicit JsonIn(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The kind of the next value, judged by its first character (white space skipped).
  JsonTok Peek();
  bool Fail(std::string_view msg);
  const std::string& err() const { return err_; }

  bool ReadNull();
  bool ReadBool(bool& out);
  // The raw text of a number, checked against the JSON number grammar.
  bool ReadNumber(std::string_view& raw);
  // A string value with its escapes decoded; the result is valid UTF-8.
  bool ReadString(std::string& out);
  // The raw text of a string value, quotes included, escapes untouched.
  bool ReadRawString(std::string_view& raw);
  // The raw text of any value.
  bool ReadRawValue(std::string_view& raw);
  bool Skip();

  // Object members: call with first=true before the first member. Returns 1 when a key was read
  // (the colon consumed), 0 at the closing brace, -1 on error.
  int ObjectNext(bool& first, std::string& key);
  // Array elements: 1 when an element follows, 0 at the closing bracket, -1 on error.
  int ArrayNext(bool& first);
  bool BeginObject();
  bool BeginArray();
  // Only white space may follow the top-level value.
  bool AtEnd();

  bool Enter();
  void Leave() { --depth_; }

 private:
  void Ws();
  bool Literal(std::string_view word);

  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string err_;
};

class JsonOut {
 public:
  std::string s;
  std::string err;
  bool invalid_text = false;

  void Raw(std::string_view t) { s.append(t); }
  void Char(char c) { s.push_back(c); }
  // A quoted, escaped text; fails (false, `invalid_text` set) on invalid UTF-8, which no reader
  // could take back and the binary form refuses too.
  [[nodiscard]] bool String(std::string_view v);
  void Int(int64_t v);
  void UInt(uint64_t v);
  // Shortest round-tripping decimal in plain notation; fails (false) when not finite.
  bool Double(double v);
  bool Float(float v);
  void Base64(std::string_view bytes);
  bool Fail(std::string_view msg) {
    if (err.empty()) err = msg;
    return false;
  }
};

// Standard padded base64 (RFC 4648).
std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string& out);

// Integer parsing of raw JSON number text: a decimal integer only (no fraction or exponent),
// inside the given range.
bool ParseInt(std::string_view raw, int64_t min, int64_t max, int64_t& out);
bool ParseUInt(std::string_view raw, uint64_t max, uint64_t& out);
// Any number that fits a double; overflow fails.
bool ParseDouble(std::string_view raw, double& out);

}  // namespace pc::protocol::detail
