/*
 * Builds page addresses from the embedded registry or from JSON written in place and compares them
 * with exact strings. Load hands back a Registry even for text it cannot decode, and the error
 * comes out when Build is called. Build combines a page index, parameters, a console address and
 * an environment with a locale into a url and a jump type, or gives an error. CodeOf turns that
 * error into a code, which tells a caller's mistake from an unusable registry.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "compat/errcode/errcode.h"
#include "compat/jumpurl/registry.h"

namespace pc::jumpurl {
namespace {

using Params = std::map<std::string, std::string>;

int32_t CodeOf(const errs::Error& err) { return errcode::CallbackError(err).code; }

// The development registry's heads (the committed development settings).
constexpr std::string_view kCs = "https://127.0.0.1:8601/cs-admin";
constexpr std::string_view kFile = "https://127.0.0.1:8601/im-file-manager";

TEST(JumpUrlRegistryTest, ResolvesTheShippedEntriesPerEnvironmentAndLocale) {
  const Registry reg = Registry::Load(EmbeddedRegistryFile(), "", "macOS");
  struct Case {
    const char* what;
    int32_t index;
    Params params;
    std::string console;
    // The environment number comes first, then the locale: 1 takes the pre-release head, 2 the
    // production head and 3 the development head.
    BuildSide side;
    std::string want;
    int32_t jumpType;
  };
  const Case cases[] = {
      {"cs head, escaped parameter, locale turned to en-US", 208, {{"nodeId", "x y"}}, "", {3, "en-GB"},
       std::string(kCs) + "/#/otherSingleWeb/aboutSpace?nodeId=x+y&lang=en-US", 1},
      {"zh-CN stays for a zh-CN locale", 208, {{"nodeId", "n1"}}, "", {2, " zh-CN "},
       std::string(kCs) + "/#/otherSingleWeb/aboutSpace?nodeId=n1&lang=zh-CN", 1},
      {"the console head in pre-release", 222, {{"nodeId", "n1"}}, "https://node.test/api//", {1, "zh-CN"},
       "https://node.test/api/html/index.html/#/statistics?lang=zh-CN&headerMobileBar=false&hideHeaderAndBar=1&"
       "nodeId=n1",
       1},
      {"positional parameters in need_params order", 213,
       {{"phoneArea", "+86"}, {"phoneNo", "1 2"}, {"phoneAreaName", "CN"}}, "", {3, "fr-FR"},
       std::string(kCs) +
           "/#/otherSingleWeb/securityCenter/resetPassword?headerMobileBar=false&phoneArea=%2B86&phoneNo=1+2&"
           "phoneAreaName=CN&lang=en-US",
       1},
      {"extra parameters appended sorted, blank ones dropped", 300,
       {{"data", "d"}, {"type", "t"}, {"z", "hello world"}, {"b", "1"}, {"blank", " "}}, "", {3, ""},
       std::string(kFile) + "/preview?data=d&type=t&b=1&z=hello+world", 1},
      {"outer page keeps zh-CN for a blank locale", 101, {}, "", {3, ""},
       "https://127.0.0.1:8600/zh-CN/terms-of-service", 2},
      {"outer page follows a foreign locale, extra query after ?", 101, {{"from", "app"}}, "", {2, "de-DE"},
       "https://127.0.0.1:8600/en-US/terms-of-service?from=app", 2},
      {"not multi-language: zh-CN kept", 218, {{"nodeId", "n"}}, "", {3, "en-US"},
       std::string(kCs) + "/#/customerServiceAdmin/?nodeId=n&headerMobileBar=false", 1},
  };
  for (const auto& c : cases) {
    auto got = reg.Build(c.index, c.params, c.console, c.side);
    // Stops the test here on an error, since the checks below dereference the result.
    ASSERT_TRUE(got) << c.what << ": " << errs::Text(got.error());
    EXPECT_EQ(got->url, c.want) << c.what;
    EXPECT_EQ(got->jumpType, c.jumpType) << c.what;
  }
}

TEST(JumpUrlRegistryTest, TheCallersMistakesAreArgumentErrors) {
  const Registry reg = Registry::Load(EmbeddedRegistryFile(), "some-product", "macOS");
  struct Case {
    const char* what;
    int32_t index;
    Params params;
    std::string console;
    int32_t env;
  };
  // A required parameter made of blanks counts as missing and fails the build, unlike a blank
  // extra parameter, which is dropped without an error.
  const Case cases[] = {
      {"unknown page", 999, {}, "", 3},
      {"page 0 is never an entry", 0, {}, "", 3},
      {"no pre-release head", 207, {}, "", 1},
      {"missing parameter", 300, {{"data", "d"}}, "", 3},
      {"blank parameter", 208, {{"nodeId", "  "}}, "", 3},
      {"console head without a console address", 222, {{"nodeId", "n1"}}, " ", 1},
  };
  for (const auto& c : cases) {
    auto got = reg.Build(c.index, c.params, c.console, {c.env, "en-US"});
    // got->url is evaluated only when the assertion fails, which is exactly when the result holds
    // a value to read.
    ASSERT_FALSE(got) << c.what << " gave " << got->url;
    EXPECT_EQ(CodeOf(got.error()), errcode::kArgs) << c.what;
  }
}

TEST(JumpUrlRegistryTest, LoadingPicksTheProductSkipsIndexZeroAndLetsLaterEntriesWin) {
  // Index 1 appears twice, so "/b" must replace "/a". Entries 2 and 3 differ in multi_language,
  // which decides whether the locale touches them.
  const std::string file = R"({
    "p1": {"url_data": {"url_head": {"h": {"devUrlHead": "${other}", "prodUrlHead": " https://p1.test "}}},
           "urls": [{"index": 1, "url": "/a", "jump_type": 1, "is_tail": true, "tail_type": "h"},
                    {"index": 1, "url": "/b", "jump_type": 1, "is_tail": true, "tail_type": "h",
                     "jump_type_special": {"macos": 3, "linux": 0}},
                    {"index": 0, "url": "/zero", "jump_type": 1},
                    {"index": 2, "url": "https://w.test/zh-CN/page", "jump_type": 2},
                    {"index": 3, "url": "https://w.test/zh-CN/page?lang=zh-CN", "jump_type": 2,
                     "multi_language": true}]},
    "default_product_id": {"urls": [{"index": 5, "url": "https://d.test/x", "jump_type": 2}]}
  })";
  // The product id is trimmed, and the platform is trimmed and matched without regard to case: "
  // MacOS " finds the "macos" key of jump_type_special.
  const Registry p1 = Registry::Load(file, " p1 ", " MacOS ");
  auto got = p1.Build(1, {}, "", {2, ""});
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_EQ(got->url, "https://p1.test/b");
  EXPECT_EQ(got->jumpType, 3);
  // A special jump type of 0 does not override: on linux the entry's own jump_type, 1, is used.
  EXPECT_EQ(Registry::Load(file, "p1", "linux").Build(1, {}, "", {2, ""})->jumpType, 1);
  // A "${...}" head other than the console stands for nothing.
  EXPECT_EQ(CodeOf(p1.Build(1, {}, "", {3, ""}).error()), errcode::kArgs);
  // The file does list an entry with index 0, so this shows that loading leaves it out.
  EXPECT_FALSE(p1.Build(0, {}, "", {2, ""}));
  // Only multi-language pages follow the locale, and every zh-CN of their address does.
  EXPECT_EQ(p1.Build(2, {}, "", {2, "en-US"})->url, "https://w.test/zh-CN/page");
  EXPECT_EQ(p1.Build(3, {}, "", {2, "en-US"})->url, "https://w.test/en-US/page?lang=en-US");
  // An unknown product falls back to the default one.
  EXPECT_EQ(Registry::Load(file, "p9", "").Build(5, {}, "", {2, ""})->url, "https://d.test/x");
}

TEST(JumpUrlRegistryTest, ARegistryThatCannotBeUsedFailsEveryBuildWithItsError) {
  // The text breaks off inside the urls array, so it cannot be decoded.
  const Registry broken = Registry::Load(std::string_view(R"({"default_product_id": {"urls": [)"), "", "");
  auto first = broken.Build(101, {}, "", {2, ""});
  ASSERT_FALSE(first);
  EXPECT_NE(CodeOf(first.error()), errcode::kArgs) << "a decoding error, not the caller's";
  // The error must survive being handed out: repeated builds report the same text as the first.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(errs::Text(broken.Build(101, {}, "", {2, ""}).error()), errs::Text(first.error()));

  const Registry missing = Registry::Load(std::nullopt, "", "");
  EXPECT_FALSE(missing.Build(101, {}, "", {2, ""}));

  // A well-formed registry without entries is usable, so asking it for page 101 is an unknown page
  // and gets the argument code, unlike the undecodable text above.
  const Registry empty = Registry::Load(std::string_view(R"({"default_product_id": {"urls": []}})"), "", "");
  EXPECT_EQ(CodeOf(empty.Build(101, {}, "", {2, ""}).error()), errcode::kArgs);
}

TEST(JumpUrlRegistryTest, NodeConsoleUrl) {
  // The trailing slash is dropped before the path is added, so no double slash appears. A blank
  // address gives an empty result rather than a path without a host.
  EXPECT_EQ(NodeConsoleUrl("https://n.test/"), "https://n.test/html/index.html");
  EXPECT_EQ(NodeConsoleUrl(" "), "");
}

}  // namespace
}  // namespace pc::jumpurl
