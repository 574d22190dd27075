// Bodies written into their log form from their parsed spans give, byte for byte, what decoding
// them into a tree gives: masking at any depth, the cut, repaired bytes and every fallback.
#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compat/logutil/doc_log_form.h"
#include "compat/logutil/lenient_json.h"
#include "compat/logutil/sanitize.h"

namespace pc::logutil {
namespace {

using json = nlohmann::json;

// Whether the span walk writes the text itself (else the decoding path does).
bool WrittenFromSpans(const std::string& text) {
  std::string buf;
  return DocLogForm(RepairForJSON(text, buf)).has_value();
}

std::string Nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

TEST(DocLogFormTest, EveryKindOfBodyLogsWhatDecodingItLogs) {
  std::string manyMembers = "{";
  for (int i = 999; i >= 0; --i) manyMembers += "\"m" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\",";
  manyMembers += "\"password\":\"p\"}";
  const std::string longText(5000, 'x');
  std::string longArray = "[0";
  for (int i = 1; i < 3000; ++i) longArray += "," + std::to_string(i);
  longArray += "]";
  const struct {
    std::string text;
    bool spans;
  } cases[] = {
      // A received message as the host gets it: members out of order, content as escaped JSON.
      {R"({"sendID":"u1","recvID":"u2","clientMsgID":"c1","seq":12,"sendTime":1766000000000,"isRead":false,)"
       R"("contentType":101,"textElem":{"content":"hi \"there\" <b>&amp;"},"ex":"","attachedInfo":null})", true},
      // Secrets in nested members, in arrays, in keys' letter case and white space.
      {R"({"z":{"inner":[{"Password":"p1","ok":1},{"x":{" accessToken ":"t"}}]},"a":[1,{"code":{"deep":"s"}}]})", true},
      // Secrets inside strings: form data, JSON of its own, a signed address.
      {R"({"note":"user=a&token=abc&x=1","body":"{\"refreshToken\":\"r\",\"b\":2}",)"
       R"("url":"https://h.example/o?X-Amz-Credential=c&X-Amz-Signature=s&y=1"})", true},
      // Long bodies cut at the limit: a long string, many members sorted past the cut, long arrays.
      {R"({"b":")" + longText + R"(","a":1})", true},
      {manyMembers, true},
      {longArray, true},
      {R"({"k":")" + std::string(4090, 'y') + "\\u00e9\\u00e9\\u00e9" + R"("})", true},
      {R"({"token=x":1})", false},  // a key that masking changes sorts under its masked form
      // Invalid UTF-8 and lone surrogates are read as U+FFFD.
      {"{\"a\":\"bad \xff byte \xc3 cut\",\"b\":\"\xed\xa0\x80\"}", true},
      {"{\"\xff\":1,\"a\":2}", true},
      {R"({"a":"\ud800 lone","b":"\udc00","c":"\ud83d\ude00 pair"})", true},
      {"\"\xfe top string\"", true},
      // Escapes, numbers and literals in every form.
      {R"({"s":"\/\b\f\n\r\t\u0000\u001f\u2028\u00e9","t":"\u0041"})", true},
      {R"([0,-0,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])", true},
      {R"([1.5,-0.0,1e3,2E-2,1.0,0.1,123456789012345678901234567890])", true},
      {R"([true,false,null,{},[],"",{"":""}])", true},
      {"  \n{ \"b\" : [ 1 , 2 ] ,\t\"a\" : { } }\r\n", true},
      {"42", true},
      // What only the decoding path shows, or text that is no JSON at all.
      {R"({"a":1,"a":2})", false},
      {R"({"b":{"k":1,"k":{"x":2}},"a":0})", false},
      {R"({"\u0061":1,"b":2})", false},
      {R"({"a\"b":1})", false},
      {"[1e999]", false},
      {"[-1e999, 2]", false},
      {"{\"k" + longText + "\":1}", false},
      {Nested(256), true},
      {Nested(257), false},
      {"\xEF\xBB\xBF{\"a\":1}", false},
      {R"({"a":1,})", false},
      {R"({"a":01})", false},
      {"{\"a\":\"raw\tcontrol\"}", false},
      {"user=a&password=hunter2", false},
      {"password", false},
      {"plain text", false},
      {"{\"password\":\"p\"", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    EXPECT_EQ(SanitizePayload(c.text), SanitizeByDecoding(c.text));
    EXPECT_EQ(WrittenFromSpans(c.text), c.spans);
  }
}

json RandomBody(std::mt19937& rng, int depth) {
  static const char* keys[] = {"Token", "password", "PASSWORD", " code ", "a", "b", "zz", "id", "x\u00e9",
                               "note", "content", "sendTime", "A", "aa", "\u00e9"};
  static const char* texts[] = {"plain", "token=abc&x=1", "{\"password\":\"p\"}", "a \"quoted\" <b>&amp;",
                                "https://h.example/p?X-Amz-Signature=abc&y=1", "\u00e9\u2028\t\n", "", "\\"};
  const int kind = depth > 4 ? static_cast<int>(rng() % 5) : static_cast<int>(rng() % 7);
  switch (kind) {
    case 0: return static_cast<int64_t>(rng() % 100000) - 50000;
    case 1: return std::string(texts[rng() % std::size(texts)]) + std::string(rng() % 300, 'a' + rng() % 26);
    case 2: return rng() % 2 == 0;
    case 3: return 0.25 * static_cast<double>(rng() % 1000) - 100;
    case 4: return rng() % 2 == 0 ? json(nullptr) : json(uint64_t{18000000000000000000u});
    case 5: {
      json o = json::object();
      const int n = static_cast<int>(rng() % 30);
      for (int i = 0; i < n; ++i) {
        // A listed key with a suffix is no longer listed but still mentions one, which only the
        // decoding path shows: such keys stay rare enough for most objects to be walked.
        const size_t k = rng() % std::size(keys);
        o[std::string(keys[k]) + (k >= 4 && rng() % 3 == 0 ? std::to_string(rng() % 500) : "")] =
            RandomBody(rng, depth + 1);
      }
      return o;
    }
    default: {
      json a = json::array();
      const int n = static_cast<int>(rng() % 40);
      for (int i = 0; i < n; ++i) a.push_back(RandomBody(rng, depth + 1));
      return a;
    }
  }
}

// The text with every object's members in descending key order, as a record may write them.
std::string MembersReversed(const json& v) {
  if (!v.is_structured()) return v.dump();
  std::vector<std::string> parts;
  for (auto it = v.items().begin(); it != v.items().end(); ++it) {
    parts.push_back(v.is_object() ? json(it.key()).dump() + ":" + MembersReversed(it.value())
                                  : MembersReversed(it.value()));
  }
  if (v.is_object()) std::ranges::reverse(parts);
  std::string out(1, v.is_object() ? '{' : '[');
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out + (v.is_object() ? '}' : ']');
}

// Members in writing order rather than sorted, as records are written, then spaced out or with a
// byte damaged: each text logs what decoding it logs.
TEST(DocLogFormTest, RandomBodiesAndTheirDamagedFormsLogWhatDecodingThemLogs) {
  std::mt19937 rng(5);
  int fromSpans = 0;
  for (int i = 0; i < 300; ++i) {
    const json v = RandomBody(rng, 0);
    std::string text = v.dump(i % 3 == 0 ? 1 : -1);
    if (i % 4 == 1) text = MembersReversed(v);
    if (i % 5 == 2 && !text.empty()) text[rng() % text.size()] = static_cast<char>(rng() % 256);
    fromSpans += WrittenFromSpans(text) ? 1 : 0;
    EXPECT_EQ(SanitizePayload(text), SanitizeByDecoding(text)) << text.substr(0, 200);
  }
  EXPECT_GT(fromSpans, 150);
}

}  // namespace
}  // namespace pc::logutil
