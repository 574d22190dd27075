/*
 * Exercises small helpers against exact results: text search, temporary names, file copying, JSON
 * conversion and error wrapping. The copy test works in a directory that it creates and removes
 * itself. The JSON test goes through the Tips record, whose conversion functions nlohmann::json
 * finds by argument-dependent lookup, so they must stay in the namespace of Tips.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pkg/utils/files.h"
#include "pkg/utils/ids.h"
#include "pkg/utils/json.h"
#include "pkg/utils/kmp.h"

namespace pc::utils {
namespace {

TEST(KMP, CaseInsensitiveSearch) {
  struct Case {
    const char* text;
    const char* pattern;
    bool want;
  };
  // In "aaaab" the first try fails at the fourth letter, and the search must fall back without
  // skipping the match that starts at the second.
  for (auto c : std::vector<Case>{{"Hello World", "WORLD", true},
                                  {"ab", "abc", false},
                                  {"anything", "", true},
                                  {"", "", true},
                                  {"aaaab", "aaab", true},
                                  {"abababc", "ababc", true},
                                  {"ÄÖÜ straße", "äöü", true},
                                  {"Привет Мир", "мир", true},
                                  {"abcabd", "abd", true},
                                  {"abcab", "abd", false}}) {
    EXPECT_EQ(KMP(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
  }
}

TEST(FileTmpPath, ExtensionOfTheLastElementOnly) {
  EXPECT_EQ(FileTmpPath("/a/b.c/file", "tmp_"), "tmp_" + Md5("/a/b.c/file"));
  EXPECT_EQ(FileTmpPath("/a/b/photo.JPG", "/t/"), "/t/" + Md5("/a/b/photo.JPG") + ".JPG");
  EXPECT_EQ(FileTmpPath("x.tar.gz", ""), Md5("x.tar.gz") + ".gz");
}

TEST(CopyFile, CopiesAndTruncatesAndReportsOpenErrors) {
  auto dir = std::filesystem::temp_directory_path() / ("pc_copy_" + OperationIDGenerator());
  std::filesystem::create_directories(dir);
  auto src = (dir / "src").string(), dst = (dir / "dst").string();
  // The temporary stream closes at the end of its statement, so the text is written out before the
  // copy reads it.
  std::ofstream(src) << "hello";
  // Longer than the source, so a leftover tail would show if the copy did not truncate.
  std::ofstream(dst) << "much longer old content";
  auto [n, err] = CopyFile(src, dst);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(n, 5);
  std::ifstream in(dst);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "hello");
  auto [n2, err2] = CopyFile((dir / "missing").string(), dst);
  EXPECT_EQ(n2, 0);
  EXPECT_NE(err2, nullptr);
  std::filesystem::remove_all(dir);
}

struct Tips {
  std::string groupID;
};
void from_json(const nlohmann::json& j, Tips& t) { j.at("groupID").get_to(t.groupID); }
void to_json(nlohmann::json& j, const Tips& t) { j = {{"groupID", t.groupID}}; }

TEST(Json, HelpersAndWrapping) {
  EXPECT_EQ(StructToJsonStringDefault(std::vector<Tips>{}), "[]");
  // An unset list is written as [], but an unset map as null.
  EXPECT_EQ(StructToJsonStringDefault(std::optional<std::vector<Tips>>{}), "[]");
  EXPECT_EQ(StructToJsonStringDefault(std::optional<std::map<std::string, int>>{}), "null");
  EXPECT_EQ(StructToJsonString(Tips{"g"}), R"({"groupID":"g"})");

  Tips t;
  EXPECT_EQ(JsonStringToStruct(R"({"groupID":"g1"})", t), nullptr);
  EXPECT_EQ(t.groupID, "g1");
  auto err = JsonStringToStruct("{bad", t);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(errs::Text(err).find("==> ") != std::string::npos);
  EXPECT_TRUE(errs::Text(err).find("json Unmarshal failed: ") != std::string::npos) << errs::Text(err);

  Tips n;
  // The detail value is JSON inside a string and is parsed twice; "nope" below passes the first
  // parse and fails the second.
  EXPECT_EQ(UnmarshalNotificationElem(R"({"detail":"{\"groupID\":\"g9\"}"})", n), nullptr);
  EXPECT_EQ(n.groupID, "g9");
  EXPECT_NE(UnmarshalNotificationElem(R"({"detail":"nope"})", n), nullptr);
  EXPECT_NE(UnmarshalNotificationElem("[1]", n), nullptr);
}

TEST(Wrap, NamesTheCallerAndKeepsTheInnerError) {
  EXPECT_EQ(Wrap(nullptr, "x"), nullptr);
  auto inner = errs::New("boom");
  // Must stay directly above the Wrap call, because the expected text contains that call's line
  // number.
  int line = __LINE__ + 1;
  auto err = Wrap(inner, "step");
  std::string text = errs::Text(errs::As<errs::StackError>(err)->Cause());
  EXPECT_TRUE(text.starts_with("==> ")) << text;
  EXPECT_TRUE(text.ends_with("()@" + std::to_string(line) + ": step: boom")) << text;
  EXPECT_EQ(errs::Unwrap(err), inner);
  // gtest turns the body of a TEST into a method named TestBody.
  EXPECT_EQ(GetSelfFuncName(), "TestBody");
}

}  // namespace
}  // namespace pc::utils
