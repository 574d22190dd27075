/*
 * Checks the process-wide application environment, the directory layout derived from it, and the
 * assignment of account directories to owners. InitAppEnv sets a base directory, the path getters
 * build on it, and ResolveCoreDBPathForNode creates directories and records each owner in a marker
 * file. The fixture gives every test a temporary base directory, and most of its tests call Init
 * before asking for paths. The last tests cover small process-wide holders and a hook.
 */
#include "compat/platform/env.h"
#include "compat/platform/holders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

namespace pc::platform {
namespace {

namespace fs = std::filesystem;

// ctest runs each test in a process of its own, so the environment starts unset here.
TEST(AppEnvTest, BeforeInit) {
  // The environment is shared by the whole process, so if another test has already set it the
  // defaults can no longer be observed; the test is skipped instead of failing.
  if (IsAppEnvInitialized()) GTEST_SKIP() << "environment set by an earlier test of this process";
  EXPECT_EQ(GetAppSharedDir(), "");
  EXPECT_EQ(GetAppEnvType(), 3);
  EXPECT_EQ(ResolveCoreDBPath("parlova", "acct7"), "");
}

TEST(AppEnvTest, BlankBaseDirChangesNothing) {
  // The state is captured first, so the test holds whether or not an earlier test has initialised
  // the environment: a refused call must leave it as it was.
  const bool before = IsAppEnvInitialized();
  const std::string base = GetBaseDir();
  AppEnv env;
  env.baseDir = "  ";
  EXPECT_EQ(errs::Text(InitAppEnv(&env)), "baseDir empty");
  EXPECT_EQ(errs::Text(InitAppEnv(nullptr)), "baseDir empty");
  EXPECT_EQ(IsAppEnvInitialized(), before);
  EXPECT_EQ(GetBaseDir(), base);
}

// Gives each test a base directory named after the process id and the test, so tests running in
// parallel processes do not touch each other's files.
class EnvDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("pc_env_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids can come round again, so leftovers of an interrupted run are removed before the
    // test starts.
    fs::remove_all(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
  // Fills the environment from JSON, so the key names are checked too and an unknown key must not
  // make reading fail. A failed ASSERT here returns from Init only, not from the calling test.
  void Init(int32_t type) {
    AppEnv env;
    ASSERT_FALSE(jsonx::Read(R"({"baseDir":")" + base_.string() + R"(","appEnvType":)" + std::to_string(type) +
                                 R"(,"machId":"m1","machPlat":"osx","unknown":1})",
                             env));
    ASSERT_FALSE(InitAppEnv(&env));
  }
  fs::path base_;
};

TEST_F(EnvDirs, LayoutAndOnlyBaseDirCreated) {
  Init(2);
  const std::string b = base_.string();
  EXPECT_TRUE(fs::is_directory(base_));
  EXPECT_TRUE(fs::is_empty(base_));  // nothing below baseDir is made by InitAppEnv
  EXPECT_EQ(GetMachId(), "m1");
  EXPECT_EQ(GetMachPlat(), "osx");
  EXPECT_EQ(GetSharedRootDir(), b + "/prod");
  EXPECT_EQ(GetAppSharedDir(), b + "/prod/app_shared");
  EXPECT_EQ(GetProcessLogDir(), b + "/prod/app_shared/logs");
  EXPECT_EQ(GetSharedKvStoreDir(), b + "/prod/app_shared/_kvst_");
  EXPECT_EQ(GetEmojiDir(), b + "/prod/app_shared/_dont_del_res_/emoji");
  EXPECT_EQ(GetAccountsRootDir(), b + "/prod/accounts");
  // The account id is trimmed, so " acct7 " leads to the same directory as "acct7".
  EXPECT_EQ(ResolveCoreDBPath("parlova", " acct7 "), b + "/prod/accounts/parlova_acct7");
  EXPECT_EQ(AccountDatabaseDir(ResolveCoreDBPath("parlova", "acct7")), b + "/prod/accounts/parlova_acct7/database");
  EXPECT_EQ(AccountLogsDir(ResolveCoreDBPath("parlova", "acct7")), b + "/prod/accounts/parlova_acct7/logs");
}

TEST_F(EnvDirs, EnvironmentNames) {
  // Only 1 and 3 have names of their own; 0, 2 and 7 share "prod", while GetAppEnvType still
  // returns the number as given. Calling Init repeatedly also shows that a later environment
  // replaces the earlier one.
  for (auto [type, name] : {std::pair{0, "prod"}, {1, "pre"}, {2, "prod"}, {3, "dev"}, {7, "prod"}}) {
    Init(type);
    EXPECT_EQ(GetAppEnvType(), type);
    EXPECT_EQ(GetSharedRootDir(), (base_ / name).string()) << type;
  }
}

TEST(AccountDirNameTest, TrimsAndNeedsBothParts) {
  EXPECT_EQ(AccountDirName("parlova", "  acct7 "), "parlova_acct7");
  EXPECT_EQ(AccountDirName("parlova", "  "), "");
  EXPECT_EQ(AccountDirName("", "acct7"), "");
}

TEST_F(EnvDirs, AccountIdsCannotLeaveTheAccountsRoot) {
  Init(2);
  EXPECT_EQ(ResolveCoreDBPath("parlova", ""), "");
  // Joined to the accounts root, this id would climb out of it. It is refused with an empty path
  // rather than cleaned up, and the node id in the next check is treated the same way.
  EXPECT_EQ(ResolveCoreDBPath("parlova", "x/../../etc"), "");
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "n/..", "acct"), "");
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns the permission bits alone. It uses lstat, so a symbolic link would be reported itself
// and not its target; if the path is missing the check fails and the result is 0.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Returns the whole marker text, which holds node and account on a line each, such as
// "nodeB\nacct7\n". A missing marker reads as empty text.
std::string Marker(const std::string& dir) { return ReadText(dir + "/" + std::string(kOwnerMarkerFile)); }

TEST_F(EnvDirs, SameAccountIdOnTwoNodesGetsTwoDirectories) {
  Init(2);
  const std::string root = base_.string() + "/prod/accounts/";
  // Data of an earlier version without a marker stays with the first node that opens it.
  fs::create_directories(root + "parlova_acct7/database");
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "nodeA", "acct7"), root + "parlova_acct7");
  // The node id is trimmed before it is compared with the marker, so this is still the same owner.
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", " nodeA ", "acct7"), root + "parlova_acct7");
  const std::string second = ResolveCoreDBPathForNode("parlova", "nodeB", "acct7");
  // The plain name now belongs to nodeA, so nodeB gets a name with a suffix after "~". Only the
  // prefix is checked here; the next call must return the identical path, or the account would
  // lose its data on the next start.
  EXPECT_TRUE(second.starts_with(root + "parlova_acct7~")) << second;
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "nodeB", "acct7"), second);
  std::ifstream marker(root + "parlova_acct7/" + std::string(kOwnerMarkerFile));
  std::string owner;
  // Reading with >> stops at the line break, so this takes just the first marker line, the node.
  marker >> owner;
  EXPECT_EQ(owner, "nodeA");
  EXPECT_EQ(Marker(second), "nodeB\nacct7\n");
  EXPECT_TRUE(fs::exists(root + "parlova_acct7/database"));
  // Without a node the directory every version used.
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "", "acct7"), root + "parlova_acct7");
}

