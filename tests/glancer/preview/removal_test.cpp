/*
 * Tests the deletion of a previewed path under a policy of allowed and protected folders, and how
 * that policy is read from the environment. The fixture lays out an allowed, an outside and a home
 * folder in a scratch directory, and Remove passes paths to RemovePreviewedPath with the fixture's
 * policy. The tests check both the result and the disk, since a refusal must also leave the files
 * in place. The policy tests change process-wide variables, which EnvironmentGuard restores when
 * it goes out of scope.
 */
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "display_test.h"
#include "glancer/preview/log_lines.h"
#include "glancer/preview/removal.h"
#include "glancer/preview/removal_hook.h"

namespace glancer {
namespace {

namespace sfs = std::filesystem;
using testing::ScratchDir;

// The temporary stream closes at the end of the statement, so the content is on disk on return.
// The parent folder must already exist.
void WriteFile(const sfs::path& path) { std::ofstream(path) << "content"; }

// scratch/tmp is the allowed folder, scratch/outside is not, and scratch/home is the home directory.
class GlancerRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders are made canonical so that the policy holds link-free paths, even where the
    // scratch folder itself is reached through a link.
    tmp_ = sfs::canonical(scratch_.Folder("tmp"));
    outside_ = sfs::canonical(scratch_.Folder("outside"));
    home_ = sfs::canonical(scratch_.Folder("home"));
    // Needed by the "users/.." case, which can only resolve back to tmp if this folder exists.
    scratch_.Folder("tmp/users");
    policy_.allowedFolders = {tmp_.string()};
    policy_.protectedFolders = {home_.string()};
    WriteFile(outside_ / "target.txt");
    sfs::create_directories(outside_ / "dir");
    WriteFile(outside_ / "dir" / "inner.txt");
  }

  // The path goes on without being normalised, so trailing slashes and ".." reach the removal code
  // as the test wrote them.
  std::expected<void, std::string> Remove(const sfs::path& path) { return RemovePreviewedPath(path.string(), policy_); }

  ScratchDir scratch_;
  sfs::path tmp_;
  sfs::path outside_;
  sfs::path home_;
  RemovalPolicy policy_;
};

TEST_F(GlancerRemovalTest, RemovesFilesLinksAndTreesInsideTheAllowedFolderWithoutFollowingLinks) {
  WriteFile(tmp_ / "plain.txt");
  sfs::create_symlink(outside_ / "target.txt", tmp_ / "file-link");
  sfs::create_directory_symlink(outside_ / "dir", tmp_ / "dir-link");
  sfs::create_directories(tmp_ / "tree" / "sub");
  WriteFile(tmp_ / "tree" / "a.txt");
  WriteFile(tmp_ / "tree" / "sub" / "b.txt");
  sfs::create_directory_symlink(outside_ / "dir", tmp_ / "tree" / "sub" / "escape");
  sfs::create_symlink(outside_ / "target.txt", tmp_ / "tree" / "escape-file");
  ::chmod((tmp_ / "tree" / "sub").c_str(), 0500);  // a read-only folder is still emptied

  // The argument is kept apart from the path to check because "dir-link/" with its slash names the
  // link's target, while the check has to look at the link itself.
  const struct {
    std::string argument;
    sfs::path removed;
  } cases[] = {
      {"plain.txt", tmp_ / "plain.txt"},
      {"file-link", tmp_ / "file-link"},
      {"dir-link/", tmp_ / "dir-link"},  // a trailing slash does not lead through the link
      {"tree", tmp_ / "tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto removed = Remove(tmp_.string() + "/" + c.argument);
    ASSERT_TRUE(removed) << removed.error();
    // symlink_status examines the link itself. A plain exists() would follow it, and would report
    // a dangling link as gone.
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(c.removed)));
  }
  // What the links pointed at stays.
  EXPECT_TRUE(sfs::exists(outside_ / "target.txt"));
  EXPECT_TRUE(sfs::exists(outside_ / "dir" / "inner.txt"));
}

