/*
 * Checks the functions that change permissions across a tree or clear the way for a replacement,
 * against real files whose modes are set beforehand. The fixture's tree has narrow directory modes
 * and a link leading outside, and the tests compare modes before and after to show what was
 * touched and what was spared. One test uses a hook inside the walk to swap an entry at the
 * critical moment; that hook is global state and has to be cleared again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "compat/fs/file_modes.h"
#include "compat/fs/file_modes_hook.h"

namespace pc::fs {
namespace {

namespace sfs = std::filesystem;

mode_t ModeOf(const sfs::path& p) {
  struct stat st{};
  // lstat keeps a link from being mistaken for the file it points at.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class FileModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pc-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // tree/ (0555) with a.txt (0644), sub/ (0500) with b.txt (0600), and a link to an outside file.
    sfs::create_directories(root_ / "tree" / "sub");
    std::ofstream(root_ / "tree" / "a.txt") << "a";
    std::ofstream(root_ / "tree" / "sub" / "b.txt") << "b";
    std::ofstream(root_ / "outside.txt") << "o";
    ::chmod((root_ / "outside.txt").c_str(), 0640);
    // The link has to be made before tree drops to 0555, where an ordinary user can no longer add
    // entries.
    sfs::create_symlink(root_ / "outside.txt", root_ / "tree" / "link");
    ::chmod((root_ / "tree" / "a.txt").c_str(), 0644);
    ::chmod((root_ / "tree" / "sub" / "b.txt").c_str(), 0600);
    ::chmod((root_ / "tree" / "sub").c_str(), 0500);
    ::chmod((root_ / "tree").c_str(), 0555);
  }
  void TearDown() override {
    // The tree is opened first, because an ordinary user cannot delete entries from directories of
    // mode 0555 or 0500.
    ChmodTreeReadWrite(root_.string());
    sfs::remove_all(root_);
  }
  sfs::path root_;
};

TEST_F(FileModesTest, ReadonlyTouchesFilesOnlyAndNeverFollowsLinks) {
  // The detour through sub and the trailing slash still name tree, so the whole tree must be
  // processed and not just sub.
  ASSERT_EQ(ChmodTreeReadonly((root_ / "tree" / "sub" / "..").string() + "/"), nullptr);
  EXPECT_EQ(ModeOf(root_ / "tree" / "a.txt"), 0444u);
  EXPECT_EQ(ModeOf(root_ / "tree" / "sub" / "b.txt"), 0444u);
  // Directories keep their modes; only the files lose their write bits.
  EXPECT_EQ(ModeOf(root_ / "tree" / "sub"), 0500u);
  EXPECT_EQ(ModeOf(root_ / "tree"), 0555u);
  EXPECT_EQ(ModeOf(root_ / "outside.txt"), 0640u);
}

TEST_F(FileModesTest, ReadWriteOpensTheWholeTreeButNotLinkTargets) {
  ASSERT_EQ(ChmodTreeReadWrite((root_ / "tree").string()), nullptr);
  EXPECT_EQ(ModeOf(root_ / "tree"), 0755u);
  EXPECT_EQ(ModeOf(root_ / "tree" / "sub"), 0755u);
  EXPECT_EQ(ModeOf(root_ / "tree" / "a.txt"), 0666u);
  EXPECT_EQ(ModeOf(root_ / "tree" / "sub" / "b.txt"), 0666u);
  EXPECT_EQ(ModeOf(root_ / "outside.txt"), 0640u);
}

TEST_F(FileModesTest, AnEntrySwappedForALinkDuringTheWalkIsNotFollowed) {
  // An outside directory with a file, as a link swapped in for tree/sub would lead to.
  sfs::create_directories(root_ / "outside_dir");
  std::ofstream(root_ / "outside_dir" / "c.txt") << "c";
  ::chmod((root_ / "outside_dir" / "c.txt").c_str(), 0640);

  struct Case {
    const char* entry;    // swapped, right after the walk examined it
    const char* target;   // what the link in its place points at
    const char* changed;  // the moved original's file the walk must change instead
    const char* spared;   // the outside file that must keep its mode
  } cases[] = {
      {"a.txt", "outside.txt", "a.moved", "outside.txt"},
      {"sub", "outside_dir", "sub.moved/b.txt", "outside_dir/c.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const sfs::path swapped = root_ / "tree" / c.entry;
    // The extension is dropped before the suffix is added: a.txt moves to a.moved, and sub to
    // sub.moved.
    const sfs::path moved = root_ / "tree" / (sfs::path(c.entry).stem().string() + ".moved");
    testing_hooks::SetEntryExaminedHook([&](const std::string& path) {
      // The hook fires for other entries too, and the swap must happen only at the one under test.
      if (path != swapped.string()) return;
      ::chmod((root_ / "tree").c_str(), 0755);
      // Renaming needs write permission on tree, hence the wider mode set just before.
      sfs::rename(swapped, moved);
      sfs::create_symlink(root_ / c.target, swapped);
    });
    ASSERT_EQ(ChmodTreeReadonly((root_ / "tree").string()), nullptr);
    // The hook refers to variables of this loop pass, so it must be gone before they go out of
    // scope.
    testing_hooks::SetEntryExaminedHook(nullptr);

    // The moved original was changed, so the walk acted on the entry it had examined and did not
    // look its name up again.
    EXPECT_EQ(ModeOf(root_ / "tree" / c.changed), 0444u);
    EXPECT_EQ(ModeOf(root_ / c.spared), 0640u);
    // The original goes back in place so that the next case starts from a complete tree.
    sfs::remove(swapped);
    sfs::rename(moved, swapped);
  }
}

TEST_F(FileModesTest, BlankDotAndMissingPathsDoNothingOrFail) {
  // Blank paths and "." are accepted and do nothing; otherwise a call with "." would change modes
  // throughout the working directory.
  for (const char* p : {"", "  ", "."}) {
    EXPECT_EQ(ChmodTreeReadonly(p), nullptr);
    EXPECT_EQ(ChmodTreeReadWrite(p), nullptr);
    EXPECT_EQ(EnsureWritableForReplace(p), nullptr);
  }
  EXPECT_NE(ChmodTreeReadonly((root_ / "missing").string()), nullptr);
  // A missing target is no error here, since nothing stands in the way of a replacement.
  EXPECT_EQ(EnsureWritableForReplace((root_ / "missing").string()), nullptr);
}

TEST_F(FileModesTest, EnsureWritableForReplaceRemovesFilesAndLinksButKeepsTrees) {
  const sfs::path file = root_ / "ro.txt";
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0444);
  ASSERT_EQ(EnsureWritableForReplace(file.string()), nullptr);
  EXPECT_FALSE(sfs::exists(file));

  // The files are made read-only first, so the 0666 found afterwards must come from the second
  // call.
  ASSERT_EQ(ChmodTreeReadonly((root_ / "tree").string()), nullptr);
  ASSERT_EQ(EnsureWritableForReplace((root_ / "tree").string()), nullptr);
  EXPECT_TRUE(sfs::is_directory(root_ / "tree"));
  EXPECT_EQ(ModeOf(root_ / "tree"), 0755u);
  EXPECT_EQ(ModeOf(root_ / "tree" / "sub" / "b.txt"), 0666u);

  // A link is removed itself; its target keeps its mode and content.
  const sfs::path link = root_ / "tree" / "link";
  // Removing the link needs a writable parent, which the call on tree above has already provided.
  ASSERT_EQ(EnsureWritableForReplace(link.string()), nullptr);
  EXPECT_FALSE(sfs::is_symlink(link));
  EXPECT_TRUE(sfs::exists(root_ / "outside.txt"));
  EXPECT_EQ(ModeOf(root_ / "outside.txt"), 0640u);
}

}  // namespace
}  // namespace pc::fs
