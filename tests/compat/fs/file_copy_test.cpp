// Copies of message files and folders on a real file system: the host's copies leave nothing it
// did not ask for changed, the media store's copies replace their targets.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/fs/file_copy.h"

namespace pc::fs {
namespace {

namespace sfs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a failed
// comparison. Links are followed.
std::string Read(const sfs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
mode_t Mode(const sfs::path& p) {
  // lstat reports on a link itself, not its target. The zeroed struct makes the result 0 when the
  // call fails, because EXPECT does not stop the test.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
void Write(const sfs::path& p, const std::string& text) {
  sfs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // helper returns.
  std::ofstream(p) << text;
}
// Entries of a directory other than the ones named, e.g. temporary files left behind.
std::vector<std::string> Names(const sfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : sfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. Sorting lets callers compare the whole listing, where
  // a leftover temporary shows up as an extra name.
  std::sort(out.begin(), out.end());
  return out;
}

class FileCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be an array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/pc-copy-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // src.txt, a folder tree with a nested file, a link to a file inside it and one to a file outside.
    Write(root_ / "src.txt", "source bytes");
    Write(root_ / "tree" / "a.txt", "a");
    Write(root_ / "tree" / "sub" / "b.txt", "b");
    Write(root_ / "secret.txt", "outside");
    sfs::create_symlink(root_ / "tree" / "a.txt", root_ / "tree" / "inside-link");
    sfs::create_symlink(root_ / "secret.txt", root_ / "tree" / "outside-link");
    sfs::create_symlink(root_ / "missing", root_ / "tree" / "dangling-link");
    // Opening a pipe for reading blocks while nobody writes to it, so a copy that opened this
    // entry would hang the test.
    ASSERT_EQ(::mkfifo((root_ / "tree" / "pipe").c_str(), 0600), 0);
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : sfs::recursive_directory_iterator(root_, ec)) {
      // chmod follows links, so links are left out. The walk enters a directory only after this
      // body has run for it, so a closed one is opened in time, and remove_all can then empty it.
      if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    }
    sfs::remove_all(root_, ec);
  }
  sfs::path root_;
};

TEST_F(FileCopy, AHostCopyOfAFileCreatesItsParentsAndReplacesWhole) {
  // Neither out nor deep exists yet, so the copy has to create both.
  const sfs::path dst = root_ / "out" / "deep" / "copy.txt";
  auto r = copyToHostPath((root_ / "src.txt").string(), dst.string());
  ASSERT_FALSE(r.err) << errs::Text(r.err);
  EXPECT_EQ(Read(dst), "source bytes");
  EXPECT_EQ(Mode(dst), 0644u);
  EXPECT_EQ(Mode(root_ / "out" / "deep"), 0755u);

  // Over a read-only file: a fresh file of mode 0644, no temporary left beside it.
  Write(root_ / "ro.txt", "old");
  ::chmod((root_ / "ro.txt").c_str(), 0444);
  r = copyToHostPath((root_ / "src.txt").string(), (root_ / "ro.txt").string());
  ASSERT_FALSE(r.err) << errs::Text(r.err);
  EXPECT_EQ(Read(root_ / "ro.txt"), "source bytes");
  EXPECT_EQ(Mode(root_ / "ro.txt"), 0644u);
  EXPECT_EQ(Names(root_ / "out" / "deep"), std::vector<std::string>{"copy.txt"});
}

TEST_F(FileCopy, AHostCopyNeverWritesThroughALink) {
  Write(root_ / "victim.txt", "keep me");
  sfs::create_symlink(root_ / "victim.txt", root_ / "link.txt");
  auto r = copyToHostPath((root_ / "src.txt").string(), (root_ / "link.txt").string());
  ASSERT_FALSE(r.err) << errs::Text(r.err);
  // The link itself was replaced by a regular file. Writing through it would have left the link in
  // place and overwritten the victim.
  EXPECT_FALSE(sfs::is_symlink(root_ / "link.txt"));
  EXPECT_EQ(Read(root_ / "link.txt"), "source bytes");
  EXPECT_EQ(Read(root_ / "victim.txt"), "keep me");
}

TEST_F(FileCopy, AHostCopyRefusesWhatWouldDestroyOrLoop) {
  Write(root_ / "full" / "kept.txt", "kept");
  sfs::create_directories(root_ / "dir-target");
  // This gives src.txt a second name. Comparing path strings would miss that source and
  // destination are the same file.
  sfs::create_symlink(root_ / "src.txt", root_ / "src-link");
  const struct {
    const char* name;
    sfs::path src, dst;
  } cases[] = {
      {"a file onto a directory", root_ / "src.txt", root_ / "dir-target"},
      {"a file onto itself", root_ / "src.txt", root_ / "src.txt"},
      {"a file onto itself through a link", root_ / "src-link", root_ / "src.txt"},
      {"a folder onto a non-empty folder", root_ / "tree", root_ / "full"},
      {"a folder onto a file", root_ / "tree", root_ / "src.txt"},
      {"a folder into itself", root_ / "tree", root_ / "tree" / "sub" / "again"},
      {"a relative destination", root_ / "src.txt", "relative/copy.txt"},
  };
  for (const auto& c : cases) {
    auto r = copyToHostPath(c.src.string(), c.dst.string());
    // An error alone is not enough: refused marks a request turned down by rule, as opposed to a
    // failed file operation.
    EXPECT_TRUE(r.err && r.refused) << c.name;
  }
  // A refusal must come before any change, so sources and targets are still as they were.
  EXPECT_EQ(Read(root_ / "src.txt"), "source bytes");
  EXPECT_EQ(Read(root_ / "full" / "kept.txt"), "kept");
  EXPECT_TRUE(sfs::is_empty(root_ / "dir-target"));
  // A copy placed inside its own source would go on finding its own output while walking the tree.
  EXPECT_FALSE(sfs::exists(root_ / "tree" / "sub" / "again"));
  // A missing source is a failure of the file system, not of the request.
  auto missing = copyToHostPath((root_ / "nothing").string(), (root_ / "x").string());
  EXPECT_TRUE(missing.err && !missing.refused);
}

TEST_F(FileCopy, AHostCopyOfAFolderIsBuiltAsideAndRenamed) {
  sfs::create_directories(root_ / "empty-target");
  // A target that is absent and one that exists but is empty are both acceptable; only a folder
  // with content is refused.
  for (const sfs::path& dst : {root_ / "new-target", root_ / "empty-target"}) {
    auto r = copyToHostPath((root_ / "tree").string(), dst.string());
    ASSERT_FALSE(r.err) << errs::Text(r.err);
    EXPECT_EQ(Read(dst / "sub" / "b.txt"), "b");
    EXPECT_EQ(Mode(dst / "sub" / "b.txt"), 0644u);
    EXPECT_EQ(Mode(dst), 0755u);
    // Links to files come as the files' bytes; a pipe is never opened.
    EXPECT_FALSE(sfs::is_symlink(dst / "outside-link"));
    EXPECT_EQ(Read(dst / "inside-link"), "a");
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(dst / "dangling-link")));
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(dst / "pipe")));
  }
  // The full listing also proves that no half-built folder was left next to the targets.
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"empty-target", "new-target", "secret.txt", "src.txt", "tree"}));
}