TEST_F(EnvDirs, PairsThatReadAlikeInNodeAndAccountGetDirectoriesOfTheirOwn) {
  Init(2);
  // (N2, a7) and (X, N2_a7) once shared "parlova_N2_a7" as later owners; in either order of
  // arrival every owner keeps a directory of its own, each marked with its owner.
  const std::vector<std::pair<std::string, std::string>> orders[] = {
      {{"N1", "a7"}, {"N2", "a7"}, {"Y", "N2_a7"}, {"X", "N2_a7"}},
      {{"Y", "N2_a7"}, {"X", "N2_a7"}, {"N1", "a7"}, {"N2", "a7"}},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.front().first);
    // The second order must start without the markers of the first, otherwise those would decide
    // the outcome instead of the order of arrival.
    fs::remove_all(base_ / "prod" / "accounts");
    std::set<std::string> dirs;
    for (const auto& [node, account] : order) {
      const std::string dir = ResolveCoreDBPathForNode("parlova", node, account);
      ASSERT_FALSE(dir.empty()) << node << " " << account;
      // The insertion reports false when the path is already in the set, which would mean two
      // owners sharing a directory.
      EXPECT_TRUE(dirs.insert(dir).second) << dir << " handed out twice";
      EXPECT_EQ(Marker(dir), node + "\n" + account + "\n");
      EXPECT_EQ(ModeOf(dir), 0700u);
      EXPECT_EQ(ModeOf(dir + "/" + std::string(kOwnerMarkerFile)), 0600u);
    }
    // A second round must find the recorded directories again; a newly made one would be missing
    // from the set.
    for (const auto& [node, account] : order) {  // and each keeps it
      EXPECT_TRUE(dirs.contains(ResolveCoreDBPathForNode("parlova", node, account))) << node << " " << account;
    }
  }
}

