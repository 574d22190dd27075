#include <gtest/gtest.h>

#include "tools/text/text.h"

namespace pc::text {
namespace {

TEST(Text, TrimsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace(" \t\n\v\f\rab c\r\n"), "ab c");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // no-break space is not ASCII space
  EXPECT_EQ(Trimmed("  "), "");
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\r\n"));
  EXPECT_FALSE(IsBlank(" x "));
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnly) {
  EXPECT_EQ(ToLowerAscii("AbC-\xc3\x84"), "abc-\xc3\x84");
  EXPECT_TRUE(EqualFold("Access-Token", "access-TOKEN"));
  EXPECT_FALSE(EqualFold("a", "ab"));
  EXPECT_FALSE(EqualFold("[", "{"));  // 0x5B and 0x7B differ by the case bit but are not letters
}

}  // namespace
}  // namespace pc::text
