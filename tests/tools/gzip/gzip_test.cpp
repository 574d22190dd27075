/*
 * Checks gzip writing and reading, through Writer and Reader objects kept across calls and through
 * the one-shot Gzip and Gunzip. Member builds valid compressed input, which the tests join, cut or
 * alter before checking the bytes that come back or the fault reported.
 */
#include <gtest/gtest.h>

#include "tools/gzip/gzip.h"

namespace pc::gzip {
namespace {

std::string Member(std::string_view raw) {
  auto gz = Gzip(raw);
  EXPECT_TRUE(gz);
  return gz.value_or("");
}

TEST(Gzip, RoundTripsThroughReusedStreams) {
  Writer w;
  Reader r;
  for (std::string raw : {std::string(), std::string("hello"), std::string(100000, 'x') + "tail"}) {
    auto gz = w.Write(raw);
    ASSERT_TRUE(gz);
    ASSERT_TRUE(HasHeader(*gz));
    EXPECT_EQ(gz->substr(3, 5), std::string(5, '\0'));  // no flags, MTIME 0
    auto back = r.Read(*gz, {.limit = raw.size()});
    ASSERT_TRUE(back) << raw.size();
    EXPECT_EQ(*back, raw);
  }
}

TEST(Gzip, ConcatenatedMembersAreReadOnlyWhenAsked) {
  const std::string two = Member("ab") + Member("cd");
  EXPECT_EQ(Gunzip(two, {.limit = 100}).value_or("?"), "abcd");
  EXPECT_EQ(Gunzip(two, {.limit = 100, .concatenated = false}).value_or("?"), "ab");
  auto junk = Gunzip(Member("ab") + "junk after the member", {.limit = 100});
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().fault, Fault::Header);
}

TEST(Gzip, LimitCountsEveryMember) {
  const std::string raw(5000, 'a');
  EXPECT_TRUE(Gunzip(Member(raw), {.limit = raw.size()}));
  auto over = Gunzip(Member(raw), {.limit = raw.size() - 1});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().fault, Fault::TooLarge);
  // Each member's 5000 bytes fit the limit of 5010 alone; only their sum of 10000 exceeds it.
  auto two = Gunzip(Member(raw) + Member(raw), {.limit = raw.size() + 10});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().fault, Fault::TooLarge);
}

TEST(Gzip, BadInputsNameTheirFault) {
  const std::string gz = Member(std::string(3000, 'z') + "end");
  std::string corrupt = gz;
  // Byte 12 lies past the ten header bytes, so the header still passes and the damage hits the
  // compressed data.
  corrupt[12] ^= 0x55;
  std::string method = gz;
  method[2] = 7;
  struct Case {
    std::string name, input;
    Fault want;
  };
  // The fixed header is ten bytes and the trailer eight: cutting 9 bytes takes the last body byte
  // too, while cutting 2 leaves the body whole.
  const Case cases[] = {
      {"plain text", "plain bytes here", Fault::Header},
      {"short", gz.substr(0, 9), Fault::Header},
      {"other method", method, Fault::Header},
      {"cut body", gz.substr(0, gz.size() - 9), Fault::Truncated},
      {"cut trailer", gz.substr(0, gz.size() - 2), Fault::Truncated},
      {"damaged", corrupt, Fault::Corrupt},
  };
  for (const auto& c : cases) {
    auto r = Gunzip(c.input, {.limit = 1 << 20});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().fault, c.want) << c.name;
  }
}

}  // namespace
}  // namespace pc::gzip
