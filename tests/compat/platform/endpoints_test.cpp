/*
 * Checks how raw addresses are reduced to scheme, host and port, and how platform names and access
 * tokens turn into a numeric platform id. The address tests feed in blanks, paths, queries and
 * insecure schemes and compare the exact text returned. Environment variables outrank the
 * arguments and belong to the whole process, so a test that sets one clears it again.
 */
#include "compat/platform/endpoints.h"
#include "compat/platform/platform_id.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pc::platform {
namespace {

TEST(EndpointsTest, NormalizesAddresses) {
  ::unsetenv(kEnvPlatformAPI);
  ::unsetenv(kEnvIMAPI);
  ::unsetenv(kEnvIMWS);
  auto c = NormalizeEndpoints(" https://p.example.com/ ", "", "wss://w.example.com/ws");
  EXPECT_EQ(c.PlatformAPI, "https://p.example.com");
  EXPECT_EQ(c.IMAPI, "https://p.example.com");
  EXPECT_EQ(c.IMWS, "wss://w.example.com");

  ::setenv(kEnvIMAPI, " http://im.example.com:8443/api/ ", 1);
  c = NormalizeEndpoints("https://p.example.com", "https://ignored", "ws://w.example.com/ws?x=1");
  ::unsetenv(kEnvIMAPI);
  EXPECT_EQ(c.IMAPI, "https://im.example.com:8443");
  EXPECT_EQ(c.IMWS, "wss://w.example.com");
}

TEST(EndpointsTest, UnparsableAddressesStayAsTheyAre) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"p.example.com:443", "p.example.com:443"},
      {" 10.0.0.1:443/ ", "10.0.0.1:443"},
      {"http:///nohost", "http:///nohost"},
      {"http://u:pw@[::1]:8443/x?y#z", "https://u:pw@[::1]:8443"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeToMTLSPlatformURL(c.in), c.want) << c.in;
}

TEST(PlatformIdTest, NamesAndAliases) {
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {{"OSX", 4}, {"osx", 4}, {"darwin", 4}, {"MacOS", 4}, {"iPhone", 1}, {"bot", 12},
               {"", 5},    {"freebsd", 5}, {" Windows ", 3}, {"win", 3}, {"ipad", 9}, {"harmony", 11}};
  // Case and outer blanks do not matter, and empty or unknown names both give 5.
  for (const auto& c : cases) EXPECT_EQ(ResolvePlatformID(c.name), c.id) << c.name;
}

TEST(PlatformIdTest, AccessTokenClaim) {
  // {"pid":3} and {"pid":0} in URL-safe base64 without padding.
  EXPECT_EQ(ParseAccessTokenPlatformID("h.eyJwaWQiOjN9.s"), std::make_pair(3, true));
  // A pid of 0 counts as no claim, just like a malformed token.
  EXPECT_EQ(ParseAccessTokenPlatformID("h.eyJwaWQiOjB9.s"), std::make_pair(0, false));
  EXPECT_EQ(ParseAccessTokenPlatformID("h.eyJwaWQiOjN9"), std::make_pair(0, false));
  EXPECT_EQ(ParseAccessTokenPlatformID("h..s"), std::make_pair(0, false));
  EXPECT_EQ(ParseAccessTokenPlatformID("h.bm90IGpzb24.s"), std::make_pair(0, false));  // "not json"
  EXPECT_EQ(ParseAccessTokenPlatformID("h.e$J.s"), std::make_pair(0, false));
}

}  // namespace
}  // namespace pc::platform
