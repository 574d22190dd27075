#include "compat/platform/env.h"
#include "compat/platform/holders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pc::platform {
namespace {

namespace fs = std::filesystem;

// ctest runs each test in a process of its own, so the environment starts unset here.
TEST(AppEnvTest, BeforeInit) {
  if (IsAppEnvInitialized()) GTEST_SKIP() << "environment set by an earlier test of this process";
  EXPECT_EQ(GetAppSharedDir(), "");
  EXPECT_EQ(GetAppEnvType(), 3);
  EXPECT_EQ(ResolveCoreDBPath("parlova", "acct7"), "");
}

TEST(AppEnvTest, BlankBaseDirChangesNothing) {
  const bool before = IsAppEnvInitialized();
  const std::string base = GetBaseDir();
  AppEnv env;
  env.baseDir = "  ";
  EXPECT_EQ(errs::Text(InitAppEnv(&env)), "baseDir empty");
  EXPECT_EQ(errs::Text(InitAppEnv(nullptr)), "baseDir empty");
  EXPECT_EQ(IsAppEnvInitialized(), before);
  EXPECT_EQ(GetBaseDir(), base);
}

class EnvDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("pc_env_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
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
  EXPECT_EQ(ResolveCoreDBPath("parlova", " acct7 "), b + "/prod/accounts/parlova_acct7");
  EXPECT_EQ(AccountDatabaseDir(ResolveCoreDBPath("parlova", "acct7")), b + "/prod/accounts/parlova_acct7/database");
  EXPECT_EQ(AccountLogsDir(ResolveCoreDBPath("parlova", "acct7")), b + "/prod/accounts/parlova_acct7/logs");
}

TEST_F(EnvDirs, EnvironmentNames) {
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
  EXPECT_EQ(ResolveCoreDBPath("parlova", "x/../../etc"), "");
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "n/..", "acct"), "");
}

TEST_F(EnvDirs, SameAccountIdOnTwoNodesGetsTwoDirectories) {
  Init(2);
  const std::string root = base_.string() + "/prod/accounts/";
  // Data of an earlier version without a marker stays with the first node that opens it.
  fs::create_directories(root + "parlova_acct7/database");
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "nodeA", "acct7"), root + "parlova_acct7");
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", " nodeA ", "acct7"), root + "parlova_acct7");
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "nodeB", "acct7"), root + "parlova_nodeB_acct7");
  std::ifstream marker(root + "parlova_acct7/" + std::string(kOwnerMarkerFile));
  std::string owner;
  marker >> owner;
  EXPECT_EQ(owner, "nodeA");
  EXPECT_TRUE(fs::exists(root + "parlova_acct7/database"));
  // Without a node the directory every version used.
  EXPECT_EQ(ResolveCoreDBPathForNode("parlova", "", "acct7"), root + "parlova_acct7");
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
  SetAppVersionUnavailableHook(nullptr);
  NoteAppVersionUnavailable(2001);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace pc::platform
