/*
 * Writes JSON values recursively, either as compact JSON or as the looser "%v" text. Strings and
 * object keys in JSON go through AppendJSONString, which uses JSONPlainHead to find how much can
 * be copied untouched and escapes only the rest. Both writers append to the caller's buffer. The
 * JSON one can fail or stop at a limit and then leaves its partial output there, while the text
 * one has a form for every value type.
 */
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "tools/jsonx/writer.h"
#include "vylog/formatter.h"
#include "vylog/json_plain.h"

namespace pc::vylog {
namespace {

errs::Error NoJSONForm(std::string_view what) {
  return errs::New("json: unsupported value", {"value", what});
}

}  // namespace

// Returns text.size() when every byte is plain, which callers use as the test for copying the text
// whole.
size_t JSONPlainHead(std::string_view text) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare below 0x20 finds the control bytes and every byte
  // from 0x80 on (the start or rest of a multi-byte character) at once.
  const __m128i below = _mm_set1_epi8(0x20);
  // These comparisons must pick out the same bytes as kJSONPlainByte; otherwise the answer would
  // depend on whether a byte falls in a full block or in the tail.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  // Only full blocks are loaded, so nothing past the end is read: of 20 bytes, 16 are checked here
  // and the last 4 by the table loop.
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, quote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, backslash));
    special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, amp));
    // Bit k of the mask stands for byte k of the block, so the lowest set bit is the first special
    // byte: hits at bytes 5 and 9 give 0x220, and the result is i + 5.
    if (const int mask = _mm_movemask_epi8(special)) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < text.size() && kJSONPlainByte[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

void AppendJSONString(std::string& out, std::string_view s) {
  // Most texts need no escape and are copied whole; otherwise only the rest, from the first byte
  // that may need one (a character boundary), goes through the escaper.
  const size_t plain = JSONPlainHead(s);
  if (plain == s.size()) return AppendFramed(out, "\"", s, "\"");
  AppendFramed(out, "\"", s.substr(0, plain), {});
  // For ab<c the head is 2: a quote and ab are already copied, and only <c is escaped before the
  // closing quote.
  jsonx::Writer::Escape(out, s.substr(plain));
  out += '"';
}

errs::Error AppendJSON(std::string& out, const nlohmann::json& v, size_t limit) {
  using T = nlohmann::json::value_t;
  // The limit counts the whole buffer, including what it held before the call; exactly `limit`
  // bytes is not yet over.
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
    // A string is written whole even when it crosses the limit, so the buffer can end up well
    // beyond it.
    case T::string: AppendJSONString(out, v.get_ref<const std::string&>()); return nullptr;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (auto err = AppendJSON(out, e, limit)) return err;
        // Stops before further commas and the closing bracket. With an empty buffer and limit 4,
        // [10,20,30] ends as [10,20 because the size goes from 4 to 6 during the second element;
        // such output is a prefix, not valid JSON.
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
        // As for arrays, the object is left unclosed once the limit is passed.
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
    // Nested strings get no quotes or escapes, so ["a b","c"] and ["a","b c"] both read [a b c];
    // the text cannot be parsed back.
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
    // An object {"a":1,"b":[2,null]} reads map[a:1 b:[2 <nil>]], with keys in the map's byte
    // order.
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
    // Values that AppendJSON rejects get a fixed placeholder here, so the line is still written.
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
