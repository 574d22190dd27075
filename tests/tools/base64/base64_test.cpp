/*
 * Compares the encoder and decoder with fixed texts, for both alphabets and for the options that
 * change which texts decode.
 */
#include <gtest/gtest.h>

#include "tools/base64/base64.h"

namespace pc::base64 {
namespace {

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoLetters) {
  // The explicit length keeps the final zero byte, at which a plain C string would end. The first
  // three bytes split into the six-bit values 62, 63, 62, 63, the only two on which the alphabets
  // differ.
  const std::string bytes("\xfb\xff\xbf\x00", 4);
  EXPECT_EQ(Encode(bytes), "+/+/AA==");
  EXPECT_EQ(Encode(bytes, Alphabet::Url), "-_-_AA==");
  EXPECT_EQ(Decode("-_-_AA==", {.alphabet = Alphabet::Url}).value_or("?"), bytes);
  EXPECT_FALSE(Decode("-_-_AA=="));
  EXPECT_FALSE(Decode("+/+/AA==", {.alphabet = Alphabet::Url}));
}

TEST(Base64, OptionsWidenOrNarrowWhatDecodes) {
  struct Case {
    const char* text;
    DecodeOptions options;
    bool ok;
  };
  const Case cases[] = {
      {"Zh==", {}, true},  // leftover bits ignored by default
      {"Zh==", {.canonical = true}, false},
      {"Zm9=", {.canonical = true}, false},
      {"Zg==", {.canonical = true}, true},
      {"Zm9v\nYg==", {}, false},
      {"Zm9v\r\nYg==", {.skip_line_breaks = true}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text, c.options).has_value(), c.ok) << c.text;
  // The byte is counted from zero: the h at 1 carries the non-zero leftover bits.
  EXPECT_EQ(errs::Text(Decode("Zh==", {.canonical = true}).error()), "illegal base64 data at input byte 1");
}

}  // namespace
}  // namespace pc::base64