TEST_F(FileCopy, TheStoreCopyReplacesItsTargets) {
  Write(root_ / "store" / "entry", "old");
  ::chmod((root_ / "store" / "entry").c_str(), 0444);
  // The store replaces a read-only entry without complaint. copyFile returns an error, so a false
  // value means success.
  ASSERT_FALSE(copyFile((root_ / "src.txt").string(), (root_ / "store" / "entry").string()));
  EXPECT_EQ(Read(root_ / "store" / "entry"), "source bytes");

  Write(root_ / "store" / "folder" / "stale.txt", "stale");
  ::chmod((root_ / "store" / "folder" / "stale.txt").c_str(), 0444);
  ::chmod((root_ / "store" / "folder").c_str(), 0555);
  std::vector<std::string> skipped;
  TreeCopyOptions options;
  // Links are followed only while they lead to something inside the tree. The host copy above
  // delivers outside-link as bytes, whereas here it is skipped and reported.
  options.links = TreeLinks::kStayInside;
  options.onSkipped = [&](const std::string& path, std::string_view) {
    skipped.push_back(sfs::path(path).filename().string());
  };
  ASSERT_FALSE(copyDirReadWrite((root_ / "tree").string(), (root_ / "store" / "folder").string(), options));
  const sfs::path folder = root_ / "store" / "folder";
  // The folder is replaced, not merged: its old content goes although both the file and the folder
  // were read-only.
  EXPECT_FALSE(sfs::exists(folder / "stale.txt"));
  EXPECT_EQ(Read(folder / "a.txt"), "a");
  EXPECT_EQ(Read(folder / "inside-link"), "a");
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(folder / "outside-link")));
  // The order of the reports follows the walk and is not fixed, so they are sorted first.
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"dangling-link", "outside-link", "pipe"}));
  // A directory given as a file source goes to the folder copy.
  ASSERT_FALSE(copyFile((root_ / "tree" / "sub").string(), (root_ / "store" / "sub").string()));
  EXPECT_EQ(Read(root_ / "store" / "sub" / "b.txt"), "b");
}

TEST(PlainFileName, OneElementOnly) {
  const struct {
    // A std::string keeps an embedded NUL. As a C string, the last case would shrink to "a" and
    // pass as a plain name.
    std::string name;
    bool plain;
  } cases[] = {
      {"report.pdf", true}, {".hidden", true}, {"a b", true},      {"", false},        {".", false},
      {"..", false},        {"../x", false},   {"a/b", false},     {"a\\b", false},    {"x..y", false},
      {std::string("a\0b", 3), false},
  };
  // The check is stricter than looking for slashes: a backslash is refused, and so is x..y,
  // although it names a single element.
  for (const auto& c : cases) EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace pc::fs