TEST_F(GlancerRemovalTest, RefusesPathsOutsideTheAllowedFoldersAndTheProtectedOnes) {
  WriteFile(tmp_ / "kept.txt");
  sfs::create_directory_symlink(outside_, tmp_ / "to-outside");
  // Each row pairs a refused path with something that must survive. The allowed folder itself is
  // refused in every spelling, such as tmp, "tmp/", "tmp/." and "tmp/users/..": only what lies
  // inside it may be removed.
  const struct {
    sfs::path path;
    sfs::path stays;
  } cases[] = {
      {outside_ / "target.txt", outside_ / "target.txt"},
      {tmp_ / "to-outside" / "target.txt", outside_ / "target.txt"},  // a link in the folder part
      {tmp_ / ".." / "outside" / "target.txt", outside_ / "target.txt"},
      {tmp_, tmp_ / "kept.txt"},
      {tmp_.string() + "/", tmp_ / "kept.txt"},
      {tmp_ / ".", tmp_ / "kept.txt"},
      {tmp_ / "users" / "..", tmp_ / "kept.txt"},
      {home_, home_},
      {"/", tmp_ / "kept.txt"},
      {"", tmp_ / "kept.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto removed = Remove(c.path);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), lines::kRemoveRefused);
    EXPECT_TRUE(sfs::exists(c.stays));
  }
}

// An allowed folder that is "/", the home directory or a folder holding it would let a crafted path
// reach the home directory: whatever the policy lists, such a folder allows nothing.
TEST_F(GlancerRemovalTest, AnAllowedFolderThatIsRootOrHoldsTheHomeDirectoryAllowsNothing) {
  sfs::create_directories(home_ / "Documents");
  const sfs::path document = home_ / "Documents" / "doc.txt";
  WriteFile(document);
  // The last entry is the scratch folder, the parent of home, and stands for a folder that holds
  // the home directory without being it.
  for (const std::string& folder : {std::string("/"), home_.string(), scratch_.path().string()}) {
    SCOPED_TRACE(folder);
    policy_.allowedFolders = {folder};
    // Tries three depths: a file below home, a folder directly in it and home itself.
    for (const sfs::path& path : {document, home_ / "Documents", home_}) {
      const auto removed = Remove(path);
      ASSERT_FALSE(removed) << path;
      EXPECT_EQ(removed.error(), lines::kRemoveRefused) << path;
    }
    EXPECT_TRUE(sfs::exists(document));
  }
  // The other allowed folders still serve.
  policy_.allowedFolders = {"/", home_.string(), tmp_.string()};
  WriteFile(tmp_ / "plain.txt");
  const auto removed = Remove(tmp_ / "plain.txt");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(sfs::exists(tmp_ / "plain.txt"));
  EXPECT_TRUE(sfs::exists(document));
}

// The paths lack either the file or its folder as well. Both must give the system's text for a
// missing entry rather than kRemoveRefused, so that a caller can tell absence from a forbidden
// path.
TEST_F(GlancerRemovalTest, AMissingFileIsAFailureWithTheSystemsDescription) {
  for (const sfs::path& path : {tmp_ / "missing.txt", tmp_ / "no-folder" / "missing.txt"}) {
    const auto removed = Remove(path);
    ASSERT_FALSE(removed) << path;
    EXPECT_EQ(removed.error(), "No such file or directory") << path;
  }
}

TEST_F(GlancerRemovalTest, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
  sfs::create_directories(tmp_ / "a" / "b");
  WriteFile(tmp_ / "a" / "b" / "target.txt");
  // The outside folder repeats the layout b/target.txt, so that looking up tmp/a/b/target.txt by
  // name after the swap would reach an existing file there.
  sfs::create_directories(outside_ / "b");
  WriteFile(outside_ / "b" / "target.txt");
  // Once the checked folder tmp/a/b is resolved, tmp/a becomes a link to the outside folder.
  testing_hooks::SetParentCheckedHook([&](const std::string&) {
    sfs::rename(tmp_ / "a", tmp_ / "a.moved");
    sfs::create_directory_symlink(outside_, tmp_ / "a");
  });
  const auto removed = Remove(tmp_ / "a" / "b" / "target.txt");
  // The hook is global and its lambda refers to this fixture, so it must be cleared before the
  // test ends or a later removal would call it with a destroyed object.
  testing_hooks::SetParentCheckedHook(nullptr);

  // The original folder still exists as a.moved, but the removal has to report failure and leave
  // the outside file alone.
  EXPECT_FALSE(removed);
  EXPECT_TRUE(sfs::exists(outside_ / "b" / "target.txt"));
}

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
 public:
  // A null value unsets the variable. The old value is saved on the first call for a name only, so
  // repeated calls in one test still restore what was there before the test.
  void Set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // Copied into a string at once, because the pointer from getenv may no longer be valid after
      // the variable is changed.
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores through Set, which is possible while looping over saved_ because each name is already
  // in the map, so Set inserts nothing.
  ~EnvironmentGuard() {
    for (const auto& [name, value] : saved_) Set(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  // The value from before the first change, by name; an empty optional records that the variable
  // was not set and must be unset again.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(GlancerRemovalPolicyTest, AllowsTheTemporaryDirectoryAndTheHostsFoldersAndProtectsHome) {
  EnvironmentGuard environment;
  ScratchDir scratch;
  const sfs::path tmp = sfs::canonical(scratch.Folder("tmp"));
  const sfs::path extra = sfs::canonical(scratch.Folder("extra"));
  const sfs::path home = sfs::canonical(scratch.Folder("home"));
  const sfs::path linkToExtra = scratch.path() / "extra-link";
  sfs::create_directory_symlink(extra, linkToExtra);
  environment.Set("TMPDIR", tmp.c_str());
  environment.Set("HOME", home.c_str());
  // The list holds a relative path, a link, an empty entry and a missing folder. Only the link
  // counts, and it appears in the policy as the folder it leads to.
  const std::string roots =
      std::string("relative/dir:") + linkToExtra.string() + "::" + (scratch.path() / "missing").string();
  environment.Set("GLANCER_REMOVE_ROOTS", roots.c_str());

  const RemovalPolicy policy = RemovalPolicy::FromEnvironment();
  EXPECT_EQ(policy.allowedFolders, (std::vector<std::string>{tmp.string(), extra.string()}));
  // Relative, empty and missing entries are dropped without being listed here.
  EXPECT_TRUE(policy.ignoredFolders.empty());
  // HOME first, then the account's own home directory, which a changed HOME does not unprotect.
  ASSERT_FALSE(policy.protectedFolders.empty());
  EXPECT_EQ(policy.protectedFolders.front(), home.string());
  // Skipped where the user has no account entry or the home directory it names does not exist.
  if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && sfs::exists(account->pw_dir)) {
    EXPECT_EQ(policy.protectedFolders.back(), sfs::canonical(account->pw_dir).string());
  }

  // "/", the home directory and a folder holding it are named but ignored; the rest stays allowed.
  environment.Set("TMPDIR", home.c_str());
  const std::string unsafeRoots = "/:" + scratch.path().string() + ":" + extra.string();
  environment.Set("GLANCER_REMOVE_ROOTS", unsafeRoots.c_str());
  const RemovalPolicy unsafe = RemovalPolicy::FromEnvironment();
  EXPECT_EQ(unsafe.allowedFolders, (std::vector<std::string>{extra.string()}));
  // The order is TMPDIR first, here set to the home directory, and then the listed roots as
  // written.
  EXPECT_EQ(unsafe.ignoredFolders,
            (std::vector<std::string>{home.string(), "/", sfs::canonical(scratch.path()).string()}));

  // Without TMPDIR, /tmp; the scratch home lies inside it, so HOME goes too.
  environment.Set("TMPDIR", nullptr);
  environment.Set("GLANCER_REMOVE_ROOTS", nullptr);
  environment.Set("HOME", nullptr);
  EXPECT_EQ(RemovalPolicy::FromEnvironment().allowedFolders,
            (std::vector<std::string>{sfs::canonical("/tmp").string()}));
}

}  // namespace
}  // namespace glancer
