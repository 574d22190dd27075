/*
 * Tests small helpers for turning lists into maps and sets, sorting, JSON encoding and error
 * prefixes. The shared rows repeat a key on purpose, to fix which element survives.
 */
#include <gtest/gtest.h>

#include "tools/utils/json_marshal.h"
#include "tools/utils/prefix_error.h"
#include "tools/utils/slices.h"

namespace pc::utils {
namespace {

struct Row {
  std::string group;
  std::string user;
  int64_t seq;
};

TEST(SlicesTest, MapsSetsAndSorts) {
  const std::vector<Row> rows = {{"g1", "u1", 3}, {"g2", "u1", 1}, {"g1", "u2", 2}, {"g1", "u1", 9}};
  auto byGroupUser = SliceToMap(rows, [](const Row& r) { return r.group + "\x1f" + r.user; });
  // Four rows give three keys, because g1 with u1 occurs twice; its seq 9 replaces the earlier 3.
  ASSERT_EQ(byGroupUser.size(), 3u);
  EXPECT_EQ(byGroupUser.at("g1\x1fu1").seq, 9) << "the later element wins";

  auto seqs = SliceSetAny(rows, [](const Row& r) { return r.seq; });
  EXPECT_EQ(seqs.size(), 4u);
  EXPECT_TRUE(seqs.contains(int64_t{2}));

  auto seqByGroup = SliceToMapAny(rows, [](const Row& r) { return std::pair(r.group, r.seq); });
  // g1 meets 3, 2 and 9 in turn, and the last one stays.
  EXPECT_EQ(seqByGroup.at("g1"), 9);
  EXPECT_EQ(seqByGroup.at("g2"), 1);

  std::vector<int32_t> v = {3, -1, 2};
  EXPECT_EQ(Sort(v, true), (std::vector<int32_t>{-1, 2, 3}));
  EXPECT_EQ(Sort(v, false), (std::vector<int32_t>{3, 2, -1}));
}

TEST(JsonMarshalTest, EncodesOrReportsWithStack) {
  EXPECT_EQ(JsonMarshal(std::vector<int>{1, 2}).value_or(""), "[1,2]");
  // The byte 0xFF never occurs in valid UTF-8, so encoding fails instead of repairing the string.
  auto bad = JsonMarshal(std::string("\xff"));
  ASSERT_FALSE(bad);
  EXPECT_NE(errs::As<errs::StackError>(bad.error()), nullptr);
}

TEST(PrefixErrorTest, ReadsMessageColonCauseAndUnwraps) {
  auto cause = errs::New("boom");
  auto err = WrapPrefix("open kvstore", cause);
  EXPECT_EQ(errs::Text(err), "open kvstore: boom");
  EXPECT_TRUE(errs::Is(err, cause));
  EXPECT_EQ(WrapPrefix("x", nullptr), nullptr);
}

}  // namespace
}  // namespace pc::utils
