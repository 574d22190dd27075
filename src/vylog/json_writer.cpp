#include <cmath>

#include <fmt/format.h>

#include "vylog/formatter.h"

namespace pc::vylog {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

errs::Error NoJSONForm(std::string_view what) {
  return errs::New("json: unsupported value", {"value", what});
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;  // start of the pending run copied verbatim
  auto flush = [&](size_t end) { out.append(s.data() + start, end - start); };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: AppendUnicodeEscape(out, c);
      }
      start = ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      AppendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
      start = i + 3;
    }
    i += len;
  }
  flush(s.size());
  out += '"';
}

errs::Error AppendJSON(std::string& out, const nlohmann::json& v, size_t limit) {
  using T = nlohmann::json::value_t;
  if (out.size() > limit) return nullptr;
  switch (v.type()) {
    case T::null: out += "null"; return nullptr;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return nullptr;
    case T::number_integer: fmt::format_to(std::back_inserter(out), "{}", v.get<int64_t>()); return nullptr;
    case T::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", v.get<uint64_t>()); return nullptr;
    case T::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) return NoJSONForm(fmt::format("{}", d));
      fmt::format_to(std::back_inserter(out), "{}", d);
      return nullptr;
    }
    case T::string: AppendJSONString(out, v.get_ref<const std::string&>()); return nullptr;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (auto err = AppendJSON(out, e, limit)) return err;
        if (out.size() > limit) return nullptr;
      }
      out += ']';
      return nullptr;
    }
    case T::object: {
      // nlohmann's object is a std::map<std::string, ...>: already in ascending byte order.
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, k);
        out += ':';
        if (auto err = AppendJSON(out, e, limit)) return err;
        if (out.size() > limit) return nullptr;
      }
      out += '}';
      return nullptr;
    }
    case T::binary: return NoJSONForm("binary");
    case T::discarded: return NoJSONForm("discarded");
  }
  return NoJSONForm("unknown");
}

void AppendVText(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: out += "<nil>"; return;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case T::number_integer: fmt::format_to(std::back_inserter(out), "{}", v.get<int64_t>()); return;
    case T::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", v.get<uint64_t>()); return;
    case T::number_float: fmt::format_to(std::back_inserter(out), "{}", v.get<double>()); return;
    case T::string: out += v.get_ref<const std::string&>(); return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        AppendVText(out, e);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        AppendVText(out, e);
      }
      out += ']';
      return;
    }
    case T::binary: out += "[binary]"; return;
    case T::discarded: out += "<discarded>"; return;
  }
}

std::string VText(const nlohmann::json& v) {
  std::string out;
  AppendVText(out, v);
  return out;
}

}  // namespace pc::vylog
