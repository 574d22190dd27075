/*
 * Runs the start-up call against temporary directories and reads back the process-wide state it
 * leaves: environment, key-value store, credential key, snapshot, client headers and log metadata.
 * The configuration is checked first, then the environment is set, the store opened and the
 * snapshot written, so a failure keeps the earlier steps and skips the later ones. Because this
 * state outlives a test when several share a process, the tests use directories of their own and
 * compare with values taken beforehand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "compat/kv/kv.h"
#include "compat/platform/env.h"
#include "compat/platform/header_set.h"
#include "compat/platform/holders.h"
#include "compat/platform/identity.h"
#include "compat/secure/credential_key.h"
#include "export/api_impl/startup/init_app_cfg.h"
#include "export/api_impl/startup/snapshot/app_cfg_snapshot.h"
#include "export/api_impl/startup/snapshot/build_id.h"
#include "export/api_impl/startup/stored_switches.h"
#include "pkg/i18n/i18n.h"
#include "pkg/kvstore/store.h"
#include "startup_fixture.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::startup {
namespace {

namespace fs = std::filesystem;
using testing::MakeTempDir;
using testing::ValidCfg;

TEST(InitAppCfgChecks, RefusesBeforeChangingAnything) {
  // An earlier test in the same process may have set a base directory, so the check is against the
  // value found here and not against an empty one.
  const std::string before = platform::GetBaseDir();
  auto base = MakeTempDir("checks");
  struct Case {
    const char* name;
    std::string baseDir, machId;
    const char* error;
  } cases[] = {
      {"blank baseDir", "  \t", "m", "baseDir empty"},
      {"empty machId", base.string(), "", "machId empty"},
      {"blank machId", base.string(), " ", "machId empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppCfg cfg = ValidCfg(base);
    cfg.baseDir = c.baseDir;
    cfg.machId = c.machId;
    EXPECT_EQ(errs::Text(InitAppCfg(&cfg)), c.error);
    EXPECT_EQ(platform::GetBaseDir(), before);  // the environment is untouched
  }
  EXPECT_EQ(errs::Text(InitAppCfg(nullptr)), "app cfg nil");
  // A successful start-up creates the "dev" folder, so its absence shows that the refusals came
  // before the file system was touched.
  EXPECT_FALSE(fs::exists(base / "dev"));
}

TEST(InitAppCfg, SetsUpEnvironmentStoreIdentityAndMeta) {
  auto base = MakeTempDir("full");
  AppCfg cfg = ValidCfg(base);
  // A null error means success, here and in the tests below.
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);

  EXPECT_TRUE(platform::IsAppEnvInitialized());
  EXPECT_EQ(platform::GetAppSharedDir(), (base / "dev" / "app_shared").string());
  EXPECT_TRUE(fs::is_directory(base / "dev" / "app_shared" / "_kvst_" / "kvst"));
  auto store = kvstore::Current();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->path(), (base / "dev" / "app_shared" / "_kvst_" / "kvst").string());
  EXPECT_EQ(kv::WrapKey("", "k"), "_dev_k");  // the key layer follows the environment

  // The cast succeeds only for the provider that keeps its key in a file. Its path shows that the
  // key moved into this environment's shared folder, beside the store's folder.
  auto key = std::dynamic_pointer_cast<secure::FileCredentialKeyProvider>(secure::KeyProvider());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(fs::path(key->path()).parent_path(), base / "dev" / "app_shared");

  auto snap = ReadAppCfgSnapshot();
  EXPECT_EQ(snap.machPlat, "macOS");
  EXPECT_EQ(snap.machLocale, "zh_CN");
  EXPECT_EQ(snap.appVer, "1.2.3");
  EXPECT_EQ(getProcessAppBuildNum(), "77");
  EXPECT_EQ(GetFullSdkVersion(), std::string(kBuildIdentifier) + "-77");

  auto fixed = platform::GetFixedClientHeaders();
  EXPECT_EQ(fixed.Pid, "4");
  EXPECT_EQ(fixed.Sdk, "3.8.0");
  EXPECT_EQ(fixed.Did, "dev-1");
  EXPECT_EQ(fixed.Apv, "1.2.3");
  EXPECT_EQ(fixed.Pdi, "prd");

  // The network status is a number in the environment but text in the log metadata, so both forms
  // are checked.
  EXPECT_EQ(platform::GetAppNetStatus(), 1);
  auto meta = biz::CurrentAppMeta();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->CoreVersion, kBuildIdentifier);
  EXPECT_EQ(meta->SdkVersion, std::string(kBuildIdentifier) + "-77");
  EXPECT_EQ(meta->NetStatus, "1");
  EXPECT_EQ(meta->DeviceId, "dev-1");
}

TEST(InitAppCfg, WithoutStoredLanguageTheMachineLocaleIsCurrent) {
  auto base = MakeTempDir("locale");
  AppCfg cfg = ValidCfg(base);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  // The case depends on this: a new directory means a new store, which has no language saved. The
  // machine locale zh_CN is then used, rewritten with a hyphen as zh-CN.
  ASSERT_EQ(ReadLanguageTypeFromEnckv(), "");
  EXPECT_EQ(i18n::GetCurrentLanguage(), "zh-CN");
  platform::Header h;
  platform::ApplyClientHeaders(&h, "t", "");
  EXPECT_EQ(h.Get("Lng"), "zh-CN");
  EXPECT_EQ(h.Get("Pid"), "4");
}

TEST(InitAppCfg, RepeatedStartUpKeepsTheOpenStoreAndItsData) {
  auto base = MakeTempDir("repeat");
  AppCfg cfg = ValidCfg(base);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  auto first = kvstore::Current();
  ASSERT_EQ(kv::PutBytes("", "keep_me", std::string_view("v")), nullptr);

  // A changed setting makes the second call differ from the first without moving the store. The
  // same pointer afterwards means that the store was not closed and opened again, so handles held
  // elsewhere stay usable.
  cfg.logLevel = 6;
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  EXPECT_EQ(kvstore::Current(), first);
  EXPECT_TRUE(first->IsOpen());
  EXPECT_EQ(kv::GetBytes("", "keep_me").value_or(""), "v");
}

TEST(InitAppCfg, AnotherBaseDirectoryMovesTheStore) {
  auto a = MakeTempDir("movea"), b = MakeTempDir("moveb");
  AppCfg cfg = ValidCfg(a);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  // Holding the old store keeps the object alive after it is replaced, which is what lets the test
  // ask whether it was closed.
  auto first = kvstore::Current();
  cfg.baseDir = b.string();
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  EXPECT_FALSE(first->IsOpen());  // released, so its folder is free again
  EXPECT_EQ(kvstore::Current()->path(), (b / "dev" / "app_shared" / "_kvst_" / "kvst").string());
}

TEST(InitAppCfg, StoreFailureReturnsTheErrorAndARepeatCompletes) {
  auto base = MakeTempDir("storefail");
  auto kvDir = base / "dev" / "app_shared" / "_kvst_";
  // The parent folder is real, but a plain file takes the name the store needs for its own folder,
  // so opening must fail. The stream sits in its own block so that the file is closed before
  // start-up runs.
  fs::create_directories(kvDir);
  { std::ofstream(kvDir / "kvst") << "not a folder"; }

  AppCfg cfg = ValidCfg(base);
  // The other tests do not use this version, so finding it in the snapshot later proves that this
  // start-up wrote it.
  cfg.appVer = "9.9.9";
  auto err = InitAppCfg(&cfg);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(errs::Text(err).starts_with("open kvstore")) << errs::Text(err);
  EXPECT_EQ(platform::GetBaseDir(), base.string());  // the environment stays set
  EXPECT_EQ(kvstore::Current(), nullptr);
  EXPECT_NE(ReadAppCfgSnapshot().appVer, "9.9.9");  // stopped before the snapshot

  // Only the obstacle is removed. The same configuration then goes through, so a failed start-up
  // needs no reset before it is repeated.
  fs::remove(kvDir / "kvst");
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  EXPECT_NE(kvstore::Current(), nullptr);
  EXPECT_EQ(ReadAppCfgSnapshot().appVer, "9.9.9");
}

TEST(BuildIdentifier, FullFormFollowsTheSnapshot) {
  // The snapshot is shared by the whole process, so the test puts back what it found.
  auto saved = ReadAppCfgSnapshot();
  AppCfgSnapshot s;
  // An empty build number leaves the bare identifier with no dash; "  77 " is trimmed before it is
  // appended.
  WriteAppCfgSnapshot(s);
  EXPECT_EQ(GetFullSdkVersion(), "7ea76ceT202611272009");
  s.appBuildNum = "  77 ";
  WriteAppCfgSnapshot(s);
  EXPECT_EQ(GetFullSdkVersion(), "7ea76ceT202611272009-77");
  WriteAppCfgSnapshot(saved);
}

}  // namespace
}  // namespace pc::api_impl::startup
