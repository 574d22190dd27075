// Line formatters: one entry becomes one complete line of bytes ending in a line feed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"
#include "vylog/entry.h"

namespace pc::vylog {

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::expected<std::string, errs::Error> Format(const Entry& entry) const = 0;
};

// One JSON object per line, keys in ascending byte order, no white space.
class JSONFormatter final : public Formatter {
 public:
  explicit JSONFormatter(std::string timestamp_format = {}) : TimestampFormat(std::move(timestamp_format)) {}
  std::expected<std::string, errs::Error> Format(const Entry& entry) const override;
  std::string TimestampFormat;
};

// time="..." lvl=name k="v"... tid="..." msg="..."; values unescaped in their "%v" text.
class TextFormatter final : public Formatter {
 public:
  explicit TextFormatter(std::string timestamp_format = {}) : TimestampFormat(std::move(timestamp_format)) {}
  std::expected<std::string, errs::Error> Format(const Entry& entry) const override;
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

}  // namespace pc::vylog
