/*
 * Turns decoded platform JSON into plain C++ values without throwing on unexpected kinds. The map
 * readers walk their candidate keys through memberOf, convert what they find with intOf or
 * valueText, and differ mainly in which values end the search and which let it go on to the next
 * key. The parse functions run decode first and then check the outer shape, so malformed text and
 * a wrong shape come back as errors. The functions share no state.
 */
#include "export/api_impl/core/platform_json/readers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "tools/jsonx/writer.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::platform_json {
namespace {

using nlohmann::json;

// The pointer refers into `object` and lasts only as long as it does. A key holding null still
// gives a pointer, so callers can tell null from a missing key.
const json* memberOf(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Truncation toward zero that is defined for every double: NaN is 0, anything beyond the target's
// range (infinities included) is the nearest limit.
template <class Int>
Int clampDouble(double d) {
  if (std::isnan(d)) return 0;
  // Both limits are exact powers of two in double: -2^(n-1) and 2^(n-1).
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hiExclusive = -lo;
  // The int64_t maximum has no exact double, so the test is against 2^63 with >=. For int32_t,
  // 2147483647.5 passes below the bound and truncates to 2147483647, while 2147483648.0 is
  // clamped. Casting an out-of-range double would be undefined.
  if (d >= hiExclusive) return std::numeric_limits<Int>::max();
  if (d <= lo) return std::numeric_limits<Int>::min();
  return static_cast<Int>(d);
}

// For int64_t neither test can succeed; for int32_t, 3000000000 becomes 2147483647.
template <class Int>
Int clampSigned(int64_t v) {
  if (v > static_cast<int64_t>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  if (v < static_cast<int64_t>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  return static_cast<Int>(v);
}

// The parser stores non-negative integers as unsigned, so ordinary counts come this way. Without
// the upper test a value from 2^63 on would turn negative in the cast to int64_t.
template <class Int>
Int clampUnsigned(uint64_t v) {
  if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// A base-10 integer with an optional sign: the value, the nearest limit beyond the range, 0 for a
// text that is no such number.
template <class Int>
Int parseDecimalClamped(std::string_view raw) {
  std::string_view s = text::TrimSpace(raw);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
  }
  // Accumulate the magnitude, saturating one past the largest magnitude the type can hold.
  using U = std::make_unsigned_t<Int>;
  // The negative range reaches one further than the positive one: for int32_t the limit is
  // 2147483648 with a minus sign and 2147483647 without. The sum is done unsigned, so it cannot
  // overflow.
  const U maxMagnitude = negative ? static_cast<U>(std::numeric_limits<Int>::max()) + 1u
                                  : static_cast<U>(std::numeric_limits<Int>::max());
  U magnitude = 0;
  for (char c : s) {
    const U digit = static_cast<U>(c - '0');
    // Tests before multiplying, so the magnitude never wraps. For a positive int32_t at 214748364,
    // digit 7 gives the bound (2147483647 - 7) / 10 = 214748364 and is accepted; digit 8 gives
    // 214748363 and returns the maximum.
    if (magnitude > (maxMagnitude - digit) / 10u) {
      return negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    }
    magnitude = magnitude * 10u + digit;
  }
  if (!negative) return static_cast<Int>(magnitude);
  // This magnitude does not fit a positive Int, so the minimum is returned directly instead of
  // being negated.
  if (magnitude == maxMagnitude) return std::numeric_limits<Int>::min();
  return static_cast<Int>(-static_cast<Int>(magnitude));
}

// The integer form of a value, when the value is of a kind the integer readers take.
template <class Int>
std::optional<Int> intOf(const json& v) {
  // A string yields a number even when it is not numeric (0), whereas null, booleans, objects and
  // lists yield nullopt, which lets mapInt try its next key.
  switch (v.type()) {
    case json::value_t::number_integer: return clampSigned<Int>(v.get<int64_t>());
    case json::value_t::number_unsigned: return clampUnsigned<Int>(v.get<uint64_t>());
    case json::value_t::number_float: return clampDouble<Int>(v.get<double>());
    case json::value_t::string: return parseDecimalClamped<Int>(v.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

// {"a": null, "b": "7"} read with keys a, b gives 7, but {"a": "x", "b": 7} gives 0, because the
// text under a already settles the answer.
template <class Int>
Int mapInt(const json& object, Keys keys) {
  for (auto key : keys) {
    const json* v = memberOf(object, key);
    if (!v) continue;
    if (auto n = intOf<Int>(*v)) return *n;
  }
  return 0;
}

std::string doubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  const double mag = std::fabs(d);
  // Zero is excluded because it lies below 1e-4 and would otherwise print with an exponent.
  // Keeping the fixed form to this middle range also bounds its length, so the 64-character buffer
  // is enough.
  const bool exponent = mag != 0 && (mag >= 1e6 || mag < 1e-4);
  auto res = std::to_chars(buf, buf + sizeof buf, d, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// An integer's decimal digits, in the exponent form from one million on (the digits of the integer
// itself, so values beyond 2^53 keep every digit).
std::string integerText(bool negative, uint64_t magnitude) {
  std::string digits = std::to_string(magnitude);
  std::string out = negative ? "-" : "";
  if (magnitude < 1000000u) return out + digits;
  // The exponent is the digit count less one, and trailing zeros are dropped from the mantissa.
  // 1234500 has exponent 6 and keeps five digits, giving 1.2345e+06; 1000000 keeps one digit and
  // gets no point, giving 1e+06.
  const size_t exp = digits.size() - 1;
  size_t last = digits.size();
  while (last > 1 && digits[last - 1] == '0') --last;
  out += digits[0];
  if (last > 1) out += "." + digits.substr(1, last - 1);
  out += "e+";
  // Pads the exponent to two digits, matching what to_chars writes for doubles, so 2000000 and
  // 2000000.0 read the same.
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

// The text form of a value for mapString; "" for null.
std::string valueText(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "";
    case json::value_t::string: return text::Trimmed(v.get_ref<const std::string&>());
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return numberText(v);
    default: return text::Trimmed(jsonx::Dump(v));
  }
}

bool isWebAddress(std::string_view s) {
  s = text::TrimSpace(s);
  return s.starts_with("http://") || s.starts_with("https://");
}

errs::Error notObjectError(std::string_view what) { return errs::New("json: cannot read as object", {"value", what}); }

std::expected<json, errs::Error> decode(std::string_view data) {
  json doc = jsonx::ParseTree<json>(data);
  // A parse failure shows up as a discarded value. The error carries only the size, not the text
  // itself.
  if (doc.is_discarded()) return std::unexpected(errs::New("invalid JSON", {"bytes", static_cast<int64_t>(data.size())}));
  return doc;
}

}  // namespace

std::string numberText(const json& number) {
  switch (number.type()) {
    case json::value_t::number_integer: {
      const int64_t v = number.get<int64_t>();
      // Negating the smallest int64_t would overflow, so the sign is removed in unsigned
      // arithmetic, where that value becomes 2^63.
      const uint64_t mag = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      return integerText(v < 0, mag);
    }
    case json::value_t::number_unsigned: return integerText(false, number.get<uint64_t>());
    case json::value_t::number_float: return doubleText(number.get<double>());
    default: return "";
  }
}

// Zero and false have the texts "0" and "false", so they end the search; null and blank texts do
// not.
std::string mapString(const json& object, Keys keys) {
  for (auto key : keys) {
    const json* v = memberOf(object, key);
    if (!v) continue;
    std::string s = valueText(*v);
    if (!s.empty()) return s;
  }
  return "";
}

int32_t mapInt32(const json& object, Keys keys) { return mapInt<int32_t>(object, keys); }
int64_t mapInt64(const json& object, Keys keys) { return mapInt<int64_t>(object, keys); }
int64_t valueInt64(const json& value) { return intOf<int64_t>(value).value_or(0); }

// A text settles the result even when it is neither accepted form: "no" gives false and later keys
// are not read. Null, objects and lists are passed over.
bool mapBool(const json& object, Keys keys) {
  for (auto key : keys) {
    const json* v = memberOf(object, key);
    if (!v) continue;
    switch (v->type()) {
      case json::value_t::boolean: return v->get<bool>();
      case json::value_t::number_integer: return v->get<int64_t>() != 0;
      case json::value_t::number_unsigned: return v->get<uint64_t>() != 0;
      case json::value_t::number_float: return v->get<double>() != 0;
      case json::value_t::string: {
        const auto& s = v->get_ref<const std::string&>();
        return text::EqualFold(text::TrimSpace(s), "true") || s == "1";
      }
      default: break;
    }
  }
  return false;
}

// The fallback covers a missing key only. {"a": null} with fallback true gives false, since the
// key is present and mapBool finds nothing usable in it.
bool mapBoolDefault(const json& object, std::string_view key, bool fallback) {
  if (!memberOf(object, key)) return fallback;
  return mapBool(object, {key});
}

std::expected<json, errs::Error> parseJSONObject(std::string_view data) {
  if (data.empty()) return json{{"resultData", json::array()}, {"hasMore", false}};
  auto doc = decode(data);
  if (!doc) return doc;
  // Null passes through as a value, so a caller must not assume that success means an object.
  if (!doc->is_object() && !doc->is_null()) return std::unexpected(notObjectError(doc->type_name()));
  return doc;
}

std::expected<std::vector<json>, errs::Error> parseJSONArrayOrEmpty(std::string_view data) {
  std::vector<json> out;
  if (data.empty()) return out;
  auto doc = decode(data);
  if (!doc) return std::unexpected(doc.error());
  if (doc->is_null()) return out;
  if (doc->is_array()) {
    bool allObjects = true;
    // The whole list is checked before an item is moved, so one bad item rejects it: [1, {}] is an
    // error. Null items are kept as null, so callers can meet rows that are not objects.
    for (const auto& item : *doc) allObjects = allObjects && (item.is_object() || item.is_null());
    if (!allObjects) return std::unexpected(notObjectError("array"));
    for (auto& item : *doc) out.push_back(std::move(item));
    return out;
  }
  if (!doc->is_object()) return std::unexpected(notObjectError(doc->type_name()));
  const json* list = memberOf(*doc, "list");
  if (!list || !list->is_array()) return out;
  // Looser than the top-level list: {"list": [1, {}]} gives one item, and null items are dropped
  // too.
  for (const auto& item : *list) {
    if (item.is_object()) out.push_back(item);
  }
  return out;
}

std::expected<MemberRows, errs::Error> parseMemberRowsFromPlatform(std::string_view data) {
  MemberRows rows;
  // Whitespace alone counts as empty here, while the two parsers above only test for zero length
  // and send blank text to decode.
  if (text::IsBlank(data)) return rows;
  auto doc = decode(data);
  if (!doc) return std::unexpected(doc.error());
  if (doc->is_null()) return rows;
  if (!doc->is_object()) return std::unexpected(notObjectError(doc->type_name()));
  // The total is what the answer states and may differ from the number of rows kept below.
  rows.total = mapInt64(*doc, {"total"});
  if (const json* members = memberOf(*doc, "members"); members && members->is_array()) {
    for (const auto& item : *members) {
      if (item.is_object()) rows.members.push_back(item);
    }
  }
  return rows;
}

std::vector<std::string> trimNonEmptyStrings(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& s : list) {
    auto t = text::TrimSpace(s);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

vymodel::AvatarRef parseAvatarObjectFromAccountFields(const json& record) {
  vymodel::AvatarRef ref;
  if (!record.is_object() || record.empty()) return ref;
  ref.objectId = mapString(record, {"objectId"});
  ref.providerId = mapString(record, {"providerId"});
  ref.objectKey = mapString(record, {"objectKey"});
  // Provider id and object key are filled separately, each by the first nested object with a
  // non-blank value, so they may come from different objects. Values already read from the record
  // itself are not replaced, and the object id is not looked for in nested objects.
  for (auto key : {"avatar", "accountAvatar", "accountFriendAvatar", "groupAvatar"}) {
    const json* nested = memberOf(record, key);
    if (!nested || !nested->is_object() || nested->empty()) continue;
    if (ref.providerId.empty()) ref.providerId = mapString(*nested, {"providerId"});
    if (ref.objectKey.empty()) ref.objectKey = mapString(*nested, {"objectKey"});
  }
  if (ref.objectKey.empty()) {
    // A plain text under `avatar` is not taken as a key, which is why that name is missing from
    // this list. Objects were handled by the loop above.
    for (auto key : {"accountAvatar", "accountFriendAvatar", "groupAvatar"}) {
      const json* v = memberOf(record, key);
      if (!v || v->is_object()) continue;
      std::string s = valueText(*v);
      if (!s.empty() && !isWebAddress(s)) {
        ref.objectKey = std::move(s);
        break;
      }
    }
  }
  return ref;
}

vymodel::AvatarRef parseAvatarObjectFromPlatformRaw(const json& record) {
  vymodel::AvatarRef ref = parseAvatarObjectFromAccountFields(record);
  if (ref.objectKey.empty()) {
    if (const json* v = memberOf(record, "groupAvatar"); v && v->is_string()) {
      std::string s = valueText(*v);
      if (!s.empty() && !isWebAddress(s)) ref.objectKey = std::move(s);
    }
  }
  return ref;
}

}  // namespace pc::api_impl::platform_json
