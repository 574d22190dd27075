/*
 * Table tests for the helpers that turn the program's arguments into settings: reading a flag's
 * text, assigning arguments by position and deriving a name from a path. Each row gives an input
 * and its exact result, so a change in behaviour shows up as a single failing row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "glancer/preview/command_line.h"

namespace glancer {
namespace {

// The rows fit a scan that skips leading whitespace, then one sign, then zeros, and lets the next
// character decide: Y, T or a digit from 1 to 9 is true. "\t\n-0009" ends at 9 and is true, "0x1"
// stops at x and "+-1" at the second sign, so both are false.
TEST(GlancerBoolValueTest, ReadsTheRemoveFlagAsTheHostWritesIt) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"", false},    {"NO", false},   {"0", false},    {"00", false},  {"-1", true},
      {"+7", true},   {"  y", true},   {"t", true},     {"x", false},   {"YES", true},
      {"true", true}, {"007", true},   {"1", true},     {"T", true},    {"-", false},
      {"+-1", false}, {"0x1", false},  {"\t\n-0009", true},
  };
  for (const auto& c : cases) EXPECT_EQ(BoolValue(c.text), c.expected) << '"' << c.text << '"';
}

// A missing flag means true while an empty one means false, and an empty title stays distinct from
// no title. Arguments that look like options are taken by position too.
TEST(GlancerCommandLineTest, TakesPathTitleAndRemoveFlagAndIgnoresTheRest) {
  const struct {
    std::vector<const char*> args;  // after the program name
    std::optional<std::string> filePath;
    std::optional<std::string> fileName;
    bool removeWhenClose;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, true},
      {{"/tmp/a.png"}, "/tmp/a.png", std::nullopt, true},
      {{"/tmp/a.png", "Title"}, "/tmp/a.png", "Title", true},
      {{"/tmp/a.png", "Title", "NO"}, "/tmp/a.png", "Title", false},
      {{"/tmp/a.png", "", ""}, "/tmp/a.png", "", false},
      {{"/tmp/a.png", "Title", "YES", "NO", "extra"}, "/tmp/a.png", "Title", true},
      {{"--display=:9", "--help"}, "--display=:9", "--help", true},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"glancer"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // No null pointer follows the last entry, so parsing has to stop at the count.
    const CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    EXPECT_EQ(line.filePath, c.filePath);
    EXPECT_EQ(line.fileName, c.fileName);
    EXPECT_EQ(line.removeWhenClose, c.removeWhenClose);
  }
}

// Trailing slashes are dropped before the last component is taken, so "a//b//" gives "b"; a path
// of slashes alone gives "/".
TEST(GlancerLastPathComponentTest, NamesTheWindowAfterTheLastComponent) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/tmp/a/b.png", "b.png"}, {"/tmp/a/dir/", "dir"}, {"b.png", "b.png"}, {"/", "/"},
      {"//", "/"},               {"", ""},               {"/x", "x"},      {"a//b//", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(LastPathComponent(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace glancer
