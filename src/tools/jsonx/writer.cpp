/*
 * Builds compact JSON by appending to one string. Value methods first call Sep, which adds a comma
 * if comma_ is set, and set comma_ once the value is complete; Key clears it so that no comma
 * lands between a key and its value. Nothing checks nesting, so callers must pair each Begin with
 * its End. Dump has Any walk a nlohmann tree through these same methods, then moves the text out.
 */
#include "tools/jsonx/writer.h"

#include <charconv>
#include <cmath>

#include "tools/jsonx/utf8.h"

namespace pc::jsonx {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendU4(std::string& out, unsigned v) {
  out += "\\u";
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// Fixed notation for ordinary magnitudes, exponent form (without a zero-padded exponent) outside.
template <class F>
void AppendFloat(std::string& out, F v) {
  char buf[64];
  double a = std::fabs(static_cast<double>(v));
  // Zero is named apart because it lies below 1e-6 and would otherwise come out in exponent form.
  bool fixed = a == 0 || (a >= 1e-6 && a < 1e21);
  // The overload for F picks the shortest digits for that width: 0.1f gives "0.1", while widened
  // to double it would give "0.10000000149011612".
  auto res = std::to_chars(buf, buf + sizeof(buf), v, fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  if (!fixed) {
    auto e = s.find('e');
    // to_chars writes at least two exponent digits, so only a leading zero is dropped; "1e+21"
    // stays as it is.
    if (e != std::string_view::npos && e + 3 < s.size() && s[e + 2] == '0') {
      out.append(s.substr(0, e + 2));  // "1e-07" -> "1e-7"
      out.append(s.substr(e + 3));
      return;
    }
  }
  out.append(s);
}

}  // namespace

void Writer::Escape(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t plain = 0;  // start of the pending run copied as it is
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(s.data() + plain, i - plain);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: AppendU4(out, c); break;
      }
      plain = ++i;
      continue;
    }
    size_t len;
    char32_t cp = utf8::Decode(p + i, n - i, &len);
    // A length of 1 marks an invalid byte; a real U+FFFD in the text takes three bytes and is
    // copied unchanged.
    if ((cp == utf8::kReplacement && len == 1) || cp == 0x2028 || cp == 0x2029) {
      out.append(s.data() + plain, i - plain);
      AppendU4(out, cp);
      plain = i + len;
    }
    i += len;
  }
  // Without this the text after the last escape would be lost, or the whole string when nothing
  // needed escaping.
  out.append(s.data() + plain, n - plain);
}

void Writer::Int(int64_t v) {
  Sep();
  // The longest value, the int64_t minimum, takes 20 characters; to_chars adds no terminator, so
  // r.ptr marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void Writer::Uint(uint64_t v) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void Writer::Double(double v) {
  // Tested before Sep because Null calls Sep itself, and a second call would write two commas.
  if (!std::isfinite(v)) return Null();
  Sep();
  AppendFloat(out_, v);
  comma_ = true;
}

void Writer::Float(float v) {
  if (!std::isfinite(v)) return Null();
  Sep();
  AppendFloat(out_, v);
  comma_ = true;
}

template <class J>
void Writer::Any(const J& j) {
  // Recurses once per nesting level, so stack use grows with the depth of the tree.
  switch (j.type()) {
    case nlohmann::json::value_t::object:
      BeginObject();
      for (auto it = j.begin(); it != j.end(); ++it) {
        Key(it.key());
        Any(it.value());
      }
      EndObject();
      break;
    case nlohmann::json::value_t::array:
      BeginArray();
      for (const auto& e : j) Any(e);
      EndArray();
      break;
    case nlohmann::json::value_t::string: String(j.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::boolean: Bool(j.template get<bool>()); break;
    case nlohmann::json::value_t::number_integer: Int(j.template get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: Uint(j.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: Double(j.template get<double>()); break;
    // Something must be written here, or a key would be left without a value.
    default: Null(); break;  // null, discarded, binary
  }
}

void Writer::Json(const nlohmann::json& j) { Any(j); }
void Writer::Json(const nlohmann::ordered_json& j) { Any(j); }

std::string Dump(const nlohmann::json& j) {
  Writer w;
  w.Json(j);
  return w.Take();
}

std::string Dump(const nlohmann::ordered_json& j) {
  Writer w;
  w.Json(j);
  return w.Take();
}

}  // namespace pc::jsonx
