/*
 * Compares Sprintf results with expected texts from one table, covering verbs, flags, widths and
 * precision, and the markers written into the result when format and arguments disagree.
 */
#include <gtest/gtest.h>

#include "vylog/printf.h"

namespace pc::vylog {
namespace {

// A verb must suit the type of its argument: %s with 5 gives %!s(int=5). Missing and surplus
// arguments, a lone percent sign at the end and an oversized width each have a marker of their
// own.
TEST(SprintfTest, VerbsFlagsAndMarkers) {
  const std::vector<int> ints{1, 2};
  const struct {
    // Both members own their text, so every Sprintf call has finished before the first comparison.
    std::string got, want;
  } cases[] = {
      {Sprintf("plain {} braces"), "plain {} braces"},
      {Sprintf("%s=%d", "k", 42), "k=42"},
      {Sprintf("%v %v %v %v %v", "t", 7, true, nullptr, 2.5), "t 7 true <nil> 2.5"},
      {Sprintf("%v", errs::New("boom")), "boom"},
      {Sprintf("%v", errs::Error()), "<nil>"},
      {Sprintf("%v", ints), "[1 2]"},
      {Sprintf("%5d|%-5d|%05d|%+d", 42, 42, 42, 42), "   42|42   |00042|+42"},
      {Sprintf("%x %X %#x %o %b", 255, 255, 255, 8, 5), "ff FF 0xff 10 101"},
      {Sprintf("%x", "hi"), "6869"},
      {Sprintf("%08x", 0xbeefu), "0000beef"},
      {Sprintf("%.2f %f %e", 3.14159, 1.5, 1e6), "3.14 1.500000 1.000000e+06"},
      {Sprintf("%5s|%-5s|%.2s", "ab", "ab", "abc"), "   ab|ab   |ab"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%t %c", false, 0x4e2d), "false 中"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d", uint64_t(18446744073709551615u)), "18446744073709551615"},
      // Markers, never memory reads.
      {Sprintf("%s and %s", "one"), "one and %!s(MISSING)"},
      {Sprintf("%s"), "%!s(MISSING)"},
      {Sprintf("%d", "abc"), "%!d(string=abc)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%f", 5), "%!f(int=5)"},
      {Sprintf("%d", nullptr), "%!d(<nil>)"},
      {Sprintf("%z", 1), "%!z(int=1)"},
      {Sprintf("end %"), "end %!(NOVERB)"},
      {Sprintf("x", 1, "a"), "x%!(EXTRA int=1, string=a)"},
      {Sprintf("%99999999d", 1), "%!(BADWIDTH)"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every differing row.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace pc::vylog
