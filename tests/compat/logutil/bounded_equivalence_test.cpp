// The sanitiser decodes only what can reach the cut; its result must equal decoding everything.
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "compat/logutil/sanitize.h"
#include "vylog/formatter.h"

namespace pc::logutil {
namespace {

using json = nlohmann::json;

// The plain model of masking: a sensitive member loses its whole value, even an object or array,
// and the walk does not go into it. Other members and array elements are searched at every depth.
void Redact(json& v) {
  if (v.is_object()) {
    for (auto& [k, m] : v.items()) {
      if (isSensitiveKey(k)) m = "***";
      else Redact(m);
    }
  } else if (v.is_array()) {
    for (auto& e : v) Redact(e);
  }
}

// Parses all of the text, masks, writes and only then cuts, so 4097 bytes of output become the
// first 4096 plus the marker. The input must be valid JSON, since parse throws otherwise.
std::string Reference(const std::string& text) {
  json v = json::parse(text);
  Redact(v);
  std::string out;
  EXPECT_EQ(vylog::AppendJSON(out, v), nullptr);
  if (out.size() > 4096) out = out.substr(0, 4096) + "...(truncated)";
  return out;
}

json RandomValue(std::mt19937& rng, int depth) {
  static const char* keys[] = {"a", "b", "Token", "password", "zz", "id", "x\u00e9", "PASSWORD", "n", "m",
                               "accessToken", "list", "k", "deep"};
  // Beyond depth 4 only the four scalar kinds are drawn, which bounds the recursion.
  const int kind = depth > 4 ? static_cast<int>(rng() % 4) : static_cast<int>(rng() % 6);
  switch (kind) {
    case 0: return static_cast<int64_t>(rng() % 100000) - 50000;
    case 1: return std::string(rng() % 40, static_cast<char>('a' + rng() % 26)) + "\u00e9<&>";
    case 2: return rng() % 2 == 0;
    case 3: return 1.5 * static_cast<double>(rng() % 1000);
    case 4: {
      json o = json::object();
      const int n = static_cast<int>(rng() % 40);
      for (int i = 0; i < n; ++i) {
        o[std::string(keys[rng() % std::size(keys)]) + (rng() % 3 == 0 ? std::to_string(rng() % 500) : "")] =
            RandomValue(rng, depth + 1);
      }
      return o;
    }
    default: {
      json a = json::array();
      const int n = static_cast<int>(rng() % 60);
      for (int i = 0; i < n; ++i) a.push_back(RandomValue(rng, depth + 1));
      return a;
    }
  }
}

TEST(BoundedDecodeTest, EqualsFullDecode) {
  std::vector<std::string> texts;
  {
    std::string o = "{";
    // Keys run downwards from k12999 to k10000 while the output is sorted, so the members that
    // belong before the cut arrive last.
    for (int i = 2999; i >= 0; --i) o += "\"k" + std::to_string(10000 + i) + "\":" + std::to_string(i) + (i ? "," : "}");
    texts.push_back(o);
  }
  {
    std::string a = "[";
    for (int i = 0; i < 5000; ++i) a += std::to_string(i % 10) + (i < 4999 ? "," : "]");
    texts.push_back(a);
  }
  {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "\u00e9";
    texts.push_back(json{{"a", s}, {"token", s}}.dump());
    texts.push_back(json{{std::string(5000, 'k'), 1}, {"b", 2}}.dump());
    // The two keys differ only after 5000 equal characters, so their order is decided beyond the
    // 4096-byte cut.
    texts.push_back(json{{std::string(5000, 'k') + "a", 1}, {std::string(5000, 'k') + "b", 2}}.dump());
  }
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) texts.push_back(RandomValue(rng, 0).dump(i % 2 ? 1 : -1));
  for (const auto& t : texts) EXPECT_EQ(SanitizePayload(t), Reference(t)) << t.substr(0, 200);
}

}  // namespace
}  // namespace pc::logutil
