/*
 * Checks that embedded emoji images and their guide are copied into a folder below a shared path,
 * which a callback supplies. Reuse happens on two levels: one extractor keeps its first successful
 * record, while a fresh extractor judges the folder by the guide file it finds there. A failed
 * call leaves no record, so the same object can try again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compat/res/embedded.h"
#include "compat/res/emoji/emoji.h"

namespace pc::res {
namespace {

namespace stdfs = std::filesystem;

std::string Slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class EmojiExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pc-emoji-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    shared_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(shared_); }
  stdfs::path Dir() const { return shared_ / "_dont_del_res_" / "emoji"; }
  std::function<std::string()> Shared() const {
    return [p = shared_.string()] { return p; };
  }
  stdfs::path shared_;
};

TEST_F(EmojiExtractorTest, ExtractsEveryImageAndTheGuideAndListsThemInGuideOrder) {
  EmojiExtractor ex(Shared());
  auto infos = ex.Get();
  ASSERT_TRUE(infos) << errs::Text(infos.error());
  ASSERT_EQ(infos->list.size(), 69u);
  EXPECT_EQ(infos->list.front(), "[OK]");
  EXPECT_EQ(infos->list.back(), "[Clap]");
  ASSERT_EQ(infos->paths.size(), 69u);
  for (const auto& tag : infos->list) {
    const stdfs::path p = infos->paths.at(tag);
    EXPECT_EQ(p, Dir() / (tag + ".svg"));
    EXPECT_EQ(Slurp(p), *Find("emoji/" + tag + ".svg")) << tag;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  EXPECT_EQ(Slurp(Dir() / "emoji_guide.json"), *Find("emoji/emoji_guide.json"));
  // Nothing is left under a temporary name.
  for (const auto& e : stdfs::directory_iterator(Dir())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(EmojiExtractorTest, ASecondCallUsesTheCachedRecordAndTouchesNoFile) {
  EmojiExtractor ex(Shared());
  auto first = ex.Get();
  ASSERT_TRUE(first);
  // With the folder gone, a second copy would show itself by creating it again.
  stdfs::remove_all(Dir());
  auto second = ex.Get();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->paths, first->paths);
  EXPECT_FALSE(stdfs::exists(Dir())) << "the second call wrote files again";
}

TEST_F(EmojiExtractorTest, ALaterProcessCopiesAgainOnlyWhenTheGuideIsGoneOrOfAnotherVersion) {
  // A temporary extractor starts without a cached record, which is how these steps imitate a new
  // process.
  ASSERT_TRUE(EmojiExtractor(Shared()).Get());
  const stdfs::path image = Dir() / "[OK].svg";
  // The altered image tells the outcomes apart: "changed" survives when nothing is copied, and the
  // embedded bytes return when it is. The temporary stream closes at the end of the statement, so
  // the text is on disk before the next Get.
  const auto marker = [&] { std::ofstream(image, std::ios::trunc) << "changed"; };

  marker();
  ASSERT_TRUE(EmojiExtractor(Shared()).Get());  // a new process: the same guide is found
  EXPECT_EQ(Slurp(image), "changed");

  stdfs::remove(Dir() / "emoji_guide.json");  // an interrupted copy, or a user's clean-up
  ASSERT_TRUE(EmojiExtractor(Shared()).Get());
  EXPECT_EQ(Slurp(image), *Find("emoji/[OK].svg"));
  EXPECT_TRUE(stdfs::exists(Dir() / "emoji_guide.json"));

  marker();
  // This guide is well-formed JSON but not the embedded one, so its mere presence must not stop
  // the copy.
  std::ofstream(Dir() / "emoji_guide.json", std::ios::trunc) << R"({"version":1,"tags":[],"images":{}})";
  ASSERT_TRUE(EmojiExtractor(Shared()).Get());
  EXPECT_EQ(Slurp(image), *Find("emoji/[OK].svg"));
}

TEST_F(EmojiExtractorTest, FailuresCacheNothing) {
  std::string dir;
  // The callback holds dir by reference, so assigning dir below changes the path that this same
  // extractor sees.
  EmojiExtractor ex([&] { return dir; });
  auto none = ex.Get();
  ASSERT_FALSE(none);
  EXPECT_EQ(errs::Text(none.error()), "basePath empty");

  // A file where the directory must go: the copy fails, and later succeeds once it is gone.
  dir = shared_.string();
  std::ofstream(shared_ / "_dont_del_res_") << "x";
  EXPECT_FALSE(ex.Get());
  stdfs::remove(shared_ / "_dont_del_res_");
  auto infos = ex.Get();
  ASSERT_TRUE(infos) << errs::Text(infos.error());
  EXPECT_TRUE(stdfs::exists(Dir() / "emoji_guide.json"));
}

}  // namespace
}  // namespace pc::res
