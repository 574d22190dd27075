// Compact JSON writer shared by records and log lines. Strings are escaped the safe way everywhere:
// JSON's own escapes, "<", ">", "&" as \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8
// written as \ufffd. Floats take their shortest round-trip form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::jsonx {

class Writer {
 public:
  void BeginObject() { Sep(); out_ += '{'; comma_ = false; }
  void EndObject() { out_ += '}'; comma_ = true; }
  void BeginArray() { Sep(); out_ += '['; comma_ = false; }
  void EndArray() { out_ += ']'; comma_ = true; }
  void Key(std::string_view k) { Sep(); Quote(k); out_ += ':'; comma_ = false; }

  void Null() { Sep(); out_ += "null"; comma_ = true; }
  void Bool(bool b) { Sep(); out_ += b ? "true" : "false"; comma_ = true; }
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);  // NaN and infinities have no JSON form: written as null
  void Float(float v);    // shortest form that reads back as the same 32-bit value
  void String(std::string_view s) { Sep(); Quote(s); comma_ = true; }
  // A complete JSON value written verbatim; the caller vouches for it.
  void RawValue(std::string_view json) { Sep(); out_ += json; comma_ = true; }
  // Any nlohmann value: objects in their own key order (sorted for nlohmann::json).
  void Json(const nlohmann::json& j);
  void Json(const nlohmann::ordered_json& j);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

  // Appends `s` JSON-escaped, without quotes.
  static void Escape(std::string& out, std::string_view s);

 private:
  void Sep() {
    if (comma_) out_ += ',';
  }
  void Quote(std::string_view s) {
    out_ += '"';
    Escape(out_, s);
    out_ += '"';
  }
  template <class J>
  void Any(const J& j);

  std::string out_;
  bool comma_ = false;
};

// The compact text of a nlohmann value with the escaping above. nlohmann::json objects come out with
// their keys in ascending byte order, as log lines require.
std::string Dump(const nlohmann::json& j);
std::string Dump(const nlohmann::ordered_json& j);

}  // namespace pc::jsonx
