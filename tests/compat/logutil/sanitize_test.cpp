#include <gtest/gtest.h>

#include "compat/logutil/sanitize.h"

namespace pc::logutil {
namespace {

TEST(SensitiveKeyTest, OneListAnyCaseTrimmed) {
  for (const char* k : {"password", "Password", " PASSWORD\t", "accessToken", "accesstoken", "token", "TOKEN",
                        "refreshToken", "oldPassword", "newpassword"}) {
    EXPECT_TRUE(isSensitiveKey(k)) << k;
  }
  for (const char* k : {"", "tokens", "pass", "access_token", "user"}) EXPECT_FALSE(isSensitiveKey(k)) << k;
  EXPECT_EQ(SensitiveKeys().size(), 6u);
}

TEST(SanitizePayloadTest, MasksAtAnyDepth) {
  const struct {
    const char *in, *want;
  } cases[] = {
      {R"({"list":[{"meta":{"Token":"t1","x":1}},{"b":2}]})", R"({"list":[{"meta":{"Token":"***","x":1}},{"b":2}]})"},
      {R"({"Password":"p","inner":{"deeper":{"PASSWORD":"q","accessToken":"a"}}})",
       R"({"Password":"***","inner":{"deeper":{"PASSWORD":"***","accessToken":"***"}}})"},
      {R"({"token":{"value":"x","exp":1}})", R"({"token":"***"})"},
      {R"([{"refreshToken":1},{"oldPassword":null,"newPassword":[1]}])",
       R"([{"refreshToken":"***"},{"newPassword":"***","oldPassword":"***"}])"},
      {"  {\n \"b\" : 1 ,\n \"a\" : \"<&>\" }  ", R"({"a":"\u003c\u0026\u003e","b":1})"},
      {R"({"id":9007199254740993})", R"({"id":9007199254740993})"},
      {"\"just a string\"", "\"just a string\""},
      {"plain words, not json", "plain words, not json"},
      {"user=ann&password=s3cret&token=abc&x=1", "user=ann&password=***&token=***&x=1"},
      {"Pass%77ord=s3cret&a=b", "Pass%77ord=***&a=b"},
      {"  \t\n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizePayload(c.in), c.want) << c.in;
}

TEST(SanitizePayloadTest, CutsAt4096Bytes) {
  const std::string non_json(5000, 'z');
  EXPECT_EQ(SanitizePayload(non_json), std::string(4096, 'z') + "...(truncated)");

  // A JSON string whose encoding is exactly 4096 bytes is kept whole; one byte more is cut.
  const std::string exact = "\"" + std::string(4094, 'a') + "\"";
  EXPECT_EQ(SanitizePayload(exact), exact);
  const std::string over = "\"" + std::string(4095, 'a') + "\"";
  EXPECT_EQ(SanitizePayload(over), over.substr(0, 4096) + "...(truncated)");

  // Masking happens before the cut; a long masked document keeps no secret in its prefix.
  std::string big = R"({"password":"secret","zpad":")" + std::string(10000, 'p') + "\"}";
  const std::string out = SanitizePayload(big);
  EXPECT_EQ(out.size(), 4096 + std::string("...(truncated)").size());
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_NE(out.find(R"("password":"***")"), std::string::npos);
}

TEST(SanitizePayloadTest, HostileInputStaysBounded) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string out = SanitizePayload(deep);
  EXPECT_EQ(out, std::string(4096, '[') + "...(truncated)");
  const std::string bad_utf8 = "{\"a\":\"\xff\"}";
  EXPECT_EQ(SanitizePayload(bad_utf8), bad_utf8);  // not JSON: kept as it is
}

}  // namespace
}  // namespace pc::logutil
