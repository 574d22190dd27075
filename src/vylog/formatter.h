// Line formatters: one entry becomes one complete line of bytes ending in a line feed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"
#include "vylog/entry.h"

namespace pc::vylog {

// One field value as a line reads it, without a copy: a text, a number, a truth value, null, or
// any JSON value (lists and objects).
struct FieldValue {
  enum class Kind : uint8_t { Text, Int, Uint, Float, Bool, Null, Json };
  Kind kind = Kind::Null;
  std::string_view text{};
  int64_t i = 0;  // Int, and Bool as 0 or 1
  uint64_t u = 0;
  double d = 0;
  const nlohmann::json* json = nullptr;

  static FieldValue Text(std::string_view t) { return {Kind::Text, t}; }
  static FieldValue Int(int64_t v) { return {Kind::Int, {}, v}; }
  // The value's own kind; lists, objects and other values are referred to as they are.
  static FieldValue Of(const nlohmann::json& j);
};

struct Field {
  std::string_view key;
  FieldValue value;
};

// A line before it is formatted. Its fields are in ascending byte order of their keys, each key
// once.
struct LineView {
  TimePoint time;
  Level level = Level::Info;
  std::string_view message;
  std::span<const Field> fields;
};

// Views of the fields of a map, in its (byte) order.
void AppendFieldViews(std::vector<Field>& out, const Fields& fields);
// The map of views (for hooks that keep entries).
Fields ToFields(std::span<const Field> fields);

class Formatter {
 public:
  virtual ~Formatter() = default;
  // The line of an entry.
  std::expected<std::string, errs::Error> Format(const Entry& entry) const;
  // Appends the line to `out`. On error `out` holds a partial text.
  virtual errs::Error FormatTo(std::string& out, const LineView& line) const = 0;
};

// One JSON object per line, keys in ascending byte order, no white space.
class JSONFormatter final : public Formatter {
 public:
  explicit JSONFormatter(std::string timestamp_format = {}) : TimestampFormat(std::move(timestamp_format)) {}
  errs::Error FormatTo(std::string& out, const LineView& line) const override;
  std::string TimestampFormat;
};

// time="..." lvl=name k="v"... tid="..." msg="..."; values unescaped in their "%v" text.
class TextFormatter final : public Formatter {
 public:
  explicit TextFormatter(std::string timestamp_format = {}) : TimestampFormat(std::move(timestamp_format)) {}
  errs::Error FormatTo(std::string& out, const LineView& line) const override;
  std::string TimestampFormat;
};

// Appends `value` as compact JSON: object keys sorted, "<", ">", "&", U+2028 and U+2029 escaped,
// invalid UTF-8 replaced by U+FFFD. A value without a JSON form (a non-finite number, binary data)
// is an error; `out` then holds a partial text. Writing stops early, successfully, once `out`
// exceeds `limit` bytes, for callers that only keep a prefix.
errs::Error AppendJSON(std::string& out, const nlohmann::json& value, size_t limit = std::string::npos);
// Appends `text` as a JSON string with the escapes above.
void AppendJSONString(std::string& out, std::string_view text);

// The "%v" text of a value: text unchanged, numbers in decimal, true/false, null as "<nil>",
// arrays as "[a b]", objects as "map[k:v]".
std::string VText(const nlohmann::json& value);
void AppendVText(std::string& out, const nlohmann::json& value);

// Appends the time as formatLogTime writes it.
void AppendLogTime(std::string& out, TimePoint time, std::string_view layout = {});

}  // namespace pc::vylog
