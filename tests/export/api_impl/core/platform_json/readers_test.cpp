// The readers on the shapes the platform really sends: numbers as floats, integers or texts, flags as
// numbers or words, avatars nested, flat or as bare keys. One table per reader family.
#include "export/api_impl/core/platform_json/readers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace pc::api_impl::platform_json {
namespace {

using nlohmann::json;

// A malformed text makes parse throw, so a typing error in a table row shows as an exception and
// not as a wrong value.
json J(const char* text) { return json::parse(text); }

// One record and one key list, with the answers the four scalar readers must give to that same
// input. Holding them side by side shows where the readers part: for "12.5" the text reader keeps
// the digits while both integer readers give 0.
struct ScalarCase {
  const char* name;
  json object;
  // Keys are tried in this order, not in the object's: {"b":2,"a":1} asked for a, b gives 1. A
  // null value hands over to the next key in all four readers, while true under the first key is
  // passed over only by the integer readers, which then find "3" under b.
  std::vector<std::string_view> keys;
  std::string str;
  // Held to the int32 range instead of wrapping, so 3e9 and the text "5000000000" both give the
  // upper limit here while i64 still carries the full number.
  int32_t i32;
  int64_t i64;
  // A number is true unless it is zero, so 0.5 and NaN are true although both integer readers give
  // 0 for them. Texts are stricter: " TRUE " counts after trimming and in any case, "1" counts
  // only without blanks, and " 77 " is false.
  bool b;
};

class ScalarReaders : public ::testing::TestWithParam<ScalarCase> {};

// All four readers get the same object and keys, so a change to the shared key search shows in
// several expectations of one row at once.
TEST_P(ScalarReaders, ReadTheFirstUsableKey) {
  const auto& c = GetParam();
  // The span borrows the vector inside the test parameter, which outlives this body, so the views
  // stay valid through all four calls.
  const Keys keys{std::span<const std::string_view>(c.keys)};
  EXPECT_EQ(mapString(c.object, keys), c.str);
  EXPECT_EQ(mapInt32(c.object, keys), c.i32);
  EXPECT_EQ(mapInt64(c.object, keys), c.i64);
  EXPECT_EQ(mapBool(c.object, keys), c.b);
}

// JSON text has no spelling for NaN or the infinities, so the rows using these constants build
// their object directly instead of going through J.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// The four limits are the saturation points of the integer readers: numbers and texts out of range
// end on the nearer limit, as -1e30 does on both minimums.
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// Number texts switch to exponent form at a million and for very small values: 999999 stays as it
// is, 1000000 becomes 1e+06, 0.0001 stays and 0.00001 becomes 1e-05. Fractions are cut toward
// zero, so -2.9 gives -2. The integer 9007199254740993 is one above 2^53 and has no exact double,
// so mapInt64 must not take it through floating point. Objects and lists become compact JSON in
// mapString and count as 0 and false elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Table, ScalarReaders,
    ::testing::Values(
        // name, object, keys, mapString, mapInt32, mapInt64, mapBool
        ScalarCase{"million_float", J(R"({"n":1234567.0})"), {"n"}, "1.234567e+06", 1234567, 1234567, true},
        ScalarCase{"million_integer", J(R"({"n":1234567})"), {"n"}, "1.234567e+06", 1234567, 1234567, true},
        ScalarCase{"exactly_million", J(R"({"n":1000000})"), {"n"}, "1e+06", 1000000, 1000000, true},
        ScalarCase{"below_million", J(R"({"n":999999})"), {"n"}, "999999", 999999, 999999, true},
        ScalarCase{"plain_42", J(R"({"n":42})"), {"n"}, "42", 42, 42, true},
        ScalarCase{"small_fraction", J(R"({"n":0.0001})"), {"n"}, "0.0001", 0, 0, true},
        ScalarCase{"tiny_fraction", J(R"({"n":0.00001})"), {"n"}, "1e-05", 0, 0, true},
        ScalarCase{"negative_float_truncates", J(R"({"n":-2.9})"), {"n"}, "-2.9", -2, -2, true},
        ScalarCase{"half_is_true", J(R"({"n":0.5})"), {"n"}, "0.5", 0, 0, true},
        ScalarCase{"zero_is_false", J(R"({"n":0})"), {"n"}, "0", 0, 0, false},
        ScalarCase{"big_integer_keeps_digits", J(R"({"n":9007199254740993})"), {"n"}, "9.007199254740993e+15",
                   kI32Max, 9007199254740993, true},
        ScalarCase{"float_beyond_int32", J(R"({"n":3e9})"), {"n"}, "3e+09", kI32Max, 3000000000, true},
        ScalarCase{"float_beyond_int64", J(R"({"n":-1e30})"), {"n"}, "-1e+30", kI32Min, kI64Min, true},
        ScalarCase{"unsigned_beyond_int64", J(R"({"n":18446744073709551615})"), {"n"}, "1.8446744073709551615e+19",
                   kI32Max, kI64Max, true},
        ScalarCase{"nan_is_zero", json{{"n", kNaN}}, {"n"}, "NaN", 0, 0, true},
        ScalarCase{"infinity_is_limit", json{{"n", kInf}}, {"n"}, "+Inf", kI32Max, kI64Max, true},
        ScalarCase{"minus_infinity_is_limit", json{{"n", -kInf}}, {"n"}, "-Inf", kI32Min, kI64Min, true},
        ScalarCase{"text_number_trimmed", J(R"({"n":" 77 "})"), {"n"}, "77", 77, 77, false},
        ScalarCase{"text_beyond_int32", J(R"({"n":"5000000000"})"), {"n"}, "5000000000", kI32Max, 5000000000, false},
        ScalarCase{"text_below_int32", J(R"({"n":"-5000000000"})"), {"n"}, "-5000000000", kI32Min, -5000000000, false},
        ScalarCase{"text_beyond_int64", J(R"({"n":"99999999999999999999"})"), {"n"}, "99999999999999999999", kI32Max,
                   kI64Max, false},
        ScalarCase{"text_int64_min", J(R"({"n":"-9223372036854775808"})"), {"n"}, "-9223372036854775808", kI32Min,
                   kI64Min, false},
        ScalarCase{"text_fraction_is_no_number", J(R"({"n":"12.5"})"), {"n"}, "12.5", 0, 0, false},
        // A text that is no number ends the integer search: the later key is not read.
        ScalarCase{"text_no_number_stops", J(R"({"a":"abc","b":9})"), {"a", "b"}, "abc", 0, 0, false},
        ScalarCase{"null_passes_on", J(R"({"a":null,"b":7})"), {"a", "b"}, "7", 7, 7, true},
        ScalarCase{"blank_text_passes_string_only", J(R"({"a":"  ","b":"x"})"), {"a", "b"}, "x", 0, 0, false},
        ScalarCase{"bool_passed_over_by_ints", J(R"({"a":true,"b":"3"})"), {"a", "b"}, "true", 3, 3, true},
        ScalarCase{"bool_word_any_case", J(R"({"f":" TRUE "})"), {"f"}, "TRUE", 0, 0, true},
        ScalarCase{"one_with_blank_is_false", J(R"({"f":" 1"})"), {"f"}, "1", 1, 1, false},
        ScalarCase{"one_exact_is_true", J(R"({"f":"1"})"), {"f"}, "1", 1, 1, true},
        ScalarCase{"object_compact", J(R"({"o":{"a": 1}})"), {"o"}, R"({"a":1})", 0, 0, false},
        ScalarCase{"list_compact", J(R"({"l":[1, "x"]})"), {"l"}, R"([1,"x"])", 0, 0, false},
        ScalarCase{"missing_keys", J(R"({"a":1})"), {"x", "y"}, "", 0, 0, false},
        ScalarCase{"not_an_object", J(R"([1,2])"), {"a"}, "", 0, 0, false},
        ScalarCase{"key_order_wins", J(R"({"b":2,"a":1})"), {"a", "b"}, "1", 1, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The null row separates an absent key from an unusable value: its fallback is true, so a reader
// that treated the two alike would answer true where false is wanted.
TEST(MapBoolDefault, DefaultOnlyForAnAbsentKeyOrObject) {
  struct Case {
    json object;
    bool fallback;
    bool want;
  };
  const Case cases[] = {
      {J(R"({})"), true, true},            // absent key: the default
      {J(R"({"k":false})"), true, false},  // present key wins over the default
      {J(R"({"k":null})"), true, false},   // present but unusable: mapBool's false
      {J(R"({"k":"1"})"), false, true},
      {json(), true, true},  // no object
  };
  // The record is dumped on failure because the rows have no names; the row without an object
  // prints as null.
  for (const auto& c : cases) EXPECT_EQ(mapBoolDefault(c.object, "k", c.fallback), c.want) << c.object.dump();
}

// Empty text and the text null both succeed but differ: the first yields a ready empty result
// page, the second a JSON null. A caller therefore cannot take success as proof that it holds an
// object.
TEST(ParseJSONObject, EmptyNullObjectAndErrors) {
  auto empty = parseJSONObject("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, J(R"({"resultData":[],"hasMore":false})"));
  auto null = parseJSONObject("null");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->is_null());
  auto obj = parseJSONObject(R"({"a":1})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(mapInt32(*obj, {"a"}), 1);
  // Broken syntax and well-formed JSON of another top-level type fail alike.
  EXPECT_FALSE(parseJSONObject("{"));
  EXPECT_FALSE(parseJSONObject("[1]"));
  EXPECT_FALSE(parseJSONObject("5"));
}

// The rows may stand bare at the top or under the key list. The two places treat foreign items
// differently: 3 and "x" inside list are skipped, leaving 2 of 4 items, while a bare [1,2] fails
// as a whole. An object without a usable list is an empty result and no error.
TEST(ParseJSONArrayOrEmpty, ListsObjectsAndErrors) {
  struct Case {
    const char* data;
    bool ok;
    // Compared only when ok is true, so the 0 in the failing rows is a filler.
    size_t items;
  };
  const Case cases[] = {
      {"", true, 0},
      {"null", true, 0},
      {R"([{"a":1},{"b":2}])", true, 2},
      {R"({"list":[{"a":1},3,"x",{"b":2}]})", true, 2},  // non-objects skipped
      {R"({"other":[{"a":1}]})", true, 0},
      {R"({"list":"nope"})", true, 0},
      {R"([1,2])", false, 0},  // a list that is not of objects is decoded as an object: error
      {"{", false, 0},
      {"7", false, 0},
  };
  for (const auto& c : cases) {
    auto got = parseJSONArrayOrEmpty(c.data);
    // The assertion ends the whole test at the first row whose success differs, so rows after it
    // are not tried.
    ASSERT_EQ(got.has_value(), c.ok) << c.data;
    if (got) {
      EXPECT_EQ(got->size(), c.items) << c.data;
    }
  }
}

// The total is the number the platform states, not a count of the rows read: "12" with three
// members, one of them the number 5, gives total 12 and 2 rows. Unlike parseJSONArrayOrEmpty, this
// reader refuses a bare list, even an empty one.
TEST(ParseMemberRowsFromPlatform, TotalAndObjectRows) {
  struct Case {
    const char* data;
    bool ok;
    int64_t total;
    size_t rows;
  };
  const Case cases[] = {
      {"", true, 0, 0},
      {"null", true, 0, 0},
      {R"({"total":"12","members":[{"userID":"u1"},5,{"userID":"u2"}]})", true, 12, 2},
      {R"({"total":3.0})", true, 3, 0},
      {R"({"members":{}})", true, 0, 0},
      {"not json", false, 0, 0},
      {"[]", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = parseMemberRowsFromPlatform(c.data);
    ASSERT_EQ(got.has_value(), c.ok) << c.data;
    // A row that is expected to fail holds no value, so the checks below would dereference
    // nothing.
    if (!got) continue;
    EXPECT_EQ(got->total, c.total) << c.data;
    EXPECT_EQ(got->members.size(), c.rows) << c.data;
  }
}

// The input has b before a, so an implementation that sorted its result would fail here; tabs and
// line ends are trimmed like blanks.
TEST(TrimNonEmptyStrings, TrimsDropsBlanksKeepsOrder) {
  EXPECT_EQ(trimNonEmptyStrings({" b ", "", "  ", "a", "\tc\n"}), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(trimNonEmptyStrings({}).empty());
}

// Each field is filled on its own from the first source that has it, the record's own keys coming
// before the nested avatars. With p2 in accountAvatar and p3 and k3 in groupAvatar the result is
// p2 with k3, a mix of two sources. A nested objectId is not taken over. A bare text serves as
// objectKey unless it is a web address, which is recognised even behind a leading blank.
TEST(AvatarReaders, NestedFlatAndTextForms) {
  struct Case {
    const char* name;
    const char* record;
    // Both readers are held to the same values in every row here, so a change to the field order
    // in one of them has to be made in the other too.
    vymodel::AvatarRef account;  // parseAvatarObjectFromAccountFields
    vymodel::AvatarRef platform;  // parseAvatarObjectFromPlatformRaw
  };
  const Case cases[] = {
      {"empty", "{}", {}, {}},
      {"not_object", "[]", {}, {}},
      {"own_keys_first", R"({"objectId":"o","providerId":"p","objectKey":"k","avatar":{"providerId":"x","objectKey":"y"}})",
       {"o", "p", "k"}, {"o", "p", "k"}},
      {"nested_fills_missing", R"({"providerId":" p ","avatar":{"objectId":"nested","providerId":"x","objectKey":"k1"}})",
       {"", "p", "k1"}, {"", "p", "k1"}},
      {"first_nonempty_nested_wins", R"({"avatar":{},"accountAvatar":{"providerId":"p2"},"groupAvatar":{"providerId":"p3","objectKey":"k3"}})",
       {"", "p2", "k3"}, {"", "p2", "k3"}},
      // An object whose values are all texts, as a record mapped from text to text.
      {"string_to_string", R"({"accountFriendAvatar":{"providerId":"pf","objectKey":"kf"}})", {"", "pf", "kf"},
       {"", "pf", "kf"}},
      {"url_texts_skipped", R"({"accountAvatar":"https://cdn/x.png","accountFriendAvatar":"http://a","groupAvatar":"key9"})",
       {"", "", "key9"}, {"", "", "key9"}},
      {"only_url", R"({"groupAvatar":" https://cdn/x.png"})", {}, {}},
      {"text_group_avatar", R"({"providerId":"p","groupAvatar":" gk "})", {"", "p", "gk"}, {"", "p", "gk"}},
      {"nested_provider_then_text_key", R"({"avatar":{"providerId":"p"},"accountAvatar":"ak"})", {"", "p", "ak"},
       {"", "p", "ak"}},
  };
  for (const auto& c : cases) {
    const json record = J(c.record);
    const auto a = parseAvatarObjectFromAccountFields(record);
    const auto p = parseAvatarObjectFromPlatformRaw(record);
    // Tying the fields compares the three texts as one tuple, and the row name in the message
    // tells which record failed.
    EXPECT_EQ(std::tie(a.objectId, a.providerId, a.objectKey),
              std::tie(c.account.objectId, c.account.providerId, c.account.objectKey))
        << c.name;
    EXPECT_EQ(std::tie(p.objectId, p.providerId, p.objectKey),
              std::tie(c.platform.objectId, c.platform.providerId, c.platform.objectKey))
        << c.name;
  }
}

}  // namespace
}  // namespace pc::api_impl::platform_json
