#include <array>
#include <cmath>

#include <fmt/format.h>

#include "tools/jsonx/writer.h"
#include "vylog/formatter.h"

namespace pc::vylog {
namespace {

errs::Error NoJSONForm(std::string_view what) {
  return errs::New("json: unsupported value", {"value", what});
}

}  // namespace

namespace {

// The bytes a JSON text keeps as they are: printable ASCII but the quote, the backslash and the
// three bytes escaped for HTML.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  // Most texts need no escape: their plain head is copied in one go, and only the rest, from the
  // first byte that may need one (a character boundary), goes through the escaper.
  size_t plain = 0;
  while (plain < s.size() && kPlainByte[static_cast<unsigned char>(s[plain])]) ++plain;
  out += '"';
  out.append(s.data(), plain);
  if (plain < s.size()) jsonx::Writer::Escape(out, s.substr(plain));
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
