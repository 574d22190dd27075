/*
 * Looks up embedded resources by kind and name. The kind picks the folder and, for emoji and
 * theme, the extension; the resulting path must then match the embedded set as written.
 */
#include <gtest/gtest.h>

#include <string>

#include "compat/res/embedded.h"
#include "compat/res/read_data.h"

namespace pc::res {
namespace {

TEST(ReadDataTest, KindsMapToTheirFoldersAndAddTheirExtension) {
  struct Case {
    const char* type;
    const char* name;
    const char* file;
  };
  // Names are trimmed and an extension already there is not doubled: " [Clap].svg " becomes
  // emoji/[Clap].svg.
  const Case cases[] = {
      {"emoji", "[OK]", "emoji/[OK].svg"},
      {"emoji", " [Clap].svg ", "emoji/[Clap].svg"},
      {"theme", "matcha_light", "theme/matcha_light.json"},
      {"theme", "matcha_light.json", "theme/matcha_light.json"},
  };
  for (const auto& c : cases) {
    auto got = ReadData(c.type, c.name);
    ASSERT_TRUE(got) << c.type << " " << c.name << ": " << errs::Text(got.error());
    EXPECT_EQ(*got, *Find(c.file)) << c.name;
  }
}

TEST(ReadDataTest, NamesThatAreNotPlainRelativePathsAreNotFound) {
  // Each would reach a file of the set if the name were normalised.
  ASSERT_TRUE(Find("i18n/en-US.json"));
  // Both targets must exist, so that a refusal below is due to the form of the name.
  ASSERT_TRUE(Find("emoji/[OK].svg"));
  struct Case {
    const char* type;
    const char* name;
  };
  // Under image, "x/../../i18n/en-US.json" gives image/x/../../i18n/en-US.json, which normalises
  // to i18n/en-US.json, a file that exists.
  const Case cases[] = {
      {"image", "../i18n/en-US.json"},
      {"image", "x/../../i18n/en-US.json"},
      {"image", "/../i18n/en-US.json"},
      {"theme", "../emoji/emoji_guide"},
      {"emoji", "./[OK]"},  // not in the set as written
      {"image", "a//b.svg"},
      {"image", "missing-icon.svg"},
  };
  for (const auto& c : cases) {
    auto got = ReadData(c.type, c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(errs::Is(got.error(), ErrNotFound())) << c.name << ": " << errs::Text(got.error());
  }
  EXPECT_FALSE(IsPlainRelativePath("/emoji/[OK].svg"));
  EXPECT_FALSE(IsPlainRelativePath("emoji/"));
  EXPECT_TRUE(IsPlainRelativePath("emoji/[OK].svg"));
}

TEST(ReadDataTest, BlankNamesAndUnknownKindsHaveTheirOwnTexts) {
  EXPECT_EQ(errs::Text(ReadData("emoji", "  ").error()), "resTag empty");
  // Kinds are matched with their letter case, and the message repeats the kind as given.
  EXPECT_EQ(errs::Text(ReadData("Emoji", "[OK]").error()), "unsupported resType: Emoji");
  EXPECT_EQ(errs::Text(ReadData("font", "[OK]").error()), "unsupported resType: font");
}

}  // namespace
}  // namespace pc::res
