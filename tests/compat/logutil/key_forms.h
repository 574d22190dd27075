// The places a sensitive key can stand in a logged body, checked for every key of the list: as a
// JSON member, inside a JSON text held in a string value, inside form data held in a string value,
// and as a query pair of an address held in a string value, before "#" and after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/logutil/sanitize.h"

namespace pc::logutil::testing {

inline void ExpectEveryKeyMaskedInEveryForm() {
  constexpr std::string_view kSecret = "S3CRET-VALUE-42";
  ASSERT_FALSE(SensitiveKeys().empty());
  for (std::string_view keyView : SensitiveKeys()) {
    const std::string key(keyView);
    const std::string secret(kSecret);
    const struct {
      const char* form;
      nlohmann::json in, want;
    } cases[] = {
        {"member", {{key, secret}, {"x", 1}}, {{key, "***"}, {"x", 1}}},
        {"JSON in a string",
         {{"data", nlohmann::json{{key, secret}, {"x", 1}}.dump()}},
         {{"data", nlohmann::json{{key, "***"}, {"x", 1}}.dump()}}},
        {"form data in a string",
         {{"body", "a=1&" + key + "=" + secret + "&x=2"}},
         {{"body", "a=1&" + key + "=***&x=2"}}},
        {"query pair of an address",
         {{"url", "https://h.example/p?a=1&" + key + "=" + secret + "&x=2"}},
         {{"url", "https://h.example/p?a=1&" + key + "=***&x=2"}}},
        {"query pair after \"#\"",
         {{"url", "https://h.example/#?" + key + "=" + secret + "&lang=en"}},
         {{"url", "https://h.example/#?" + key + "=***&lang=en"}}},
    };
    for (const auto& c : cases) {
      const std::string out = SanitizePayload(c.in.dump());
      EXPECT_EQ(nlohmann::json::parse(out, nullptr, false), c.want) << key << " as " << c.form << ": " << out;
      EXPECT_EQ(out.find(kSecret), std::string::npos) << key << " as " << c.form;
    }
  }
}

}  // namespace pc::logutil::testing