TEST_F(EnvDirs, ADirectoryMarkedForAnotherOwnerIsNeverHandedOut) {
  Init(2);
  const std::string root = base_.string() + "/prod/accounts/";
  ASSERT_EQ(ResolveCoreDBPathForNode("parlova", "N1", "a7"), root + "parlova_a7");
  const std::string later = ResolveCoreDBPathForNode("parlova", "N2", "a7");

  // An account whose own identifier is that later name finds it taken.
  const std::string lookalike = fs::path(later).filename().string().substr(std::string("parlova_").size());
  // The account id is the later directory name without "parlova_", so its plain name would be
  // exactly the directory that N2 already owns.
  const std::string own = ResolveCoreDBPathForNode("parlova", "M", lookalike);
  EXPECT_FALSE(own.empty());
  EXPECT_NE(own, later);
  EXPECT_EQ(Marker(later), "N2\na7\n");

  // The later name marked for someone else: the next free name is taken.
  WriteText(later + "/" + std::string(kOwnerMarkerFile), "Z\nzz\n");
  // The rewritten marker no longer names N2 and a7, so the directory is passed over and "~2" is
  // appended to the same name.
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "N2", "a7"), later + "~2");

  // A marker holding only the node is the first owner's in the first name, and nobody's elsewhere.
  fs::create_directories(root + "parlova_b5");
  WriteText(root + "parlova_b5/" + std::string(kOwnerMarkerFile), "nodeC\n");
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "nodeC", "b5"), root + "parlova_b5");
  const std::string laterB = ResolveCoreDBPathForNode("parlova", "nodeD", "b5");
  EXPECT_NE(laterB, root + "parlova_b5");
  WriteText(laterB + "/" + std::string(kOwnerMarkerFile), "nodeD\n");
  // In a suffixed name the node alone does not prove which account the directory belongs to, so it
  // counts as taken even for nodeD.
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "nodeD", "b5"), laterB + "~2");

  // Something other than a directory under the first name is not handed out either.
  WriteText(root + "parlova_f1", "a file");
  const std::string f1 = ResolveCoreDBPathForNode("parlova", "n", "f1");
  EXPECT_TRUE(f1.starts_with(root + "parlova_f1~")) << f1;

  // A first-owner directory an earlier version left open is closed when handed out.
  ::chmod((root + "parlova_a7").c_str(), 0755);
  ASSERT_EQ(ResolveCoreDBPathForNode("parlova", "N1", "a7"), root + "parlova_a7");
  EXPECT_EQ(ModeOf(root + "parlova_a7"), 0700u);
}

TEST_F(EnvDirs, IdentifiersThatCannotBeRecordedGetNoDirectory) {
  Init(2);
  // The marker separates node and account by a line break, so an id containing one could not be
  // read back unambiguously. Slash and backslash can act as path separators.
  for (auto [node, account] : {std::pair{"n\nx", "a"}, {"n", "a\rb"}, {"n/..", "a"}, {"n\\x", "a"}}) {
    EXPECT_EQ(ResolveCoreDBPathForNode("parlova", node, account), "") << node << " " << account;
  }
}

TEST(HoldersTest, LifeCycleAndNetwork) {
  EXPECT_EQ(GetLfc(), 0);
  SetLfc(2);
  SetAppNetStatus(1);
  EXPECT_EQ(GetLfc(), 2);
  EXPECT_EQ(GetAppNetStatus(), 1);
}

TEST(HoldersTest, VersionHookRunsOnlyFor2001AndMayReenter) {
  int calls = 0;
  // The inner call uses 2000, which does not run the hook, so there is no endless recursion. It
  // would still hang if a non-recursive lock were held while the hook runs.
  SetAppVersionUnavailableHook([&] {
    ++calls;
    NoteAppVersionUnavailable(2000);  // re-entry must not dead-lock
  });
  NoteAppVersionUnavailable(2000);
  EXPECT_EQ(calls, 0);
  NoteAppVersionUnavailable(2001);
  EXPECT_EQ(calls, 1);
  NoteAppVersionUnavailable(2001);
  EXPECT_EQ(calls, 2);
  // The hook refers to the local counter, so it has to be removed before this test returns.
  SetAppVersionUnavailableHook(nullptr);
  NoteAppVersionUnavailable(2001);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace pc::platform
